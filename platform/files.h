// Files and other objects reached through CreateFileW, ReadFile and WriteFile.
// Disk files are real files ('\\' in a path is taken as '/'). Simulated
// namespaces (devices, named pipes) register an opener for their path prefix.
// Share modes are accepted and not enforced: Linux has no mandatory sharing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/sync.h"
#include "platform/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

namespace bfp {

// What ReadFile, WriteFile and the file-pointer calls reach. The defaults fail
// with ERROR_INVALID_FUNCTION; each kind overrides what it supports. An object
// without I/O in progress is signalled, as a file handle is.
class IoObject : public WaitableObject {
public:
    virtual BOOL read(LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
    virtual BOOL write(LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
    virtual BOOL flush();
    // Moves the pointer (method FILE_BEGIN, FILE_CURRENT or FILE_END) and reports the new position.
    virtual BOOL seek(LONGLONG distance, DWORD method, LONGLONG* newPosition);
    // Cuts or extends the object at the current pointer.
    virtual BOOL setEnd();
    virtual BOOL size(LONGLONG* bytes);
    // A device control code (DeviceIoControl), synchronous.
    virtual BOOL control(DWORD code, LPVOID input, DWORD inputSize, LPVOID output, DWORD outputSize,
                         LPDWORD returned, LPOVERLAPPED overlapped);

    bool isSignalledLocked(DWORD) const override { return true; }
    void onWaitSatisfiedLocked(DWORD) override {}
};

// Opens a path of a simulated namespace: the object, or null with *error set.
typedef std::function<std::shared_ptr<IoObject>(const std::wstring& path, DWORD access, DWORD share,
                                                 DWORD disposition, DWORD flags, DWORD* error)>
    FileOpener;
// Paths that begin with the prefix (compared ignoring ASCII case, as written
// with backslashes: L"\\\\.\\pipe\\") go to the opener.
void registerFileOpener(const std::wstring& prefix, FileOpener opener);
void unregisterFileOpener(const std::wstring& prefix);

// The Windows error value for an errno value of a file operation.
DWORD win32ErrorFromErrno(int error);

}  // namespace bfp

extern "C" {

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// CreateFileW of the path read as UTF-8.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// With an OVERLAPPED on a disk file: synchronous, at the offset it gives.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL FlushFileBuffers(HANDLE hFile);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);

}  // extern "C"

// Device control codes: device type, function, transfer method and access.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    ((static_cast<DWORD>(DeviceType) << 16) | (static_cast<DWORD>(Access) << 14) | \
     (static_cast<DWORD>(Function) << 2) | static_cast<DWORD>(Method))
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_BLUETOOTH 0x00000041

extern "C" {

// Sends a control code to the object the handle names; an object without
// control codes (a disk file, a pipe) fails with ERROR_INVALID_FUNCTION.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

}  // extern "C"
