#include "core/common/LoggerFactory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "core/common/DebuggerSink.h"
#include "core/common/LogSettings.h"
#include "core/common/Logging.h"
#include "platform/windows.h"

namespace brackenfold {
namespace logging {

const char* const kLinePattern = "[%d/%m/%C %H:%M:%S.%e | tid:%t | %n | %l]: %v";

namespace {

constexpr const char* kBannerLogger = "logger";
constexpr DWORD kExpandBufferChars = 2048;
constexpr DWORD kModulePathChars = 2048;

// The loggers by tag and the sinks they all share. Made once and never
// destroyed: a thread still running at exit (a detached worker in its last log
// line) may use them while exit destroys the other statics. Logging stops
// after the shut-down at exit; the flag and what it guards are only read or
// changed under the lock.
struct Loggers {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<spdlog::logger>> byTag;
    std::vector<spdlog::sink_ptr> sinks;  // made and changed under the settings' creation lock
    bool closed = false;                  // the shut-down at exit has run
};

Loggers& loggers()
{
    static Loggers* const all = new Loggers;
    return *all;
}

void registerLogger(const std::shared_ptr<spdlog::logger>& logger)
{
    Loggers& all = loggers();
    std::lock_guard<std::mutex> guard(all.lock);
    all.byTag[logger->name()] = logger;
}

std::wstring folderFromCommandLine()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return std::wstring();
    std::wstring folder;
    for (int i = 1; i + 1 < argc; ++i) {
        const wchar_t* arg = argv[i];
        bool isSwitch = (arg[0] == L'-' || arg[0] == L'/') && (arg[1] == L'L' || arg[1] == L'l') && arg[2] == L'\0';
        if (!isSwitch) continue;
        wchar_t expanded[kExpandBufferChars] = {};
        ExpandEnvironmentStringsW(argv[i + 1], expanded, kExpandBufferChars);
        expanded[kExpandBufferChars - 1] = L'\0';
        folder = bfp::toNativePathW(expanded);
        break;
    }
    LocalFree(argv);
    return folder;
}

std::wstring folderFromKnownFolder(int32_t level)
{
    PWSTR known = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known);
    std::wstring base = (SUCCEEDED(hr) && known) ? std::wstring(known) : std::wstring();
    CoTaskMemFree(known);
    if (base.empty()) return std::wstring();

    WCHAR family[PACKAGE_FAMILY_NAME_MAX_LENGTH] = {};
    UINT32 length = PACKAGE_FAMILY_NAME_MAX_LENGTH;
    if (GetPackageFamilyName(GetCurrentProcess(), &length, family) == ERROR_SUCCESS && family[0] != L'\0')
        return base + L"/Packages/" + family + L"/LocalCache";
    if (level == 0 || level == 1) return std::wstring();
    return base + L"/Quarn/QuarnCorvel";
}

std::wstring tempFolder()
{
    DWORD needed = GetTempPathW(0, nullptr);
    if (needed == 0) return std::wstring();
    std::wstring buffer(needed, L'\0');
    DWORD length = GetTempPathW(needed, buffer.data());
    if (length == 0 || length >= needed) return std::wstring();
    buffer.resize(length);
    return buffer;
}

std::wstring moduleStem(const std::wstring& modulePath)
{
    boost::filesystem::path path(bfp::toNativePath(modulePath));
    return bfp::utf8ToWide(path.stem().string());
}

// A logger over the shared sinks, its level and flush level at the stored level.
std::shared_ptr<spdlog::logger> makeLogger(const std::string& name, const std::vector<spdlog::sink_ptr>& sinks,
                                           spdlog::level::level_enum level)
{
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->flush_on(level);
    logger->set_level(level);
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(kLinePattern, spdlog::pattern_time_type::local, "\r\n"));
    return logger;
}

// The stop banner, then no logger is registered any more; at exit, none is
// made again either.
void shutdown(bool forGood)
{
    if (findLogger(kBannerLogger))
        bfremote_log_fmt(LOG_LEVEL_CRITICAL, kBannerLogger, "STOPPING INSTANCE pid=%06d", static_cast<int>(GetCurrentProcessId()));
    Loggers& all = loggers();
    std::lock_guard<std::mutex> guard(all.lock);
    all.byTag.clear();
    if (forGood) all.closed = true;
}

void shutdownAtExit() { shutdown(true); }

void registerShutdownOnce()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    std::atexit(shutdownAtExit);
}

}  // namespace

