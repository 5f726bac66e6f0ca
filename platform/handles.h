// Kernel handles: a process-wide table of the simulated kernel objects. A HANDLE
// is an opaque value that names one entry; CloseHandle drops the table's share.
#pragma once

#include <memory>

#include "platform/types.h"

namespace bfp {

// Base of every object a HANDLE can name (events, mutexes, files, pipes, devices...).
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called when the last handle naming this object is closed.
    virtual void onLastHandleClosed() {}
};

// Inserts an object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
// A null object is refused: null handle, last error ERROR_INVALID_PARAMETER.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);
// The object a handle names, or null (last error untouched).
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}

}  // namespace bfp

extern "C" {

// As on Windows, closing the pseudo handle of the current process or thread
// (GetCurrentProcess, GetCurrentThread) succeeds and does nothing.
BOOL CloseHandle(HANDLE hObject);

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

}  // extern "C"
