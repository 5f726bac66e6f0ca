// The process command line, the environment and the temporary folder.
#pragma once

#include "platform/types.h"

extern "C" {

// The real command line (/proc/self/cmdline), each argument quoted by the
// Windows rules where it needs it, unless the control API set one.
LPWSTR GetCommandLineW();
// Splits by the Windows rules; the array and its strings are one block freed with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

// %NAME% is replaced by the variable's value (names compared as Windows does:
// exactly, then ignoring ASCII case); an unknown name stays as written. Returns
// the characters needed including the NUL; 0 on failure.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);

// The user's own temporary folder, ending in '/': TMP, TEMP or TMPDIR when it
// names a folder that only this user can write, else
// $XDG_CACHE_HOME/tmp (or ~/.cache/tmp), created with mode 0700. The control
// API can replace it or make it unavailable. Returns the length without the NUL,
// the size needed (with the NUL) when nBufferLength is too small, 0 on failure.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

}  // extern "C"
