/*
 * Looks up the local application-data folder and creates folder chains through POSIX calls. A
 * lookup takes the folder from an override in the process-wide state or else from the environment,
 * converts it to a native path, creates or checks it as the flags ask, and hands out a wide copy.
 * Folder creation shares the same mkdir walk, whose Win32 error the lookup wraps in an HRESULT and
 * SHCreateDirectory returns as it is. The control functions and the reset change the state under
 * its mutex.
 */
#include "platform/shell.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/shell_control.h"
#include "platform/text.h"

const KNOWNFOLDERID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

namespace {

struct ShellState {
    std::mutex lock;
    bool localAppDataOverridden = false;
    std::string localAppData;
    HRESULT failure = S_OK;
};

ShellState& state()
{
    // Never deleted, so the state stays usable even from code that runs during static destruction.
    static ShellState* s = new ShellState;
    return *s;
}

void resetShell()
{
    ShellState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.localAppDataOverridden = false;
    s.localAppData.clear();
    s.failure = S_OK;
}

const bool g_registered = (bfsim::registerReset(resetShell), true);

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
    return std::string();
}

// The XDG data folder: only an absolute $XDG_DATA_HOME counts.
std::string xdgDataFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
    std::string home = homeFolder();
    // An empty home must stay empty: appending to it would give "/.local/share", an absolute path
    // at the root that later checks accept.
    return home.empty() ? std::string() : home + "/.local/share";
}

// The size test keeps the root: "/data//" becomes "/data", but "//" becomes "/".
std::string stripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD errnoToWin32(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTDIR:
    case ENOENT:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// mkdir -p; returns a Windows error value.
DWORD createFolders(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    // Tries each prefix that ends before a separator or at the end: "/a/b" gives "/a" at pos 2 and
    // "/a/b" at pos 4. Starting at 1 skips the root.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        if (path[pos - 1] == '/') continue;  // doubled separator
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) == 0) continue;
        int error = errno;
        // Normal for parents that exist, and also covers a folder made by someone else since the
        // stat above.
        if (error == EEXIST) {
            if (isFolder(part)) continue;
            // With a file at "/a/f", asking for "/a/f" itself reports the file, while "/a/f/sub"
            // reports an unusable parent.
            return pos == path.size() ? ERROR_FILE_EXISTS : ERROR_PATH_NOT_FOUND;
        }
        return errnoToWin32(error);
    }
    return ERROR_SUCCESS;
}

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE, PWSTR* ppszPath)
{
    if (!ppszPath) return E_INVALIDARG;
    *ppszPath = nullptr;
    if (rfid != FOLDERID_LocalAppData) return E_INVALIDARG;
    std::string folder;
    {
        ShellState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Tested after the arguments, so bad arguments still give E_INVALIDARG while a failure is
        // set. The lock is dropped before the file system is touched.
        if (FAILED(s.failure)) return s.failure;
        folder = s.localAppDataOverridden ? s.localAppData : xdgDataFolder();
    }
    folder = stripTrailingSlashes(bfp::toNativePath(bfp::utf8ToWide(folder)));
    // Reached by a relative override, or when no home folder was found.
    if (folder.empty() || folder[0] != '/') return E_FAIL;
    if (dwFlags & KF_FLAG_CREATE) {
        DWORD rc = createFolders(folder);
        if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS) return HRESULT_FROM_WIN32(rc);
    } else if (!(dwFlags & KF_FLAG_DONT_VERIFY) && !isFolder(folder)) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    std::wstring wide = bfp::utf8ToWide(folder);
    auto* out = static_cast<PWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::wmemcpy(out, wide.c_str(), wide.size() + 1);
    *ppszPath = out;
    return S_OK;
}

int SHCreateDirectory(HWND, PCWSTR pszPath)
{
    std::string path = pszPath ? stripTrailingSlashes(bfp::toNativePath(pszPath)) : std::string();
    DWORD rc = (path.empty() || path[0] != '/') ? static_cast<DWORD>(ERROR_BAD_PATHNAME) : createFolders(path);
    SetLastError(rc);
    return static_cast<int>(rc);
}

extern "C" {

void bfsim_shell_set_local_app_data(const char* utf8)
{
    ShellState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The flag, not the text, decides whether the override applies.
    s.localAppDataOverridden = utf8 != nullptr;
    s.localAppData = utf8 ? utf8 : "";
}

void bfsim_shell_set_known_folder_failure(int32_t hresult)
{
    ShellState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failure = FAILED(hresult) ? hresult : S_OK;
}
}
