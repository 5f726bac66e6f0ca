// Creation of the tagged loggers, the sinks they all share (the debugger output
// and the rotating log file), the log file's folder and name, the start and stop
// banners, and the log shut-down at exit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace brackenfold {
namespace logging {

// Lines: "[day/month/year hh:mm:ss.mmm | tid:<thread id> | <logger> | <level>]: <text>", ending in CR LF.
extern const char* const kLinePattern;
// The log file is rotated when a line would take it past this size, keeping one older file.
constexpr std::size_t kMaxLogFileSize = 67108864;
constexpr std::size_t kOlderLogFiles = 1;

// The registered logger of a tag, or null (also once the shut-down at exit has run).
std::shared_ptr<spdlog::logger> findLogger(const char* tag);

// Makes and registers the logger of a tag over the shared sinks, building the
// sinks at the first creation of the process. Null when the log file cannot be
// opened at that first creation (the message that asked is lost), or after the
// shut-down at exit. Never throws.
std::shared_ptr<spdlog::logger> createLogger(const std::string& tag);

// The log folder, ending in '/', created on disk: the command line's -L value,
// else the host's folder, else the local application-data folder (packaged,
// or the maker's folder unless the level is trace or debug), else the temporary
// folder. Empty when none of them yields a folder.
std::wstring resolveLogDirectory();

// The generated file name without its extension: prefix, "bfremote.", the stem
// of this library's own file, suffix.
std::wstring buildLogFileName();
std::wstring composeLogFileName(const std::string& prefix, const std::wstring& modulePath,
                                const std::string& suffix);

// Writes the stop banner and drops every logger; runs at exit.
void logShutdown();

// Puts the logging back to its state at load (no loggers, no sinks, default
// settings), so tests in one process do not see each other's loggers.
void resetForTesting();

}  // namespace logging
}  // namespace brackenfold
