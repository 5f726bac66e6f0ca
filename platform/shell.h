// Shell folder calls.
#pragma once

#include "platform/types.h"

// Creates the folder and every missing folder above it (a full path, either
// slash). Returns ERROR_SUCCESS, ERROR_ALREADY_EXISTS when it is there already,
// ERROR_FILE_EXISTS when a file has the name, ERROR_BAD_PATHNAME for a relative
// path, ERROR_PATH_NOT_FOUND or ERROR_ACCESS_DENIED when it cannot be made.
int SHCreateDirectory(HWND hwnd, LPCWSTR pszPath);
