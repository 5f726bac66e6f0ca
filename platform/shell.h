// Shell folders: known folders (the user's local application-data folder) and
// SHCreateDirectory, which creates a folder with all its missing parents.
#pragma once

#include "platform/types.h"

extern "C" {

// {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}: the user's local application data.
// Here it is the XDG data folder: $XDG_DATA_HOME when it is absolute, else
// ~/.local/share.
extern const KNOWNFOLDERID FOLDERID_LocalAppData;

#define KF_FLAG_DEFAULT 0x00000000
#define KF_FLAG_DONT_VERIFY 0x00004000
#define KF_FLAG_CREATE 0x00008000

// As Windows: on success *ppszPath is a CoTaskMemAlloc'ed path without a
// trailing separator; on failure it is null. Without KF_FLAG_DONT_VERIFY or
// KF_FLAG_CREATE a missing folder fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// a folder id this platform does not know fails with E_INVALIDARG.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath);

// Creates the folder and its missing parents (backslashes are taken as
// separators). Returns ERROR_SUCCESS, ERROR_ALREADY_EXISTS when the folder is
// there already, ERROR_FILE_EXISTS when a file has its name, ERROR_BAD_PATHNAME
// for a relative or empty path, ERROR_PATH_NOT_FOUND when a parent is a file,
// ERROR_ACCESS_DENIED, ERROR_FILENAME_EXCED_RANGE; the last error is set alike.
int SHCreateDirectory(HWND hwnd, PCWSTR pszPath);

}  // extern "C"
