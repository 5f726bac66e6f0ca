#include "core/common/ThreadUtils.h"

#include <chrono>
#include <exception>

#include <boost/exception/diagnostic_information.hpp>

#include "core/common/Exception.h"
#include "core/common/Logging.h"
#include "platform/windows.h"

namespace brackenfold {
namespace {
const int64_t g_clockStart =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
const uint64_t g_tickStart = GetTickCount64();
}  // namespace

void setThreadName(const char*, uint32_t) {}

int64_t elapsedMicrosSinceStart()
{
    int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return (now - g_clockStart) / 1000;
}

uint64_t moduleStartTicks() { return g_tickStart; }

uint64_t safeIoServiceRunWithPtr(boost::asio::io_context& io)
{
    static const char* const kName = "brackenfold::safeIoServiceRunWithPtr";
    try {
        return io.run();
    } catch (const brackenfold::Exception& e) {
        bfremote_log_fmt(4, "BFREMOTE", "%s() %s", kName, boost::diagnostic_information(e, true).c_str());
    } catch (const std::exception& e) {
        bfremote_log_fmt(4, "BFREMOTE", "%s() (what: %s) %s", kName, e.what(),
                         boost::diagnostic_information(e, true).c_str());
    } catch (const boost::exception& e) {
        bfremote_log_fmt(4, "BFREMOTE", "%s() %s", kName, boost::diagnostic_information(e, true).c_str());
    } catch (...) {
        bfremote_log_fmt(4, "BFREMOTE", "%s() unexpected exception!", kName);
    }
    return 0;
}

}  // namespace brackenfold
