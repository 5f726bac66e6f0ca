// The crash handler: once installed it holds the process's unhandled-exception
// filter and the runtime's failure hooks (terminate, unexpected, new, pure call,
// invalid parameter), and each failure leaves a record with a symbolised stack
// trace in "<executable>.dmpini" in the temporary folder, which a later run
// reads back with GetLatestCrashes.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace brackenfold {

// A terminate handler for std::set_terminate: logs the exception in flight once
// and aborts.
[[noreturn]] void terminateHandler();

namespace crashtest {
// How long the watchdog lets one failure's handling run before it ends the
// process (10 seconds unless a test shortens it).
void setWatchdogTimeout(DWORD milliseconds);
}  // namespace crashtest

}  // namespace brackenfold

class CExceptionHandler {
public:
    // The first flag has no effect; the second decides the filter's answer: set,
    // a native crash ends the process after its record and a managed or thrown
    // exception passes on; clear, every exception passes on after its record.
    explicit CExceptionHandler(bool unused = false, bool terminateProcess = true);
    CExceptionHandler(const CExceptionHandler&) = delete;
    CExceptionHandler& operator=(const CExceptionHandler&) = delete;
    virtual ~CExceptionHandler();

    // Writes one record; EXCEPTION_EXECUTE_HANDLER (1) ends the process,
    // EXCEPTION_CONTINUE_SEARCH (0) lets the filter installed before look at it.
    virtual LONG UnhandledExceptionFilter(const char* source, EXCEPTION_POINTERS* info);
    // The index of the record to write, in decimal; trims the oldest records.
    virtual std::wstring GetNextRecordIndex();
    virtual void WriteExceptionDetails(const std::wstring& section, EXCEPTION_POINTERS* info);
    virtual void WriteStackTrace(const std::wstring& section, DWORD64 address, CONTEXT* context);
    virtual void TerminateCurrentProcess();
    virtual void BuildRecordPath();

    // True when this instance holds the hooks afterwards. One thread's instances
    // hold them, as a stack: the last one installed writes the records.
    bool SetHandler();
    // Gives the hooks back (to the instance installed before this one, if any).
    void UnsetHandler();
    // The records not yet reported: each record's "key=value" lines followed by
    // an empty string. Managed or thrown exceptions are skipped.
    std::vector<std::wstring> GetLatestCrashes();

    static std::wstring GetVersion();
    [[noreturn]] static void Crash();
    static bool IsManagedOrThrownException(DWORD code);

private:
    static LONG WINAPI _UnhandledExceptionFilter(EXCEPTION_POINTERS* info);
    static void _TerminateHandler();
    static void _UnexpectedHandler();
    static void _NewHandler();
    static void _PureCallHandler();
    static void _InvalidParameterHandler(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                         unsigned int line, uintptr_t reserved);
    static LONG recordFrom(const char* source, EXCEPTION_POINTERS* info);
    // A key of the record: collected while the filter composes the record (it
    // is written in one piece), else written to the record file at once.
    void writeKey(const std::wstring& section, const wchar_t* key, const std::wstring& value);

    bool m_installed = false;
    std::wstring m_recordPath;
    bool m_terminate;
    HANDLE m_mutex = nullptr;
    LPTOP_LEVEL_EXCEPTION_FILTER m_savedFilter = nullptr;
    std::terminate_handler m_savedTerminate = nullptr;
    void (*m_savedUnexpected)() = nullptr;
    std::new_handler m_savedNew = nullptr;
    _purecall_handler m_savedPureCall = nullptr;
    _invalid_parameter_handler m_savedInvalidParameter = nullptr;
    CExceptionHandler* m_below = nullptr;  // the instance this one was installed over
    bool m_composing = false;
    std::wstring m_record;  // "key=value" items, each NUL-terminated
};
