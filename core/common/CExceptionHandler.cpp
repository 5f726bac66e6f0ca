#include "core/common/CExceptionHandler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include <boost/exception/diagnostic_information.hpp>

#include "core/common/LogTag.h"
#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"

namespace {

using brackenfold::kCommonTag;
using brackenfold::LOG_LEVEL_DEBUG;
using brackenfold::LOG_LEVEL_ERROR;
using brackenfold::LOG_LEVEL_WARNING;

const wchar_t* const kGeneral = L"general";
// Room for a record with a long stack trace, made once per record.
const size_t kRecordReserve = 64 * 1024;
// The longest record read back, in characters.
const size_t kLargestRecord = 1024 * 1024;

// The instance that holds the hooks (the top of the stack of installed ones).
std::atomic<CExceptionHandler*> g_installed{nullptr};
std::mutex& installLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
std::mutex& readBackLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::atomic<DWORD> g_handlingThread{0};
std::atomic<DWORD> g_watchdogMillis{10000};

// One failure at a time: another thread that fails meanwhile waits here. A
// failure on the thread already handling one is not recorded again.
class CrashGate {
public:
    CrashGate()
    {
        DWORD self = GetCurrentThreadId();
        for (;;) {
            DWORD expected = 0;
            if (g_handlingThread.compare_exchange_strong(expected, self)) break;
            if (expected == self) {
                m_reentered = true;
                return;
            }
            Sleep(1);
        }
        bfp::armCrashWatchdog(g_watchdogMillis.load(), 1);
    }
    ~CrashGate()
    {
        if (m_reentered) return;
        bfp::disarmCrashWatchdog();
        g_handlingThread = 0;
    }
    CrashGate(const CrashGate&) = delete;
    CrashGate& operator=(const CrashGate&) = delete;
    bool reentered() const { return m_reentered; }

private:
    bool m_reentered = false;
};

// Numbers as the record writes them: base 16 starts with "0x"; zero fill pads
// to the width (8 for 32 bits, 16 for 64 bits and pointers, whose digits are
// upper-case and always sixteen long).
std::wstring NumberToWString(uint64_t value, int base, bool zeroFill, int width, bool upper)
{
    wchar_t digits[32];
    const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    int n = 0;
    do {
        digits[n++] = set[value % static_cast<unsigned>(base)];
        value /= static_cast<unsigned>(base);
    } while (value != 0);
    std::wstring text = base == 16 ? L"0x" : L"";
    if (zeroFill)
        for (int i = n; i < width; ++i) text.push_back(L'0');
    while (n > 0) text.push_back(digits[--n]);
    return text;
}
std::wstring NumberToWString(uint32_t value, int base, bool zeroFill)
{
    return NumberToWString(value, base, zeroFill, 8, false);
}
std::wstring NumberToWString(uint64_t value, int base, bool zeroFill)
{
    return NumberToWString(value, base, zeroFill, 16, false);
}
std::wstring NumberToWString(const void* value, int base, bool)
{
    return NumberToWString(reinterpret_cast<uintptr_t>(value), base, true, 16, true);
}

std::wstring decimal(uint64_t value) { return NumberToWString(value, 10, false); }

// Text from outside (the command line, symbol and file names) must not add keys
// or sections to the record file.
std::wstring profileSafe(std::wstring text)
{
    for (auto& c : text)
        if (c == L'\r' || c == L'\n' || c == L'\0') c = L' ';
    return text;
}

std::string utf8(const std::wstring& text) { return bfp::wideToUtf8(text); }
std::string utf8(const wchar_t* text) { return text ? bfp::wideToUtf8(text) : std::string(); }

std::wstring hexDigits(uint64_t value, bool upper)
{
    wchar_t buffer[32];
    std::swprintf(buffer, 32, upper ? L"%llX" : L"%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// "%s! %s - 0x%0p, module offset(base): 0x%x(0x%0llx)[, %s:%d]", or the
// shorter forms when less is known; at most 1,023 characters.
std::wstring describeAddress(DWORD64 address)
{
    HANDLE process = GetCurrentProcess();
    IMAGEHLP_MODULEW64 module{};
    module.SizeOfStruct = sizeof module;
    bool hasModule = SymGetModuleInfoW64(process, address, &module) != FALSE;

    std::vector<DWORD64> storage((sizeof(SYMBOL_INFOW) + 2047 * sizeof(WCHAR)) / sizeof(DWORD64) + 1);
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage.data());
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = 2048;
    DWORD64 displacement = 0;
    bool hasSymbol = SymFromAddrW(process, address, &displacement, symbol) != FALSE;

    IMAGEHLP_LINEW64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD lineDisplacement = 0;
    bool hasLine = SymGetLineFromAddrW64(process, address, &lineDisplacement, &line) != FALSE;

    std::wstring where = NumberToWString(reinterpret_cast<const void*>(address), 16, true);
    std::wstring text;
    if (!hasModule) {
        text = L"???" L"! ???" L" - " + where;  // split: "??!" would read as a trigraph
    } else {
        std::wstring offset = hexDigits(static_cast<uint32_t>(address - module.BaseOfImage), false);
        std::wstring moduleText = L", module offset(base): 0x" + offset + L"(0x" + hexDigits(module.BaseOfImage, false) + L")";
        std::wstring image = profileSafe(module.ImageName);
        std::wstring name = hasSymbol ? profileSafe(symbol->Name) : std::wstring(L"???");
        text = image + L"! " + name + L" - " + where + moduleText;
        if (hasSymbol && hasLine && line.FileName)
            text += L", " + profileSafe(line.FileName) + L":" + std::to_wstring(line.LineNumber);
    }
    if (text.size() > 1023) text.resize(1023);
    return text;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void writeThroughNull()
{
    volatile int* volatile target = nullptr;
    *target = 0;
}

}  // namespace

namespace brackenfold {

void terminateHandler()
{
    ScopeTrace trace("brackenfold::terminateHandler");
    static std::atomic<bool> ran{false};
    if (!ran.exchange(true)) {
        std::string text;
        if (std::exception_ptr inFlight = std::current_exception()) {
            try {
                std::rethrow_exception(inFlight);
            } catch (...) {
                text = boost::current_exception_diagnostic_information(true);
            }
        }
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() ***CRITICAL*** Unhandled exception. %s",
                         "brackenfold::terminateHandler", text.c_str());
    }
    std::abort();
}

namespace crashtest {
void setWatchdogTimeout(DWORD milliseconds) { g_watchdogMillis = milliseconds; }
}  // namespace crashtest

}  // namespace brackenfold

CExceptionHandler::CExceptionHandler(bool, bool terminateProcess) : m_terminate(terminateProcess) {}

CExceptionHandler::~CExceptionHandler()
{
    UnsetHandler();
    if (m_mutex) CloseHandle(m_mutex);
}

bool CExceptionHandler::IsManagedOrThrownException(DWORD code)
{
    switch (code) {
    case 0xE0434352u:  // the managed runtime's exception
    case 0xE0434F4Du:
    case 0xE0434F4Eu:
    case 0xE0455858u:
    case 0xE06D7363u:  // a C++ exception thrown by the compiler's runtime
        return true;
    default:
        return false;
    }
}

void CExceptionHandler::BuildRecordPath()
{
    wchar_t temp[261];
    DWORD n = GetTempPathW(261, temp);
    if (n == 0 || n > 260) return;
    std::wstring folder(temp, n);
    if (folder.back() != L'/' && folder.back() != L'\\') folder.push_back(L'/');
    wchar_t executable[1024];
    DWORD m = GetModuleFileNameW(nullptr, executable, 1024);
    if (m == 0 || m >= 1024) return;
    wchar_t name[256];
    if (_wsplitpath_s(executable, nullptr, 0, nullptr, 0, name, 256, nullptr, 0) != 0) return;
    m_recordPath = folder + name + L".dmpini";
}

bool CExceptionHandler::SetHandler()
{
    static const char* const kName = "CExceptionHandler::SetHandler";
    BuildRecordPath();
    if (m_installed) return true;
    if (!m_mutex) {
        wchar_t name[48];
        std::swprintf(name, 48, L"Brackenfold:ExceptionHandler:Mutex:0x%x", static_cast<unsigned>(GetCurrentProcessId()));
        m_mutex = CreateMutexW(nullptr, FALSE, name);
        if (!m_mutex) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s: Cannot create mutex. Error = %d", kName,
                             static_cast<int>(GetLastError()));
            return false;
        }
    }
    DWORD wait = WaitForSingleObject(m_mutex, 0);
    if (wait == WAIT_TIMEOUT) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s: Another instance of the object already set the handler",
                         kName);
        return false;
    }
    if (wait == WAIT_FAILED) return false;

    // What a crash needs is made now: the symbol tables and the watchdog thread.
    if (SymInitialize(GetCurrentProcess(), nullptr, TRUE)) SymCleanup(GetCurrentProcess());
    bfp::prepareCrashWatchdog();

    std::lock_guard<std::mutex> guard(installLock());
    if (CExceptionHandler* below = g_installed.load()) {
        // The hooks are ours already; what was there before them stays what was saved first.
        m_below = below;
        m_savedFilter = below->m_savedFilter;
        m_savedTerminate = below->m_savedTerminate;
        m_savedUnexpected = below->m_savedUnexpected;
        m_savedNew = below->m_savedNew;
        m_savedPureCall = below->m_savedPureCall;
        m_savedInvalidParameter = below->m_savedInvalidParameter;
        g_installed = this;
    } else {
        g_installed = this;
        m_savedFilter = SetUnhandledExceptionFilter(&CExceptionHandler::_UnhandledExceptionFilter);
        m_savedTerminate = std::set_terminate(&CExceptionHandler::_TerminateHandler);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        m_savedUnexpected = std::set_unexpected(&CExceptionHandler::_UnexpectedHandler);
#pragma GCC diagnostic pop
        m_savedNew = std::set_new_handler(&CExceptionHandler::_NewHandler);
        m_savedPureCall = _set_purecall_handler(&CExceptionHandler::_PureCallHandler);
        m_savedInvalidParameter = _set_invalid_parameter_handler(&CExceptionHandler::_InvalidParameterHandler);
    }
    m_installed = true;
    return true;
}

