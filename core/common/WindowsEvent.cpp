/*
 * Implements the event on Win32 handles and turns lists of events into one kernel wait. Each copy
 * calls the system through its own stored handle value, while the shared RefCount decides when
 * that handle is closed. Both list forms become a handle vector in the caller's order, so the
 * index the kernel returns is also the caller's index. A time-out of a list wait is logged as an
 * error, like a failure.
 */
#include "core/common/WindowsEvent.h"

#include "core/common/LogTag.h"
#include "core/common/Logging.h"

namespace brackenfold {

namespace {

bool waitAllHandles(const std::vector<HANDLE>& handles, uint32_t timeoutMs)
{
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, timeoutMs);
    // A time-out (258) and WAIT_FAILED (0xFFFFFFFF) are both above the 64 handles that one wait
    // accepts, so neither passes as success. With an empty list no result is below 0, and the wait
    // fails.
    if (result < handles.size()) return true;
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() wait failed. Error: %d", "brackenfold::WindowsEvent::waitAll",
                     static_cast<int>(GetLastError()));
    return false;
}

uint32_t waitAnyHandle(const std::vector<HANDLE>& handles, uint32_t timeoutMs)
{
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMs);
    if (result < handles.size()) return result;
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() wait failed. Error: %d", "brackenfold::WindowsEvent::waitAny",
                     static_cast<int>(GetLastError()));
    return 0xFFFFFFFFu;
}

std::vector<HANDLE> handlesOf(const std::vector<WindowsEvent>& events)
{
    std::vector<HANDLE> handles;
    handles.reserve(events.size());
    // The handles are borrowed, so the events in the list must outlive the wait.
    for (const auto& e : events) handles.push_back(e.getHandle());
    return handles;
}

std::vector<HANDLE> handlesOf(const std::vector<boost::shared_ptr<WindowsEvent>>& events)
{
    std::vector<HANDLE> handles;
    handles.reserve(events.size());
    // A missing event stands as a handle that names nothing, so the wait fails.
    for (const auto& e : events) handles.push_back(e ? e->getHandle() : nullptr);
    return handles;
}

}  // namespace

WindowsEvent::RefCount::~RefCount()
{
    // The handle is null when CreateEventW failed, and then there is nothing to close.
    if (m_handle) CloseHandle(m_handle);
}

// m_handle is declared before m_refCount and so is set first; swapping the declarations would hand
// RefCount an unset handle.
WindowsEvent::WindowsEvent(bool manualReset, bool initialState)
    : m_handle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr)),
      m_refCount(new RefCount(m_handle))
{
}

void WindowsEvent::set() { SetEvent(m_handle); }

void WindowsEvent::reset() { ResetEvent(m_handle); }

// Unlike the list waits, a time-out or failure here is not logged.
bool WindowsEvent::wait(uint32_t timeoutMs) { return WaitForSingleObject(m_handle, timeoutMs) == WAIT_OBJECT_0; }

bool WindowsEvent::waitAll(const std::vector<WindowsEvent>& events, uint32_t timeoutMs)
{
    return waitAllHandles(handlesOf(events), timeoutMs);
}

bool WindowsEvent::waitAll(const std::vector<boost::shared_ptr<WindowsEvent>>& events, uint32_t timeoutMs)
{
    return waitAllHandles(handlesOf(events), timeoutMs);
}

uint32_t WindowsEvent::waitAny(const std::vector<WindowsEvent>& events, uint32_t timeoutMs)
{
    return waitAnyHandle(handlesOf(events), timeoutMs);
}

uint32_t WindowsEvent::waitAny(const std::vector<boost::shared_ptr<WindowsEvent>>& events, uint32_t timeoutMs)
{
    return waitAnyHandle(handlesOf(events), timeoutMs);
}

}  // namespace brackenfold
