#include "core/common/cofstream.h"

#include <climits>

#include "core/common/LogTag.h"
#include "core/common/Logging.h"

namespace brackenfold {

std::atomic<uint32_t> cofstream::s_sessionId{0xFFFFFFFFu};

namespace {
int logSize(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }
}  // namespace

cofstream::cofstream(const std::wstring& path) : m_buffer(*this), m_file(INVALID_HANDLE_VALUE)
{
    // The stream's bytes go to the protecting buffer; the base's own file buffer
    // holds the file open and is never written through.
    std::basic_ios<char>::rdbuf(&m_buffer);
    std::basic_ofstream<char>::open(bfp::toNativePath(path), std::ios::out | std::ios::binary | std::ios::trunc);
    if (is_open()) {
        m_file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE) setstate(std::ios::failbit);
    }
    if (s_sessionId.load(std::memory_order_relaxed) == 0xFFFFFFFFu) {
        DWORD session = 0xFFFFFFFFu;
        if (ProcessIdToSessionId(GetCurrentProcessId(), &session))
            s_sessionId.store(session, std::memory_order_relaxed);
    }
}

cofstream::~cofstream()
{
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

void cofstream::close()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    std::basic_ofstream<char>::close();
}

cofstream& cofstream::write(const char* data, std::streamsize count)
{
    if (!appendAndRewrite(data, count)) setstate(std::ios::badbit);
    return *this;
}

bool cofstream::appendAndRewrite(const char* data, std::streamsize count)
{
    if (count < 1) return true;
    if (data == nullptr) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() No data for a write of %d bytes",
                         "brackenfold::cofstream::write", logSize(static_cast<size_t>(count)));
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_plain.insert(m_plain.end(), data, data + count);

    DATA_BLOB in{static_cast<DWORD>(m_plain.size()), m_plain.data()};
    DATA_BLOB out{0, nullptr};
    DWORD flags = s_sessionId.load(std::memory_order_relaxed) == 0 ? CRYPTPROTECT_LOCAL_MACHINE : 0;
    if (m_plain.size() > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out)) {
        // One blob from the start of the file, the file cut to it, and on the disk before the write returns.
        DWORD written = 0;
        bool stored = SetFilePointer(m_file, 0, nullptr, FILE_BEGIN) == 0 &&
                      WriteFile(m_file, out.pbData, out.cbData, &written, nullptr) && written == out.cbData &&
                      SetEndOfFile(m_file) && FlushFileBuffers(m_file);
        DWORD error = GetLastError();
        LocalFree(out.pbData);
        if (!stored) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Failed to write %d encrypted bytes. Error = %d",
                             "brackenfold::cofstream::write", static_cast<int>(out.cbData), static_cast<int>(error));
            return false;
        }
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() Wrote %d encrypted bytes for %d decrypted (%d new)",
                         "brackenfold::cofstream::write", static_cast<int>(out.cbData), logSize(m_plain.size()),
                         logSize(static_cast<size_t>(count)));
        return true;
    }
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Failed to encrypt %d bytes. Error = %d",
                     "brackenfold::cofstream::write", logSize(static_cast<size_t>(count)),
                     static_cast<int>(GetLastError()));
    return false;
}

cofstream::ProtectingBuffer::int_type cofstream::ProtectingBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char byte = traits_type::to_char_type(c);
    return m_owner.appendAndRewrite(&byte, 1) ? c : traits_type::eof();
}

std::streamsize cofstream::ProtectingBuffer::xsputn(const char* data, std::streamsize count)
{
    return m_owner.appendAndRewrite(data, count) ? count : 0;
}

}  // namespace brackenfold