void CExceptionHandler::UnsetHandler()
{
    if (!m_installed) return;
    {
        std::lock_guard<std::mutex> guard(installLock());
        if (g_installed.load() == this) {
            if (m_below) {
                g_installed = m_below;
            } else {
                _set_invalid_parameter_handler(m_savedInvalidParameter);
                m_savedInvalidParameter = nullptr;
                _set_purecall_handler(m_savedPureCall);
                m_savedPureCall = nullptr;
                std::set_new_handler(m_savedNew);
                m_savedNew = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                std::set_unexpected(m_savedUnexpected);
#pragma GCC diagnostic pop
                m_savedUnexpected = nullptr;
                std::set_terminate(m_savedTerminate);
                m_savedTerminate = nullptr;
                SetUnhandledExceptionFilter(m_savedFilter);
                m_savedFilter = nullptr;
                g_installed = nullptr;
            }
        } else {
            for (CExceptionHandler* above = g_installed.load(); above; above = above->m_below) {
                if (above->m_below == this) {
                    above->m_below = m_below;
                    break;
                }
            }
        }
        m_below = nullptr;
        m_installed = false;
    }
    ReleaseMutex(m_mutex);
}

LONG CExceptionHandler::recordFrom(const char* source, EXCEPTION_POINTERS* info)
{
    CExceptionHandler* handler = g_installed.load();
    if (!handler) return EXCEPTION_EXECUTE_HANDLER;
    try {
        return handler->UnhandledExceptionFilter(source, info);
    } catch (...) {
        return EXCEPTION_EXECUTE_HANDLER;
    }
}

