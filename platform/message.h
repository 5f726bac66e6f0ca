// Message texts of the system: FormatMessageA over the system's message table.
#pragma once

#include <cstdarg>

#include "platform/types.h"

#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define MAKELANGID(p, s) ((static_cast<DWORD>(static_cast<WORD>(s)) << 10) | static_cast<WORD>(p))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3FF)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)

extern "C" {

// The system's message table holds the English (United States) texts of the
// Windows and Winsock error values, each ending in CR LF as the system words it.
// Supported: FORMAT_MESSAGE_FROM_SYSTEM (FROM_HMODULE only with no module),
// ALLOCATE_BUFFER (the buffer comes from LocalAlloc; free it with LocalFree),
// IGNORE_INSERTS, ARGUMENT_ARRAY, no line width. Languages: neutral, user or
// system default, and English (United States).
// Fails with ERROR_MR_MID_NOT_FOUND for a value without a text,
// ERROR_RESOURCE_LANG_NOT_FOUND for another language, ERROR_INSUFFICIENT_BUFFER
// when the text does not fit a caller's buffer, ERROR_INVALID_PARAMETER otherwise.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

}  // extern "C"
