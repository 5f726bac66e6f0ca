// COM basics: GUID texts.
#pragma once

#include "platform/errors.h"
#include "platform/types.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

extern "C" {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns the characters
// written with the terminating NUL (39), or 0 when lpsz is null or cchMax is
// smaller than that, or while the control API (platform/com_control.h) makes it fail.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

}  // extern "C"