LONG WINAPI CExceptionHandler::_UnhandledExceptionFilter(EXCEPTION_POINTERS* info)
{
    LPTOP_LEVEL_EXCEPTION_FILTER saved = nullptr;
    {
        CrashGate gate;
        if (gate.reentered()) return EXCEPTION_EXECUTE_HANDLER;
        CExceptionHandler* handler = g_installed.load();
        if (!handler) return EXCEPTION_EXECUTE_HANDLER;
        if (info && info->ExceptionRecord)
            bfp::setCrashWatchdogException(info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
        if (recordFrom("CExceptionHandler::_UnhandledExceptionFilter", info) != 0) return EXCEPTION_EXECUTE_HANDLER;
        saved = handler->m_savedFilter;
    }
    return saved ? saved(info) : EXCEPTION_EXECUTE_HANDLER;
}

void CExceptionHandler::_TerminateHandler()
{
    CrashGate gate;
    if (!gate.reentered()) recordFrom("CExceptionHandler::_TerminateHandler", nullptr);
}

void CExceptionHandler::_UnexpectedHandler()
{
    CrashGate gate;
    if (!gate.reentered()) recordFrom("CExceptionHandler::_UnexpectedHandler", nullptr);
}

void CExceptionHandler::_NewHandler()
{
    {
        CrashGate gate;
        if (!gate.reentered()) recordFrom("CExceptionHandler::_NewHandler", nullptr);
    }
    // Returning would make the allocator try again, and record again, without end.
    throw std::bad_alloc();
}

void CExceptionHandler::_PureCallHandler()
{
    CrashGate gate;
    if (!gate.reentered()) recordFrom("CExceptionHandler::_PureCallHandler", nullptr);
}

void CExceptionHandler::_InvalidParameterHandler(const wchar_t* expression, const wchar_t* function,
                                                 const wchar_t* file, unsigned int line, uintptr_t)
{
    static const char* const kName = "CExceptionHandler::_InvalidParameterHandler";
    CrashGate gate;
    if (gate.reentered() || !g_installed.load()) return;
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s: Expression: %s, Function: %s, file: %s, line %u, ", kName,
                     utf8(expression).c_str(), utf8(function).c_str(), utf8(file).c_str(), line);
    recordFrom(kName, nullptr);
}

