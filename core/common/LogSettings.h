// The process-wide logging settings behind the setters of Logging.h, shared by
// the log entries and the logger factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace brackenfold {
namespace logging {

struct LogSettings {
    // Read by every log call without a lock.
    std::atomic<int32_t> level{6};
    std::atomic<bool> privateEnabled{false};
    std::atomic<bool> fileDisabled{false};

    // Serialises logger creation; recursive because a creation resolves the
    // folder and name and looks loggers up through paths that take it too. The
    // texts below are read and written under it.
    std::recursive_mutex creationLock;
    std::wstring hostFolder;
    std::wstring logName;
    std::string namePrefix;
    std::string nameSuffix;
    std::string header;
    std::wstring resolvedFolder;
    bool firstLogger = true;
};

// Lives until the process ends (never destroyed), so a log call from a late
// destructor still finds it.
LogSettings& logSettings();

}  // namespace logging
}  // namespace brackenfold
