// Waiting on kernel objects. Each waitable object kind implements bfp::Waitable.
#pragma once

#include "platform/handles.h"
#include "platform/types.h"

#ifndef WAIT_OBJECT_0
#define WAIT_OBJECT_0 0x00000000u
#endif
#ifndef WAIT_ABANDONED
#define WAIT_ABANDONED 0x00000080u
#endif
#ifndef WAIT_FAILED
#define WAIT_FAILED 0xFFFFFFFFu
#endif

namespace bfp {

class Waitable : public KernelObject {
public:
    // WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT; INFINITE waits for ever.
    virtual DWORD wait(DWORD milliseconds) = 0;
};

}  // namespace bfp

// A handle that names no waitable object fails with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