LONG CExceptionHandler::UnhandledExceptionFilter(const char* source, EXCEPTION_POINTERS* info)
{
    static const char* const kName = "CExceptionHandler::UnhandledExceptionFilter";
    ScopeTrace trace(kName);

    // Buffers on the heap: the handler may run on a small alternate signal stack.
    std::vector<wchar_t> drive(2048), folder(2048);
    bool verified =
        _wsplitpath_s(m_recordPath.c_str(), drive.data(), 2048, folder.data(), 2048, nullptr, 0, nullptr, 0) == 0;
    if (verified) {
        int created = SHCreateDirectory(nullptr, (std::wstring(drive.data()) + folder.data()).c_str());
        verified = created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS;
    }
    if (!verified) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Cannot verify dump file path %s", kName,
                         utf8(m_recordPath).c_str());
    } else {
        std::wstring index = GetNextRecordIndex();
        // The index is claimed at once: a section left under it is replaced.
        WritePrivateProfileStringW(index.c_str(), nullptr, nullptr, m_recordPath.c_str());
        WritePrivateProfileStringW(kGeneral, L"last", index.c_str(), m_recordPath.c_str());
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "UnhandledExceptionFilter from %s - PROCESS CRASHED!", source ? source : "");
        // The keys are collected and written in one rewrite of the file: each
        // write of its own would read and parse the whole file again.
        m_record.clear();
        m_record.reserve(kRecordReserve);
        m_composing = true;
        WriteExceptionDetails(index, info);
        bool hasRecord = info && info->ExceptionRecord;
        WriteStackTrace(index, hasRecord ? reinterpret_cast<DWORD64>(info->ExceptionRecord->ExceptionAddress) : 0,
                        info ? info->ContextRecord : nullptr);
        m_composing = false;
        if (!m_record.empty()) {
            m_record.push_back(L'\0');
            WritePrivateProfileSectionW(index.c_str(), m_record.c_str(), m_recordPath.c_str());
        }
        m_record.clear();
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, m_recordPath.c_str());
    }
    _flushall();

    LONG answer = EXCEPTION_CONTINUE_SEARCH;
    if (m_terminate) {
        if (info && info->ExceptionRecord && IsManagedOrThrownException(info->ExceptionRecord->ExceptionCode)) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() CLR exception continue search for an exception handler",
                             kName);
        } else {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Terminating process", kName);
            answer = EXCEPTION_EXECUTE_HANDLER;
        }
    }
    return answer;
}

