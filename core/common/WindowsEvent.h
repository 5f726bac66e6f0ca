// A shareable Win32 event: copies share one event object, and the last copy to
// go closes its handle. Waiting for one event, or for all or any of several.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "platform/windows.h"

namespace brackenfold {

class WindowsEvent {
public:
    WindowsEvent(bool manualReset, bool initialState);
    WindowsEvent(const WindowsEvent& other) = default;
    // Shares the other's event; this object's former event is closed when this was its last copy.
    WindowsEvent& operator=(const WindowsEvent& other) = default;
    virtual ~WindowsEvent() = default;

    void set();
    void reset();
    // True when the event was signalled within the time-out (INFINITE waits for ever);
    // an automatic-reset event is reset by the wait that sees it.
    bool wait(uint32_t timeoutMs);
    HANDLE getHandle() const { return m_handle; }

    // True when every event was signalled within the time-out.
    static bool waitAll(const std::vector<WindowsEvent>& events, uint32_t timeoutMs);
    static bool waitAll(const std::vector<boost::shared_ptr<WindowsEvent>>& events, uint32_t timeoutMs);
    // The index of the signalled event (the lowest when several are), or 0xFFFFFFFF.
    static uint32_t waitAny(const std::vector<WindowsEvent>& events, uint32_t timeoutMs);
    static uint32_t waitAny(const std::vector<boost::shared_ptr<WindowsEvent>>& events, uint32_t timeoutMs);

    // The shared owner of the handle: the last copy's release closes it.
    class RefCount {
    public:
        explicit RefCount(HANDLE handle) : m_handle(handle) {}
        RefCount(const RefCount&) = delete;
        RefCount& operator=(const RefCount&) = delete;
        virtual ~RefCount();

    private:
        HANDLE m_handle;
    };

private:
    HANDLE m_handle;
    boost::shared_ptr<RefCount> m_refCount;
};

}  // namespace brackenfold
