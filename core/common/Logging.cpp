// Interim logging core: level gating and formatting to the debugger output.
// Replaced by the spdlog-backed implementation.
#include "core/common/Logging.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/windows.h"

namespace {
std::atomic<int32_t> g_level{6};
std::atomic<bool> g_private{false};

void writeLine(int32_t level, const char* tag, const char* text)
{
    if (level < g_level.load()) return;
    char line[2200];
    std::snprintf(line, sizeof line, "[%s | %d]: %s\r\n", tag ? tag : "", level, text ? text : "");
    OutputDebugStringA(line);
}
}  // namespace

void bfremote_vlog(int32_t level, const char* tag, const char* format, va_list args)
{
    if (level < g_level.load() || !format) return;
    char buffer[2048] = {0};
    std::vsnprintf(buffer, sizeof buffer, format, args);
    writeLine(level, tag, buffer);
}

void bfremote_log(int32_t level, const char* tag, const char* message) { writeLine(level, tag, message); }

void bfremote_log_fmt(int32_t level, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bfremote_vlog(level, tag, format, args);
    va_end(args);
}

void bfremote_log_private(int32_t level, const char* tag, const char* message)
{
    writeLine(level, tag, g_private ? message : "[redacted]");
}

void bfremote_log_private_fmt(int32_t level, const char* tag, const char* format, ...)
{
    if (!g_private) {
        writeLine(level, tag, "[redacted]");
        return;
    }
    va_list args;
    va_start(args, format);
    bfremote_vlog(level, tag, format, args);
    va_end(args);
}

#define BF_FIXED_LEVEL(name, lvl)                    \
    void name(const char* format, ...)               \
    {                                                \
        va_list args;                                \
        va_start(args, format);                      \
        bfremote_vlog(lvl, "BFREMOTE", format, args); \
        va_end(args);                                \
    }
BF_FIXED_LEVEL(bfremote_log_trace, 0)
BF_FIXED_LEVEL(bfremote_log_debug, 1)
BF_FIXED_LEVEL(bfremote_log_info, 2)
BF_FIXED_LEVEL(bfremote_log_warning, 3)
BF_FIXED_LEVEL(bfremote_log_error, 4)

void set_log_level(int32_t level) { g_level = (static_cast<uint32_t>(level) <= 5u) ? level : 6; }
int32_t get_log_level() { return g_level; }
void set_log_enable_private(bool enabled) { g_private = enabled; }
bool get_log_enable_private() { return g_private; }
void set_disable_file_log(bool) {}
void set_log_folder(const std::wstring&) {}
void set_log_directory(const std::wstring&) {}
void set_log_header(const std::string&) {}
void set_log_name(const std::wstring&) {}
std::wstring get_log_name() { return std::wstring(); }
void set_log_name_prefix(const std::string&) {}
void set_log_name_suffix(const std::string&) {}
std::wstring get_log_directory() { return std::wstring(); }
int32_t get_log_max_index() { return 1; }
std::string truncate_log_param(const std::string& text)
{
    return "<long_param_length=" + std::to_string(text.size()) + ">";
}
std::wstring truncate_log_param(const std::wstring& text)
{
    return L"<long_param_length=" + std::to_wstring(bfp::wideToUtf16(text).size()) + L">";
}

ScopeTrace::ScopeTrace(const char* functionName) : m_functionName(functionName)
{
    bfremote_log_fmt(1, "BFREMOTE", "Entering function %s", m_functionName);
}
ScopeTrace::~ScopeTrace() { bfremote_log_fmt(1, "BFREMOTE", "Leaving function %s", m_functionName); }