void CExceptionHandler::writeKey(const std::wstring& section, const wchar_t* key, const std::wstring& value)
{
    if (!m_composing) {
        WritePrivateProfileStringW(section.c_str(), key, value.c_str(), m_recordPath.c_str());
        return;
    }
    m_record.append(key);
    m_record.push_back(L'=');
    m_record.append(value);
    m_record.push_back(L'\0');
}

std::wstring CExceptionHandler::GetNextRecordIndex()
{
    const wchar_t* file = m_recordPath.c_str();
    UINT first = GetPrivateProfileIntW(kGeneral, L"first", 0, file);
    if (first == 0) {
        WritePrivateProfileStringW(kGeneral, L"first", L"1", file);
        first = 1;
    }
    UINT last = GetPrivateProfileIntW(kGeneral, L"last", 0, file);
    UINT max = GetPrivateProfileIntW(kGeneral, L"max", 0, file);
    if (max == 0 || max > 1000) {
        WritePrivateProfileStringW(kGeneral, L"max", L"100", file);
        max = 100;
    }
    // A hand-edited "first" beyond the records: the next record starts the range.
    if (static_cast<uint64_t>(first) > static_cast<uint64_t>(last) + 1) {
        first = last + 1;
        WritePrivateProfileStringW(kGeneral, L"first", decimal(first).c_str(), file);
    }
    if (last == 0) return L"1";
    // Keep max - 1 records, so the new one makes max.
    while (first <= last && last - first + 1 >= max) {
        WritePrivateProfileStringW(decimal(first).c_str(), nullptr, nullptr, file);
        ++first;
        WritePrivateProfileStringW(kGeneral, L"first", decimal(first).c_str(), file);
    }
    return decimal(static_cast<uint64_t>(last) + 1);
}

