// The C runtime's failure hooks and the runtime functions the module calls.
// A pure virtual call (__cxa_pure_virtual) calls the pure-call handler and then
// aborts. Runtime functions given invalid arguments call the invalid-parameter
// handler with the expression, function, file and line, and then fail (errno
// and the result set); with no handler set the process ends at once
// (exit code 0xC0000417 truncated by the system), as the Windows runtime does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

typedef int errno_t;
typedef void (*_purecall_handler)();
typedef void (*_invalid_parameter_handler)(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                           unsigned int line, uintptr_t reserved);

#define STATUS_INVALID_CRUNTIME_PARAMETER 0xC0000417u

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

extern "C" {

_purecall_handler _set_purecall_handler(_purecall_handler function);
_purecall_handler _get_purecall_handler();
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);
_invalid_parameter_handler _get_invalid_parameter_handler();

// Reports an invalid parameter as the runtime's own functions do.
void _invalid_parameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned int line,
                        uintptr_t reserved);

// Flushes every C stream; returns 0.
int _flushall();

// Splits a path (either slash) into drive ("X:" or empty), folder (with its
// trailing slash), file name and extension (with its dot). A null output needs a
// size of 0. A null path or a bad size is an invalid parameter (EINVAL); a part
// that does not fit empties every output and is one too (ERANGE).
errno_t _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveNumberOfElements, wchar_t* dir,
                      size_t dirNumberOfElements, wchar_t* fname, size_t nameNumberOfElements, wchar_t* ext,
                      size_t extNumberOfElements);

}  // extern "C"
