#include "core/common/ThreadUtils.h"

#include <chrono>
#include <cstring>
#include <exception>

#include <boost/exception/diagnostic_information.hpp>

#include "core/common/Clock.h"
#include "core/common/Exception.h"
#include "core/common/LogTag.h"
#include "core/common/Logging.h"
#include "platform/windows.h"

namespace brackenfold {
namespace {
const int64_t g_clockStart =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
const uint64_t g_tickStart = GetTickCount64();
}  // namespace

namespace {
// The record a debugger reads the name from (the layout is fixed).
struct ThreadNameInfo {
    DWORD dwType;      // 0x1000
    LPCSTR szName;     // the name
    DWORD dwThreadID;  // 0xFFFFFFFF: the calling thread
    DWORD dwFlags;     // 0
};
static_assert(sizeof(ThreadNameInfo) == 3 * sizeof(ULONG_PTR), "the debugger reads three pointer-sized arguments");
}  // namespace

void setThreadName(const char* name, uint32_t threadId)
{
    ThreadNameInfo info{0x1000, name, threadId, 0};
    ULONG_PTR arguments[3];
    std::memcpy(arguments, &info, sizeof arguments);
    // Raised for an attached debugger and dismissed at once: the platform takes
    // the name as a debugger would and returns, as the handler here would.
    RaiseException(MS_VC_EXCEPTION, 0, 3, arguments);
}

int64_t elapsedMicrosSinceStart()
{
    // SteadyClock is the standard steady clock, which tests may stop and move on.
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
    return (now - g_clockStart) / 1000;
}

uint64_t moduleStartTicks() { return g_tickStart; }

void logEscapedException(const char* where) noexcept
{
    try {
        try {
            throw;
        } catch (const brackenfold::Exception& e) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() %s", where,
                             boost::diagnostic_information(e, true).c_str());
        } catch (const std::exception& e) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() (what: %s) %s", where, e.what(),
                             boost::diagnostic_information(e, true).c_str());
        } catch (const boost::exception& e) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() %s", where,
                             boost::diagnostic_information(e, true).c_str());
        } catch (...) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() unexpected exception!", where);
        }
    } catch (...) {
        // Nothing more can be done when reporting the failure fails.
    }
}

uint64_t safeIoServiceRunWithPtr(boost::asio::io_context& io)
{
    try {
        return io.run();
    } catch (...) {
        logEscapedException("brackenfold::safeIoServiceRunWithPtr");
    }
    return 0;
}

}  // namespace brackenfold