std::shared_ptr<spdlog::logger> findLogger(const char* tag)
{
    Loggers& all = loggers();
    std::lock_guard<std::mutex> guard(all.lock);
    if (all.closed) return nullptr;
    auto found = all.byTag.find(tag);
    return found == all.byTag.end() ? nullptr : found->second;
}

std::wstring resolveLogDirectory()
{
    LogSettings& s = logSettings();
    std::wstring folder = folderFromCommandLine();
    if (folder.empty()) {
        std::lock_guard<std::recursive_mutex> guard(s.creationLock);
        folder = bfp::toNativePathW(s.hostFolder);
    }
    if (folder.empty()) folder = folderFromKnownFolder(s.level.load());
    if (folder.empty()) folder = tempFolder();
    // Never the root or the working folder.
    if (folder.empty()) return folder;
    SHCreateDirectory(nullptr, folder.c_str());
    if (folder.back() != L'/') folder.push_back(L'/');
    return folder;
}

std::wstring composeLogFileName(const std::string& prefix, const std::wstring& modulePath, const std::string& suffix)
{
    return bfp::utf8ToWide(prefix) + L"bfremote." + moduleStem(modulePath) + bfp::utf8ToWide(suffix);
}

std::wstring buildLogFileName()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&buildLogFileName), &self);
    WCHAR path[kModulePathChars] = {};
    GetModuleFileNameW(self, path, kModulePathChars);
    path[kModulePathChars - 1] = L'\0';
    LogSettings& s = logSettings();
    std::lock_guard<std::recursive_mutex> guard(s.creationLock);
    return composeLogFileName(s.namePrefix, path, s.nameSuffix);
}

std::shared_ptr<spdlog::logger> createLogger(const std::string& tag)
{
    LogSettings& s = logSettings();
    try {
        std::lock_guard<std::recursive_mutex> guard(s.creationLock);
        {
            Loggers& all = loggers();
            std::lock_guard<std::mutex> closedGuard(all.lock);
            if (all.closed) return nullptr;
        }

        s.resolvedFolder = resolveLogDirectory();
        if (s.logName.empty()) s.logName = buildLogFileName() + L".log";
        const std::wstring path = s.resolvedFolder.empty() ? std::wstring() : s.resolvedFolder + s.logName;

        // Another thread may have made it while this one waited for the lock.
        if (auto existing = findLogger(tag.c_str())) return existing;

        Loggers& list = loggers();
        if (list.sinks.empty()) {
            list.sinks.push_back(std::make_shared<DebuggerSinkMt>());
            if (!s.fileDisabled.load()) {
                // No folder at all counts as a file that cannot be opened.
                if (path.empty()) return nullptr;
                try {
                    list.sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                        bfp::toNativePath(path), kMaxLogFileSize, kOlderLogFiles, false));
                } catch (const spdlog::spdlog_ex&) {
                    return nullptr;
                }
            }
        }

        const auto level = static_cast<spdlog::level::level_enum>(s.level.load());
        auto logger = makeLogger(tag, list.sinks, level);
        if (s.firstLogger) {
            // The banner is the first line of the process: it is written, and
            // "logger" registered, before any other thread can find a logger.
            s.firstLogger = false;
            registerShutdownOnce();
            auto bannerLogger = tag == kBannerLogger ? logger : makeLogger(kBannerLogger, list.sinks, level);
            char banner[64];
            std::snprintf(banner, sizeof banner, "STARTING INSTANCE pid=%06d, level = %d",
                          static_cast<int>(GetCurrentProcessId()), static_cast<int>(level));
            bannerLogger->log(spdlog::level::critical, spdlog::string_view_t(banner));
            if (bannerLogger != logger) registerLogger(bannerLogger);
        }
        registerLogger(logger);
        return logger;
    } catch (...) {
        return nullptr;
    }
}

void logShutdown() { shutdown(false); }

void resetForTesting()
{
    LogSettings& s = logSettings();
    std::lock_guard<std::recursive_mutex> guard(s.creationLock);
    // spdlog's registry as a fresh process has it: its stdout logger under the empty name.
    {
        Loggers& all = loggers();
        std::lock_guard<std::mutex> loggersGuard(all.lock);
        all.byTag.clear();
        all.closed = false;
    }
    loggers().sinks.clear();
    s.level.store(6);
    s.privateEnabled.store(false);
    s.fileDisabled.store(false);
    s.hostFolder.clear();
    s.logName.clear();
    s.namePrefix.clear();
    s.nameSuffix.clear();
    s.header.clear();
    s.resolvedFolder.clear();
    s.firstLogger = true;
}

}  // namespace logging
}  // namespace brackenfold
