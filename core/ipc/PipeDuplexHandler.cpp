/*
 * Implements the overlapped read and write paths and the shutdown that ends them. A caller issues
 * its call and sleeps on the direction's condition; run() takes the same lock to reset the event,
 * set signalled and notify, and the caller then collects the byte count with GetOverlappedResult.
 * Once m_tornDown is set, a wake-up means abort instead: teardown() stops the thread, then cancels
 * what is in flight, and whichever of teardown() and the waiting caller holds the lock first does
 * the cancelling. An OVERLAPPED is in use until its call has been seen to finish, which inFlight
 * keeps track of.
 */
#include "core/ipc/PipeDuplexHandler.h"

#include <stdexcept>
#include <system_error>

#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"

namespace brackenfold {
namespace {

const char* const kTag = "BFREMOTE";
const char* const kThreadName = "brackenfold::PipeDuplexHandler::PipeDuplexHandler::<lambda>";
const char* const kReadSome = "brackenfold::PipeDuplexHandler::readSome";
const char* const kWriteSome = "brackenfold::PipeDuplexHandler::writeSome";
const char* const kConstructor = "brackenfold::PipeDuplexHandler::PipeDuplexHandler";

// Wraps a Windows error value for the caller. A value of 0 gives a code that tests as no error,
// and the success paths use it to overwrite an older error.
boost::system::error_code systemError(DWORD value)
{
    return boost::system::error_code(static_cast<int>(value), boost::system::system_category());
}

HANDLE makeEvent(const char* which)
{
    // Manual reset and not signalled at first. The event stays set until run() resets it, so a
    // completion is not lost while that thread is busy.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() failed creating %s event.", kConstructor, which);
        throw std::runtime_error("failed creating event.");
    }
    return event;
}

}  // namespace

PipeDuplexHandler::PipeDuplexHandler(const std::string& name, std::atomic<HANDLE>* pipeHandle)
    : m_pipeHandle(pipeHandle), m_name(name)
{
    // Events made before a failure are closed again: the object is never complete.
    try {
        // If one event fails, the later ones are still null. When the write event cannot be made,
        // for example, the handler below closes the read event and skips the other two.
        m_read.event = makeEvent("read");
        m_write.event = makeEvent("write");
        m_teardownEvent = makeEvent("teardown");
        // The system signals hEvent when the overlapped call ends, which is how run() learns of
        // it.
        m_read.overlapped.hEvent = m_read.event;
        m_write.overlapped.hEvent = m_write.event;
        // Started last, because run() copies the three event handles as soon as it begins.
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        for (HANDLE event : {m_read.event, m_write.event, m_teardownEvent})
            if (event) CloseHandle(event);
        throw;
    }
}

PipeDuplexHandler::~PipeDuplexHandler() { teardown(); }

// Body of the I/O thread: turns a signalled event into a wake-up of the caller waiting on that
// direction. It does not look at the result of the call, which is the caller's part.
void PipeDuplexHandler::run()
{
    setThreadName("PipeDuplexIo");
    const HANDLE events[3] = {m_read.event, m_write.event, m_teardownEvent};
    while (!m_tornDown) {
        DWORD which = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        // Checked again after the wait because the lowest signalled index is reported. With the
        // read and teardown events both set, the wait returns WAIT_OBJECT_0, and the read would be
        // handled first without this test.
        if (m_tornDown) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() tore down.", kThreadName);
            return;
        }
        if (which == WAIT_OBJECT_0 || which == WAIT_OBJECT_0 + 1) {
            Direction& d = which == WAIT_OBJECT_0 ? m_read : m_write;
            std::lock_guard<std::mutex> guard(d.lock);
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() %s event signaled.", kThreadName,
                             which == WAIT_OBJECT_0 ? "read" : "write");
            // The reset is done under the lock, before the caller can wake and issue its next
            // call. A later reset could wipe out the completion of that next call.
            ResetEvent(d.event);
            d.signalled = true;
            d.done.notify_all();
        } else if (which == WAIT_OBJECT_0 + 2) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() teardown event triggered.", kThreadName);
            return;
        } else {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() unknown error. GetLastError:%d.", kThreadName,
                             static_cast<int>(GetLastError()));
        }
    }
}