void CExceptionHandler::WriteExceptionDetails(const std::wstring& section, EXCEPTION_POINTERS* info)
{
    static const char* const kName = "CExceptionHandler::WriteExceptionDetails";
    auto write = [&](const wchar_t* key, const std::wstring& value) { writeKey(section, key, value); };

    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t time[64];
    std::swprintf(time, 64, L"%02d/%02d/%02d %02d:%02d:%02d.%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
    write(L"Time", time);
    ULONGLONG ticks = GetTickCount64();
    write(L"Ticks", decimal(ticks));
    write(L"AppTicks", decimal(ticks - brackenfold::moduleStartTicks()));

    std::wstring version = GetVersion();
    write(L"Version", version);
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "(EXCEPTION DETAILS!!!) %s: Version = %s", kName,
                     utf8(version).c_str());

    std::wstring commandLine = profileSafe(GetCommandLineW());
    write(L"CommandLine", commandLine);
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "(EXCEPTION DETAILS!!!) %s: Command line = %s", kName,
                     utf8(commandLine).c_str());

    DWORD pid = GetCurrentProcessId();
    write(L"ProcessId", decimal(pid));
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "(EXCEPTION DETAILS!!!) %s: Process ID = %d", kName,
                     static_cast<int>(pid));

    if (!info || !info->ExceptionRecord) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s: No exception pointers", kName);
        return;
    }
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    std::wstring code = NumberToWString(static_cast<uint32_t>(record.ExceptionCode), 16, true);
    std::wstring flags = NumberToWString(static_cast<uint32_t>(record.ExceptionFlags), 16, true);
    std::wstring address = NumberToWString(static_cast<const void*>(record.ExceptionAddress), 16, true);
    write(L"ExceptionCode", code);
    write(L"ExceptionFlags", flags);
    write(L"ExceptionAddress", address);
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "(EXCEPTION DETAILS!!!) %s: Exception code = %s", kName,
                     utf8(code).c_str());
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "(EXCEPTION DETAILS!!!) %s: Exception flags = %s", kName,
                     utf8(flags).c_str());
    bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "(EXCEPTION DETAILS!!!) %s: Exception address = %s", kName,
                     utf8(address).c_str());
}

void CExceptionHandler::WriteStackTrace(const std::wstring& section, DWORD64 address, CONTEXT* context)
{
    static const char* const kName = "CExceptionHandler::WriteStackTrace";
    HANDLE process = GetCurrentProcess();
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES);
    SymInitialize(process, nullptr, TRUE);

    if (address == 0) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "(STACK TRACE!!!) %s: No crash address available", kName);
    } else {
        std::wstring described = describeAddress(address);
        writeKey(section, L"ExceptionAddressSymbolInfo", described);
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "(STACK TRACE!!!) %s: Address symbol info: %s", kName, utf8(described).c_str());
    }

    auto writeFrame = [&](int number, DWORD64 pc, const char* format) {
        wchar_t key[32];
        std::swprintf(key, 32, L"StackTrace%02i", number);
        std::wstring described = describeAddress(pc);
        writeKey(section, key, described);
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, format, kName, number, utf8(described).c_str());
    };

    if (!context) {
        PVOID frames[128];
        WORD n = RtlCaptureStackBackTrace(0, 128, frames, nullptr);
        for (WORD i = 0; i < n; ++i)
            writeFrame(n - 1 - i, reinterpret_cast<DWORD64>(frames[i]), "(STACK TRACE!!!) %s: %02i: %s");
    } else {
        CONTEXT walkContext = *context;
        STACKFRAME64 frame{};
        frame.AddrPC.Offset = context->Rip;
        frame.AddrPC.Mode = AddrModeFlat;
        frame.AddrFrame.Offset = context->Rbp;
        frame.AddrFrame.Mode = AddrModeFlat;
        frame.AddrStack.Offset = context->Rsp;
        frame.AddrStack.Mode = AddrModeFlat;
        for (int counter = 0;; ++counter) {
            if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, GetCurrentThread(), &frame, &walkContext, nullptr,
                             SymFunctionTableAccess64, SymGetModuleBase64, nullptr))
                break;
            if (frame.AddrPC.Offset != 0) writeFrame(counter, frame.AddrPC.Offset, "(CONTEXT STACK TRACE!!!) %s: %02i: %s");
            if (frame.AddrReturn.Offset == 0) break;
        }
    }
    SymCleanup(process);
}

void CExceptionHandler::TerminateCurrentProcess() { TerminateProcess(GetCurrentProcess(), 1); }

