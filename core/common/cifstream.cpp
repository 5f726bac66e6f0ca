#include "core/common/cifstream.h"

#include <vector>

#include "core/common/LogTag.h"
#include "core/common/Logging.h"
#include "platform/windows.h"

namespace brackenfold {

cifstream::cifstream(const std::wstring& path) : m_plain(std::ios::in | std::ios::binary)
{
    std::basic_ifstream<char>::open(bfp::toNativePath(path), std::ios::in | std::ios::binary);
    if (!decrypt()) {
        // Nothing of the file is handed out: reads meet an empty buffer.
        std::basic_ios<char>::rdbuf(&m_plain);
        setstate(std::ios::badbit);
    }
}

bool cifstream::decrypt()
{
    seekg(0, std::ios::end);
    std::streamoff size = tellg();
    if (size < 1) return true;
    seekg(0, std::ios::beg);
    std::vector<char> encrypted(static_cast<size_t>(size), 0);
    read(encrypted.data(), size);

    DATA_BLOB in{static_cast<DWORD>(encrypted.size()), reinterpret_cast<BYTE*>(encrypted.data())};
    DATA_BLOB out{0, nullptr};
    if (encrypted.size() <= 0xFFFFFFFFu &&
        CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
        m_plain.str(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData));
        m_plain.pubseekpos(0, std::ios::in);
        std::basic_ios<char>::rdbuf(&m_plain);  // also clears the state the read of the file left
        LocalFree(out.pbData);
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() Read %d decrypted bytes for %d encrypted",
                         "brackenfold::cifstream::decrypt", static_cast<int>(out.cbData), static_cast<int>(size));
        return true;
    }
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Failed to decrypt %d bytes. Error = %d",
                     "brackenfold::cifstream::decrypt", static_cast<int>(size), static_cast<int>(GetLastError()));
    return false;
}

}  // namespace brackenfold
