// Thread naming for debuggers, the module's monotonic clock and the guarded
// event-loop run of the worker threads.
#pragma once

#include <cstdint>

#include <boost/asio/io_context.hpp>

namespace brackenfold {

// Names a thread for debuggers; 0xFFFFFFFF names the calling thread.
void setThreadName(const char* name, uint32_t threadId = 0xFFFFFFFFu);

// Microseconds since the module was loaded, from the steady clock.
int64_t elapsedMicrosSinceStart();

// Milliseconds of GetTickCount64 when the module was loaded.
uint64_t moduleStartTicks();

// Logs the exception being handled at level 4 under "BFREMOTE", by its kind:
// "%s() %s", "%s() (what: %s) %s" or "%s() unexpected exception!". Call it only
// from inside a catch block.
void logEscapedException(const char* where) noexcept;

// Runs the loop; an exception escaping a task is logged at level 4 and ends the run (returns 0).
uint64_t safeIoServiceRunWithPtr(boost::asio::io_context& io);

}  // namespace brackenfold
