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
int32_t get_log_max_index();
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
