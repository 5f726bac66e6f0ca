// The computer's name.
#pragma once

#include "platform/types.h"

#define MAX_COMPUTERNAME_LENGTH 15

extern "C" {
// The NetBIOS name of the computer (the host name in upper case, cut to
// MAX_COMPUTERNAME_LENGTH, unless the control API set one). *nSize is the
// buffer's size in characters; on success it becomes the name's length without
// the NUL. A buffer too small gives ERROR_BUFFER_OVERFLOW and the size needed
// with the NUL in *nSize.
BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
}
