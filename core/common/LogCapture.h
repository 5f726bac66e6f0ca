// For tests: logging to the debugger output only, at every level, with private
// text shown, for as long as the object lives; the lines are read back from the
// debugger capture. Logging is reset to its state at load before and after.
#pragma once

#include <string>

#include "core/common/LoggerFactory.h"
#include "core/common/Logging.h"
#include "platform/control.h"

namespace brackenfold {
namespace testing {

class LogCapture {
public:
    LogCapture()
    {
        logging::resetForTesting();
        set_disable_file_log(true);
        set_log_level(LOG_LEVEL_TRACE);
        set_log_enable_private(true);
        bfsim_debug_clear();
    }
    ~LogCapture() { logging::resetForTesting(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::string text() { return bfsim::debugOutput(); }
    static bool has(const std::string& part) { return text().find(part) != std::string::npos; }
    static void clear() { bfsim_debug_clear(); }
};

}  // namespace testing
}  // namespace brackenfold
