// Waitable kernel objects (events here; mutexes, pipes and others derive from
// the same base) and the waits on them. The signal state of every waitable
// object is guarded by one process-wide lock, so a wait on several objects sees
// and consumes their states atomically, as the kernel does.
#pragma once

#include <mutex>
#include <vector>

#include "platform/handles.h"
#include "platform/types.h"

#define MAXIMUM_WAIT_OBJECTS 64
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
// WAIT_TIMEOUT (258) is in errors.h.

namespace bfp {

// The lock that guards every waitable object's signal state.
std::mutex& waitStateLock();

class WaitableObject : public KernelObject {
public:
    // Both run with waitStateLock() held. threadId is the waiting thread.
    virtual bool isSignalledLocked(DWORD threadId) const = 0;
    // The wait was satisfied (by this object alone, or with all the others of a
    // wait-all): take what a satisfied wait takes (an automatic-reset event's
    // signal, a mutex's ownership).
    virtual void onWaitSatisfiedLocked(DWORD threadId) = 0;
    // Whether a satisfied wait on this object reports WAIT_ABANDONED_0 + i.
    virtual bool isAbandonedLocked() const { return false; }

protected:
    // Call with waitStateLock() held after the object may have become signalled.
    void wakeWaitersLocked();

private:
    friend struct WaitRegistration;
    std::vector<void*> m_waiters;  // the waiting threads' wake-up records
};

class Event : public WaitableObject {
public:
    Event(bool manualReset, bool initialState) : m_manualReset(manualReset), m_signalled(initialState) {}
    void set();
    void reset();
    bool isSignalledLocked(DWORD) const override { return m_signalled; }
    void onWaitSatisfiedLocked(DWORD) override
    {
        if (!m_manualReset) m_signalled = false;
    }

private:
    const bool m_manualReset;
    bool m_signalled;
};

}  // namespace bfp

extern "C" {

// Unnamed events, or named ones shared within the process: a name that exists
// opens that event (its reset mode and state unchanged) with ERROR_ALREADY_EXISTS.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// WAIT_OBJECT_0 (+ index for wait-any: the lowest signalled one, whose signal
// alone is consumed), WAIT_TIMEOUT, or WAIT_FAILED with the last error:
// ERROR_INVALID_PARAMETER for 0 or more than MAXIMUM_WAIT_OBJECTS handles or one
// object twice in a wait-all, ERROR_INVALID_HANDLE for a handle that names no
// waitable object. A wait-all consumes only when every object is signalled at once.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

}  // extern "C"
