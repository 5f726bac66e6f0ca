// The thread's last error and the Windows error values that cross interfaces.
// These are Windows numbers (they reach the host and the log as such), defined
// once here; Linux errno values never stand in for them.
#pragma once

#include "platform/types.h"

// The codes are long constants while GetLastError returns a DWORD, so a strict comparison needs a
// cast, as in static_cast<DWORD>(ERROR_ACCESS_DENIED).
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_ACCESS 12L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_NOT_READY 21L
#define ERROR_BAD_COMMAND 22L
#define ERROR_CRC 23L
#define ERROR_BAD_LENGTH 24L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_BAD_PIPE 230L
#define ERROR_PIPE_BUSY 231L
#define ERROR_NO_DATA 232L
#define ERROR_PIPE_NOT_CONNECTED 233L
#define ERROR_MORE_DATA 234L
#define WAIT_TIMEOUT 258L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOT_OWNER 288L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_PIPE_CONNECTED 535L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_INCOMPLETE 996L
#define ERROR_IO_PENDING 997L
#define ERROR_NOACCESS 998L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define ERROR_NOT_FOUND 1168L
#define ERROR_CANCELLED 1223L
#define ERROR_CONNECTION_REFUSED 1225L
#define ERROR_CONNECTION_ABORTED 1236L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_TIMEOUT 1460L
#define ERROR_DEVICE_NOT_AVAILABLE 4319L
#define ERROR_INVALID_SID 1337L
#define APPMODEL_ERROR_NO_PACKAGE 15700L

// The failure values below are positive as 64-bit longs. The cast to a 32-bit signed HRESULT turns
// their top bit into the sign, which is what SUCCEEDED and FAILED test.
#define S_OK (static_cast<HRESULT>(0L))
// Not zero, yet a success: SUCCEEDED(S_FALSE) is true, so comparing a result with S_OK alone would
// take it for a failure.
#define S_FALSE (static_cast<HRESULT>(1L))
#define E_NOTIMPL (static_cast<HRESULT>(0x80004001L))
#define E_NOINTERFACE (static_cast<HRESULT>(0x80004002L))
#define E_POINTER (static_cast<HRESULT>(0x80004003L))
#define E_ABORT (static_cast<HRESULT>(0x80004004L))
#define E_FAIL (static_cast<HRESULT>(0x80004005L))
#define E_UNEXPECTED (static_cast<HRESULT>(0x8000FFFFL))
#define E_ACCESSDENIED (static_cast<HRESULT>(0x80070005L))
#define E_HANDLE (static_cast<HRESULT>(0x80070006L))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000EL))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057L))

#define SUCCEEDED(hr) ((static_cast<HRESULT>(hr)) >= 0)
#define FAILED(hr) ((static_cast<HRESULT>(hr)) < 0)
#define FACILITY_WIN32 7
// Zero and negative values pass through unchanged, so ERROR_SUCCESS stays S_OK and a value that is
// already a failure HRESULT is not wrapped twice. A positive code keeps its low 16 bits under
// facility 7 and the failure bit: 5 becomes 0x80070005 (E_ACCESSDENIED), 87 (0x57) becomes
// 0x80070057 (E_INVALIDARG). The argument is evaluated twice, so it must have no side effects.
#define HRESULT_FROM_WIN32(x)                                                                   \
    (static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)                                     \
                                  : static_cast<HRESULT>((static_cast<DWORD>(x) & 0x0000FFFFu) | \
                                                         (FACILITY_WIN32 << 16) | 0x80000000u))
// Undoes HRESULT_FROM_WIN32 for codes that fit 16 bits: 0x800700EA gives 0xEA, which is 234,
// ERROR_MORE_DATA.
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)

// The value belongs to the calling thread; a thread that has set none reads ERROR_SUCCESS. Read it
// before another call can replace it.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