int32_t PipeDuplexHandler::readSome(uint8_t* buffer, uint32_t size, boost::system::error_code& error)
{
    ScopeTrace trace(kReadSome);
    // Held from here to the return except while waiting, so a second reader cannot reuse the
    // OVERLAPPED while this call needs it.
    std::unique_lock<std::mutex> lock(m_read.lock);
    const HANDLE pipe = m_pipeHandle->load();
    if (pipe == INVALID_HANDLE_VALUE || m_tornDown) {
        error = systemError(ERROR_OPERATION_ABORTED);
        return 0;
    }
    // Cleared before the call is issued. run() needs the lock to set it, so even a call that ends
    // at once is not missed: the flag is set after the wait below has released the lock.
    m_read.signalled = false;
    if (!ReadFile(pipe, buffer, size, nullptr, &m_read.overlapped)) {
        const DWORD last = GetLastError();
        // ERROR_MORE_DATA means the message is longer than the buffer. It counts as success here
        // and below, and the rest of the message is left for the next read.
        if (last != ERROR_IO_PENDING && last != ERROR_MORE_DATA) {
            error = systemError(m_tornDown ? ERROR_OPERATION_ABORTED : last);
            return 0;
        }
    }
    // Set also when ReadFile finished at once: the event is signalled in that case too, so both
    // cases take the same wait and collect the result in the same place.
    m_read.inFlight = true;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() waiting for read to finish.", kReadSome);
    m_read.done.wait(lock, [&] { return m_read.signalled || m_tornDown; });
    if (m_tornDown) {
        // teardown has cancelled the call and seen it finish, or will: the
        // buffer is not touched once this returns.
        cancelAndWaitLocked(m_read, pipe);
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() tore down.", kReadSome);
        error = systemError(ERROR_OPERATION_ABORTED);
        return 0;
    }
    m_read.inFlight = false;
    DWORD transferred = 0;
    if (!GetOverlappedResult(pipe, &m_read.overlapped, &transferred, FALSE)) {
        const DWORD last = GetLastError();
        if (last != ERROR_MORE_DATA) {
            bfremote_log_fmt(LOG_LEVEL_WARNING, kTag,
                             "%s() overlapped result failure, getLastError:%d, ret:%d, buffersize:%d.", kReadSome,
                             static_cast<int>(last), static_cast<int>(transferred), static_cast<int>(size));
            // The caller gets code 2 whatever the cause was; the actual error goes to the log.
            error = systemError(2);
            return 0;
        }
    }
    bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() read successfully amount:%d, read buffer:%d.", kReadSome,
                     static_cast<int>(transferred), static_cast<int>(size));
    error = systemError(0);
    return static_cast<int32_t>(transferred);
}

