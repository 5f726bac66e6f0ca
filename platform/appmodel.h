// Package identity. A process here is unpackaged unless the control API gives it
// a package family name.
#pragma once

#include "platform/types.h"

typedef uint32_t UINT32;

#define PACKAGE_FAMILY_NAME_MAX_LENGTH 64

extern "C" {

// As Windows: *packageFamilyNameLength is in characters and counts the NUL.
// ERROR_SUCCESS with the name; APPMODEL_ERROR_NO_PACKAGE for an unpackaged
// process; ERROR_INSUFFICIENT_BUFFER with the length needed when the buffer is
// too small; ERROR_INVALID_PARAMETER for a null length (or a null buffer with a
// non-zero length); ERROR_INVALID_HANDLE for a process other than the current one.
LONG GetPackageFamilyName(HANDLE hProcess, UINT32* packageFamilyNameLength, PWSTR packageFamilyName);

}  // extern "C"
