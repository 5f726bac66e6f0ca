// The log entries and the settings: each call finds (or creates) the logger of
// its tag, lets the logger's level follow the stored level, formats into a stack
// buffer and hands the text to spdlog.
#include "core/common/Logging.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <spdlog/logger.h>

#include "core/common/LogSettings.h"
#include "core/common/LogTag.h"
#include "core/common/LoggerFactory.h"
#include "platform/windows.h"

using brackenfold::logging::LogSettings;
using brackenfold::logging::logSettings;
using brackenfold::kCommonTag;
using brackenfold::LOG_LEVEL_CRITICAL;
using brackenfold::LOG_LEVEL_DEBUG;

namespace {

constexpr int32_t kLevelOff = 6;
constexpr size_t kFormatBufferSize = 2048;
constexpr size_t kFixedLevelBufferSize = 4096;
constexpr size_t kPrivateNameSize = 100;
constexpr const char* kSettingsLogger = "logger";

// The logger of a tag, its level and flush level set to the stored level; null
// when none can be made.
std::shared_ptr<spdlog::logger> loggerFor(const char* tag)
{
    auto logger = brackenfold::logging::findLogger(tag);
    if (!logger) {
        logger = brackenfold::logging::createLogger(tag);
        if (!logger) return nullptr;
    }
    const auto stored = static_cast<spdlog::level::level_enum>(logSettings().level.load(std::memory_order_relaxed));
    if (logger->level() != stored) {
        logger->flush_on(stored);
        logger->set_level(stored);
    }
    return logger;
}

void write(spdlog::logger& logger, int32_t level, spdlog::string_view_t text)
{
    logger.log(static_cast<spdlog::level::level_enum>(level), text);
    // spdlog does not flush lines at level off by itself.
    if (level == kLevelOff) logger.flush();
}

// Levels above off have no name in spdlog's table; such messages are dropped.
bool knownLevel(int32_t level) { return level <= kLevelOff; }

void logPlain(int32_t level, const char* tag, const char* message) noexcept
{
    if (!knownLevel(level)) return;
    try {
        auto logger = loggerFor(tag ? tag : "");
        if (!logger || level < static_cast<int32_t>(logger->level())) return;
        write(*logger, level, message ? message : "");
    } catch (...) {
    }
}

void logFormatted(int32_t level, const char* tag, const char* format, va_list args) noexcept
{
    if (!knownLevel(level)) return;
    try {
        auto logger = loggerFor(tag ? tag : "");
        if (!logger || level < static_cast<int32_t>(logger->level())) return;
        char buffer[kFormatBufferSize];
        buffer[0] = '\0';
        // Text that does not fit is cut to the buffer size less one. A format the
        // C library refuses (a wide argument it cannot encode) is written as it stands.
        if (format && std::vsnprintf(buffer, sizeof buffer, format, args) < 0)
            std::snprintf(buffer, sizeof buffer, "%s", format);
        write(*logger, level, spdlog::string_view_t(buffer, std::strlen(buffer)));
    } catch (...) {
    }
}

// "ALL__" followed by the tag, at most 99 characters.
void privateLoggerName(char (&name)[kPrivateNameSize], const char* tag)
{
    std::snprintf(name, sizeof name, "ALL__%s", tag ? tag : "");
}

void logFixedLevel(int32_t level, const char* format, va_list args)
{
    char buffer[kFixedLevelBufferSize];
    buffer[0] = '\0';
    // Nothing to format when the line will not be written; the call below still
    // brings the logger into being.
    if (format && knownLevel(level) && level >= logSettings().level.load(std::memory_order_relaxed)) {
        if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) std::snprintf(buffer, sizeof buffer, "%s", format);
    }
    bfremote_log_fmt(level, kCommonTag, "%.*s", static_cast<int>(kFixedLevelBufferSize), buffer);
}

}  // namespace

void bfremote_vlog(int32_t level, const char* tag, const char* format, va_list args)
{
    logFormatted(level, tag, format, args);
}

void bfremote_log(int32_t level, const char* tag, const char* message) { logPlain(level, tag, message); }

void bfremote_log_fmt(int32_t level, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logFormatted(level, tag, format, args);
    va_end(args);
}

void bfremote_log_private(int32_t level, const char* tag, const char* message)
{
    char name[kPrivateNameSize];
    privateLoggerName(name, tag);
    logPlain(level, name, logSettings().privateEnabled.load() ? message : "[redacted]");
}

