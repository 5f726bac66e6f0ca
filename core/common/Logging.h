// The module's logging API: tagged lines at a level, private text redacted,
// written through spdlog to the debugger and the rotating log file.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace brackenfold {
enum LogLevel : int32_t {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_CRITICAL = 5,
    LOG_LEVEL_OFF = 6,
};
}  // namespace brackenfold

#define BF_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Log entries. A line is written when its level is not below the stored level
// (which starts at 6, off); levels above 6 are dropped. The tag names the logger
// ("BFREMOTE" for the module's own code); a null tag is the empty tag and a null
// message or format an empty text. The first line of a tag creates its logger,
// the first of the process also the sinks and the log file (LoggerFactory.h).
// Formatted text is cut to 2,047 bytes; the fixed-level entries cut at 4,095 first.
// The private entries log to "ALL__" + tag and show "[redacted]" (after the
// function name, for a format beginning "%s()") unless private logging is on.
void bfremote_log(int32_t level, const char* tag, const char* message);
void bfremote_log_fmt(int32_t level, const char* tag, const char* format, ...) BF_PRINTF_LIKE(3, 4);
void bfremote_vlog(int32_t level, const char* tag, const char* format, va_list args);
void bfremote_log_private(int32_t level, const char* tag, const char* message);
void bfremote_log_private_fmt(int32_t level, const char* tag, const char* format, ...) BF_PRINTF_LIKE(3, 4);

void bfremote_log_trace(const char* format, ...) BF_PRINTF_LIKE(1, 2);
void bfremote_log_debug(const char* format, ...) BF_PRINTF_LIKE(1, 2);
void bfremote_log_info(const char* format, ...) BF_PRINTF_LIKE(1, 2);
void bfremote_log_warning(const char* format, ...) BF_PRINTF_LIKE(1, 2);
void bfremote_log_error(const char* format, ...) BF_PRINTF_LIKE(1, 2);

// Settings. The level is stored as given when it is 0 to 5 and as 6 otherwise; a
// change is logged to "logger" once that logger exists. The file options (folder,
// name, prefix, suffix, disabled) act at the first log line of the process.
// set_log_directory does nothing and the header is stored but never written.
void set_log_level(int32_t level);
int32_t get_log_level();
void set_log_enable_private(bool enabled);
bool get_log_enable_private();
void set_disable_file_log(bool disabled);
void set_log_folder(const std::wstring& folder);
void set_log_directory(const std::wstring& folder);
void set_log_header(const std::string& header);
void set_log_name(const std::wstring& name);
std::wstring get_log_name();
void set_log_name_prefix(const std::string& prefix);
void set_log_name_suffix(const std::string& suffix);
std::wstring get_log_directory();
int32_t get_log_max_index();  // older log files kept: always 1
// "<long_param_length=N>", N counting bytes (narrow) or UTF-16 units (wide).
std::string truncate_log_param(const std::string& text);
std::wstring truncate_log_param(const std::wstring& text);

// Logs "Entering function %s" when made and "Leaving function %s" when destroyed,
// at level 1 under "BFREMOTE". The name is a literal with static lifetime.
class ScopeTrace {
public:
    explicit ScopeTrace(const char* functionName);
    ~ScopeTrace();
    ScopeTrace(const ScopeTrace&) = delete;
    ScopeTrace& operator=(const ScopeTrace&) = delete;

private:
    const char* m_functionName;
};
