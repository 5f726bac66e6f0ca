// Moves bytes over one open named-pipe handle in both directions at once. Reads
// and writes are overlapped calls issued on the caller's thread; one I/O thread
// waits on the completion events of both directions and on a teardown event and
// wakes the caller whose call has finished. One read and one write may be in
// flight together; further readers queue on the read lock, writers on the write
// lock. The handler never opens or closes the pipe: it reads the owner's handle
// field each time it starts a call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <boost/system/error_code.hpp>

#include "platform/windows.h"

namespace brackenfold {

class PipeDuplexHandler {
public:
    // Creates the read, write and teardown events (std::runtime_error "failed
    // creating event." when one cannot be made) and starts the I/O thread.
    PipeDuplexHandler(const std::string& name, std::atomic<HANDLE>* pipeHandle);
    // Tears down.
    ~PipeDuplexHandler();
    PipeDuplexHandler(const PipeDuplexHandler&) = delete;
    PipeDuplexHandler& operator=(const PipeDuplexHandler&) = delete;

    // The bytes received (0 on failure); always writes the error code.
    int32_t readSome(uint8_t* buffer, uint32_t size, boost::system::error_code& error);
    // The bytes written (0 on failure; a negative count is refused with
    // ERROR_INVALID_PARAMETER); always writes the error code.
    int32_t writeSome(const uint8_t* data, int32_t count, boost::system::error_code& error);
    // Writes all the bytes by repeated writeSome; a count of 0 or less writes
    // nothing and leaves the error code as it was.
    void write(const uint8_t* data, int32_t count, boost::system::error_code& error);
    // Ends the I/O thread, releases every waiting caller (they get
    // ERROR_OPERATION_ABORTED) once their calls are cancelled and finished, and
    // closes the events; later calls fail at once. Any thread but the I/O thread.
    void teardown();

    const std::string& name() const { return m_name; }

private:
    // One direction: its lock, condition, OVERLAPPED and event, and whether a
    // call of it is in flight (issued and not yet seen finished by its caller).
    struct Direction {
        std::mutex lock;
        std::condition_variable_any done;
        OVERLAPPED overlapped{};
        HANDLE event = nullptr;
        bool signalled = false;  // set by the I/O thread when the event fired
        bool inFlight = false;
    };

    void run();
    // Cancels the direction's call in flight and waits for it to finish; with the lock held.
    void cancelAndWaitLocked(Direction& direction, HANDLE pipe);

    std::thread m_thread;
    Direction m_read;
    Direction m_write;
    HANDLE m_teardownEvent = nullptr;
    std::mutex m_teardownLock;
    std::atomic<bool> m_tornDown{false};
    std::atomic<HANDLE>* const m_pipeHandle;
    const std::string m_name;
};

}  // namespace brackenfold