void bfremote_log_private_fmt(int32_t level, const char* tag, const char* format, ...)
{
    char name[kPrivateNameSize];
    privateLoggerName(name, tag);
    const char* used = format;
    if (!logSettings().privateEnabled.load()) {
        // Keep the leading function name; the other arguments stay unused.
        used = (format && std::strncmp(format, "%s()", 4) == 0) ? "%s() [redacted]" : "[redacted]";
    }
    va_list args;
    va_start(args, format);
    logFormatted(level, name, used, args);
    va_end(args);
}

#define BF_FIXED_LEVEL_ENTRY(name, level)   \
    void name(const char* format, ...)      \
    {                                       \
        va_list args;                       \
        va_start(args, format);             \
        logFixedLevel(level, format, args); \
        va_end(args);                       \
    }
BF_FIXED_LEVEL_ENTRY(bfremote_log_trace, 0)
BF_FIXED_LEVEL_ENTRY(bfremote_log_debug, 1)
BF_FIXED_LEVEL_ENTRY(bfremote_log_info, 2)
BF_FIXED_LEVEL_ENTRY(bfremote_log_warning, 3)
BF_FIXED_LEVEL_ENTRY(bfremote_log_error, 4)
#undef BF_FIXED_LEVEL_ENTRY

void set_log_level(int32_t level)
{
    const int32_t stored = static_cast<uint32_t>(level) <= 5u ? level : kLevelOff;
    const int32_t previous = logSettings().level.exchange(stored);
    if (previous == stored) return;
    // Written only while the new level lets level 5 through.
    if (brackenfold::logging::findLogger(kSettingsLogger))
        bfremote_log_fmt(LOG_LEVEL_CRITICAL, kSettingsLogger, "Changing log level from %d to %d", previous, level);
}

int32_t get_log_level() { return logSettings().level.load(); }

void set_log_enable_private(bool enabled)
{
    LogSettings& s = logSettings();
    const bool previous = s.privateEnabled.load();
    if (previous == enabled) return;
    if (brackenfold::logging::findLogger(kSettingsLogger))
        bfremote_log_fmt(LOG_LEVEL_CRITICAL, kSettingsLogger, "Changing log private from %d to %d", previous ? 1 : 0,
                         enabled ? 1 : 0);
    s.privateEnabled.store(enabled);
}

bool get_log_enable_private() { return logSettings().privateEnabled.load(); }

void set_disable_file_log(bool disabled) { logSettings().fileDisabled.store(disabled); }

namespace {
template <class T>
void storeText(T LogSettings::*field, const T& value)
{
    LogSettings& s = logSettings();
    std::lock_guard<std::recursive_mutex> guard(s.creationLock);
    s.*field = value;
}

template <class T>
T loadText(T LogSettings::*field)
{
    LogSettings& s = logSettings();
    std::lock_guard<std::recursive_mutex> guard(s.creationLock);
    return s.*field;
}
}  // namespace

void set_log_folder(const std::wstring& folder) { storeText(&LogSettings::hostFolder, folder); }
void set_log_directory(const std::wstring&) {}
void set_log_header(const std::string& header) { storeText(&LogSettings::header, header); }
void set_log_name(const std::wstring& name) { storeText(&LogSettings::logName, name); }
std::wstring get_log_name() { return loadText(&LogSettings::logName); }
void set_log_name_prefix(const std::string& prefix) { storeText(&LogSettings::namePrefix, prefix); }
void set_log_name_suffix(const std::string& suffix) { storeText(&LogSettings::nameSuffix, suffix); }
std::wstring get_log_directory() { return loadText(&LogSettings::resolvedFolder); }
int32_t get_log_max_index() { return static_cast<int32_t>(brackenfold::logging::kOlderLogFiles); }

std::string truncate_log_param(const std::string& text)
{
    return "<long_param_length=" + std::to_string(text.size()) + ">";
}

std::wstring truncate_log_param(const std::wstring& text)
{
    // Counted in UTF-16 units, as the host counts them.
    return L"<long_param_length=" + std::to_wstring(bfp::wideToUtf16(text).size()) + L">";
}

ScopeTrace::ScopeTrace(const char* functionName) : m_functionName(functionName)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "Entering function %s", m_functionName);
}

ScopeTrace::~ScopeTrace() { bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "Leaving function %s", m_functionName); }