std::vector<std::wstring> CExceptionHandler::GetLatestCrashes()
{
    static const char* const kName = "CExceptionHandler::GetLatestCrashes";
    // Two calls at once would report the same records twice.
    std::lock_guard<std::mutex> guard(readBackLock());
    BuildRecordPath();
    std::vector<std::wstring> lines;
    const wchar_t* file = m_recordPath.c_str();
    UINT first = GetPrivateProfileIntW(kGeneral, L"first", 0, file);
    if (first == 0) return lines;
    uint64_t last = GetPrivateProfileIntW(kGeneral, L"last", 0, file);
    UINT nextSend = GetPrivateProfileIntW(kGeneral, L"nextSend", 0, file);
    // Never a record already trimmed.
    uint64_t start = std::max(nextSend, first);
    std::vector<wchar_t> buffer(32767);
    for (uint64_t index = start; index <= last; ++index) {
        std::wstring section = decimal(index);
        // Counted as reported before it is read: a record that cannot be read
        // (one that ends the process) is not met again by the next start.
        WritePrivateProfileStringW(kGeneral, L"nextSend", decimal(index + 1).c_str(), file);
        UINT code = GetPrivateProfileIntW(section.c_str(), L"ExceptionCode", 0, file);
        if (IsManagedOrThrownException(code)) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag,
                             "%s() CLR exception %d is ignored (index = %d). Should have already been sent", kName,
                             static_cast<int>(code), static_cast<int>(index));
            continue;
        }
        // A record longer than the buffer is read again with a larger one; past
        // the largest, the cut line at its end is left out.
        DWORD n = 0;
        bool cut = false;
        for (;;) {
            DWORD size = static_cast<DWORD>(buffer.size());
            SetLastError(ERROR_SUCCESS);
            n = GetPrivateProfileSectionW(section.c_str(), buffer.data(), size, file);
            cut = n == size - 2 && GetLastError() == ERROR_MORE_DATA;
            if (!cut || buffer.size() >= kLargestRecord) break;
            buffer.resize(std::min(buffer.size() * 2, kLargestRecord));
        }
        std::vector<std::wstring> items;
        for (DWORD pos = 0; pos < n;) {
            std::wstring item(buffer.data() + pos);
            if (item.empty()) break;
            pos += static_cast<DWORD>(item.size()) + 1;
            items.push_back(std::move(item));
        }
        if (cut) {
            if (!items.empty()) items.pop_back();
            bfremote_log_fmt(LOG_LEVEL_WARNING, kCommonTag, "%s() record %d is longer than %d characters; its last line is left out", kName,
                             static_cast<int>(index), static_cast<int>(buffer.size()));
        }
        for (auto& item : items) lines.push_back(std::move(item));
        lines.emplace_back();
    }
    // With records read, each has moved nextSend past itself already.
    if (start > last) WritePrivateProfileStringW(kGeneral, L"nextSend", decimal(start).c_str(), file);
    return lines;
}

std::wstring CExceptionHandler::GetVersion()
{
    std::vector<wchar_t> buffer(2048);
    wchar_t* path = buffer.data();
    DWORD n = GetModuleFileNameW(nullptr, path, 2048);
    if (n == 0 || n >= 2048) return std::wstring();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) {
        DWORD error = GetLastError();
        bool noBlock = error == ERROR_RESOURCE_TYPE_NOT_FOUND || error == ERROR_RESOURCE_DATA_NOT_FOUND;
        return noBlock ? std::wstring(L"0.0.0.0") : std::wstring();
    }
    std::vector<BYTE> data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return std::wstring();
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, handle, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return L"0.0.0.0";
    wchar_t text[32];
    std::swprintf(text, 32, L"%llu.%llu.%llu.%llu", static_cast<unsigned long long>(fixed->dwFileVersionMS >> 16),
                  static_cast<unsigned long long>(fixed->dwFileVersionMS & 0xFFFF),
                  static_cast<unsigned long long>(fixed->dwFileVersionLS >> 16),
                  static_cast<unsigned long long>(fixed->dwFileVersionLS & 0xFFFF));
    return text;
}

void CExceptionHandler::Crash()
{
    ScopeTrace trace("CExceptionHandler::Crash");
    writeThroughNull();
    std::abort();  // not reached: the write faults
}
