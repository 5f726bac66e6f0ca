/*
 * Answers the Windows version-information calls from a table in memory that the control API fills.
 * bfsim_version_set stores fixed file information under a file's resolved path, and lookup finds
 * it again for the size and data queries. A caller asks for the size, fetches a block into its own
 * buffer and passes that buffer to VerQueryValueW, which reads only the buffer and not the table.
 * One mutex guards the table, and a registered reset empties it.
 */
#include "platform/version.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/version_control.h"

namespace {

// The block as Windows lays out VS_VERSIONINFO: its header, the key in UTF-16,
// padding to 32 bits and the fixed file information.
struct VersionBlock {
    // The offsets follow from the field sizes: 6 bytes of header and 32 of key make 38, padding
    // brings that to 40, and the 52 bytes of value end at 92.
    WORD wLength;
    WORD wValueLength;
    WORD wType;
    char16_t szKey[16];  // "VS_VERSION_INFO"
    WORD padding;
    VS_FIXEDFILEINFO value;
};

struct Versions {
    std::mutex lock;
    std::map<std::string, VS_FIXEDFILEINFO> byPath;
};

// Allocated once and not freed, so the table stays usable while other static objects are being
// destroyed.
Versions& versions()
{
    static Versions* v = new Versions;
    return *v;
}

// Resolves links and relative parts so that different spellings of a file share one key. realpath
// fails for a missing file, and the path is then kept as given.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    return path;
}

// Null stands for the running program: /proc/self/exe is a link that resolves to the same path a
// caller gets by naming the executable.
std::string pathOf(const char* utf8)
{
    return canonical(utf8 ? bfp::toNativePath(bfp::utf8ToWide(utf8)) : std::string("/proc/self/exe"));
}

// False with the last error set when the file has no block.
bool lookup(LPCWSTR fileName, VS_FIXEDFILEINFO& info)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string path = bfp::toNativePath(fileName);
    struct stat st {};
    // Checked before the table, so a missing file is reported as missing even if a version was set
    // for its path.
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return false;
    }
    Versions& v = versions();
    std::lock_guard<std::mutex> guard(v.lock);
    auto it = v.byPath.find(canonical(path));
    if (it == v.byPath.end()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    info = it->second;
    return true;
}

void resetVersions()
{
    Versions& v = versions();
    std::lock_guard<std::mutex> guard(v.lock);
    v.byPath.clear();
}

// The comma expression runs the registration while static objects are initialised; the bool exists
// only to give it a place.
const bool g_registered = (bfsim::registerReset(resetVersions), true);

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle) *lpdwHandle = 0;
    VS_FIXEDFILEINFO info{};
    if (!lookup(lptstrFilename, info)) return 0;
    return sizeof(VersionBlock);
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData)
{
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    VS_FIXEDFILEINFO info{};
    if (!lookup(lptstrFilename, info)) return FALSE;
    VersionBlock block{};
    block.wLength = sizeof(VersionBlock);
    block.wValueLength = sizeof(VS_FIXEDFILEINFO);
    block.wType = 0;
    const char16_t key[] = u"VS_VERSION_INFO";
    std::memcpy(block.szKey, key, sizeof key);
    block.value = info;
    // A short buffer gets what fits, as Windows copies a cut block.
    std::memcpy(lpData, &block, dwLen < sizeof block ? dwLen : sizeof block);
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    // These early failures leave puLen untouched, unlike the check of the block's contents below.
    if (!pBlock || !lpSubBlock || !lplpBuffer) return FALSE;
    const auto* block = static_cast<const VersionBlock*>(pBlock);
    std::wstring sub = lpSubBlock;
    if (sub != L"\\" && sub != L"/") return FALSE;
    // A zero-filled buffer stops here, since its wLength is 0.
    if (block->wLength < sizeof(VersionBlock) || block->wValueLength < sizeof(VS_FIXEDFILEINFO) ||
        block->value.dwSignature != VS_FFI_SIGNATURE) {
        if (puLen) *puLen = 0;
        return FALSE;
    }
    *lplpBuffer = const_cast<VS_FIXEDFILEINFO*>(&block->value);
    // The returned pointer leads into the caller's block, so it is valid only as long as that
    // buffer.
    if (puLen) *puLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}

extern "C" {

void bfsim_version_set(const char* path, unsigned major, unsigned minor, unsigned build, unsigned revision)
{
    VS_FIXEDFILEINFO info{};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    // Each part gets 16 bits, the first of a pair in the high half: 1 and 2 give 0x00010002.
    // Larger numbers lose their upper bits, so 65537 becomes 1.
    info.dwFileVersionMS = (major & 0xFFFFu) << 16 | (minor & 0xFFFFu);
    info.dwFileVersionLS = (build & 0xFFFFu) << 16 | (revision & 0xFFFFu);
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    info.dwFileFlagsMask = 0x3F;
    info.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
    info.dwFileType = 1;         // VFT_APP
    Versions& v = versions();
    std::lock_guard<std::mutex> guard(v.lock);
    v.byPath[pathOf(path)] = info;
}

void bfsim_version_clear(const char* path)
{
    Versions& v = versions();
    std::lock_guard<std::mutex> guard(v.lock);
    v.byPath.erase(pathOf(path));
}
}