int32_t PipeDuplexHandler::writeSome(const uint8_t* data, int32_t count, boost::system::error_code& error)
{
    ScopeTrace trace(kWriteSome);
    std::unique_lock<std::mutex> lock(m_write.lock);
    // Tested before the pipe, so a negative count gives ERROR_INVALID_PARAMETER even without an
    // open pipe.
    if (count < 0) {
        error = systemError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const HANDLE pipe = m_pipeHandle->load();
    if (pipe == INVALID_HANDLE_VALUE || m_tornDown) {
        error = systemError(ERROR_OPERATION_ABORTED);
        return 0;
    }
    m_write.signalled = false;
    if (!WriteFile(pipe, data, static_cast<DWORD>(count), nullptr, &m_write.overlapped)) {
        const DWORD last = GetLastError();
        if (last != ERROR_IO_PENDING) {
            bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() write file error.", kWriteSome);
            // A call that fails during a teardown is reported as aborted, the same as one that was
            // already waiting.
            error = systemError(m_tornDown ? ERROR_OPERATION_ABORTED : last);
            return 0;
        }
    }
    m_write.inFlight = true;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() waiting for write to finish.", kWriteSome);
    m_write.done.wait(lock, [&] { return m_write.signalled || m_tornDown; });
    if (m_tornDown) {
        cancelAndWaitLocked(m_write, pipe);
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() tore down.", kWriteSome);
        error = systemError(ERROR_OPERATION_ABORTED);
        return 0;
    }
    m_write.inFlight = false;
    DWORD transferred = 0;
    if (!GetOverlappedResult(pipe, &m_write.overlapped, &transferred, FALSE)) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() overlapped result failure, getLastError:%d, ret:%d.",
                         kWriteSome, static_cast<int>(GetLastError()), static_cast<int>(transferred));
        error = systemError(2);
        return 0;
    }
    bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() written successfully, amount:%d, wanted:%d.", kWriteSome,
                     static_cast<int>(transferred), static_cast<int>(count));
    error = systemError(0);
    return static_cast<int32_t>(transferred);
}

void PipeDuplexHandler::write(const uint8_t* data, int32_t count, boost::system::error_code& error)
{
    ScopeTrace trace("brackenfold::PipeDuplexHandler::write");
    if (m_pipeHandle->load() == INVALID_HANDLE_VALUE || m_tornDown) {
        error = systemError(ERROR_OPERATION_ABORTED);
        return;
    }
    // Moves on by what each call wrote: if 60 of 100 bytes go out first, the next call starts at
    // offset 60 with 40 left. The first error ends the loop and stays in the error code.
    int32_t offset = 0;
    while (offset < count) {
        int32_t written = writeSome(data + offset, count - offset, error);
        if (error.value() != 0) return;
        offset += written;
    }
}

void PipeDuplexHandler::cancelAndWaitLocked(Direction& d, HANDLE pipe)
{
    // Whoever comes second, teardown() or the caller, finds the flag cleared and returns without
    // touching the event.
    if (!d.inFlight) return;
    // This only asks for the cancel; the system may use the OVERLAPPED and the buffer until the
    // call has ended. If it has ended already, the loop below stops at its first look.
    CancelIoEx(pipe, &d.overlapped);
    // The event may have fired and been reset by the I/O thread already: the
    // call's own state decides, the event only paces the look.
    DWORD transferred = 0;
    while (!GetOverlappedResult(pipe, &d.overlapped, &transferred, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE)
        WaitForSingleObject(d.event, 20);
    d.inFlight = false;
}

void PipeDuplexHandler::teardown()
{
    ScopeTrace trace("brackenfold::PipeDuplexHandler::teardown");
    // Held to the end, so a second thread calling teardown() returns after the first has finished
    // and not in the middle of it.
    std::lock_guard<std::mutex> guard(m_teardownLock);
    if (m_tornDown) return;
    // The flag is set before the event, so the I/O thread sees it when the event wakes it.
    m_tornDown = true;
    SetEvent(m_teardownEvent);
    if (m_thread.joinable()) {
        // A thread cannot join itself, so a call from the I/O thread is refused with an exception.
        if (m_thread.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        m_thread.join();
    }
    const HANDLE pipe = m_pipeHandle->load();
    for (Direction* d : {&m_write, &m_read}) {
        // Can be taken although a caller is waiting, because the wait gives up the lock. The
        // caller wakes after the notify and finds its call already finished.
        std::lock_guard<std::mutex> lock(d->lock);
        if (pipe != INVALID_HANDLE_VALUE) cancelAndWaitLocked(*d, pipe);
        d->done.notify_all();
    }
    // No caller touches the events any more: one that was waiting has seen its
    // call finish above and returns without them; a new one stops at the flag.
    for (HANDLE* event : {&m_read.event, &m_write.event, &m_teardownEvent}) {
        CloseHandle(*event);
        *event = nullptr;
    }
}

}  // namespace brackenfold
