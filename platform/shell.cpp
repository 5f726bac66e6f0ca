#include "platform/shell.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/text.h"

int SHCreateDirectory(HWND, LPCWSTR pszPath)
{
    if (!pszPath || (pszPath[0] != L'/' && pszPath[0] != L'\\')) {
        SetLastError(ERROR_BAD_PATHNAME);
        return ERROR_BAD_PATHNAME;
    }
    std::string path = bfp::toNativePath(pszPath);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        int result = S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
        SetLastError(result);
        return result;
    }
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            int result = (errno == EACCES || errno == EPERM || errno == EROFS) ? ERROR_ACCESS_DENIED
                                                                               : ERROR_PATH_NOT_FOUND;
            SetLastError(result);
            return result;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}
