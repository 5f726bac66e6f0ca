// Structured exceptions over POSIX signals: RaiseException, the process's
// unhandled-exception filter, the processor context of a fault, and the
// debugger's thread-name exception.
//
// Faults map onto exception codes:
//   SIGSEGV             EXCEPTION_ACCESS_VIOLATION (0xC0000005), with the read/write
//                       flag and the faulting address as the two parameters
//   SIGBUS  BUS_ADRALN  EXCEPTION_DATATYPE_MISALIGNMENT (0x80000002)
//   SIGBUS  otherwise   EXCEPTION_IN_PAGE_ERROR (0xC0000006)
//   SIGILL  ILL_PRVOPC  EXCEPTION_PRIV_INSTRUCTION (0xC0000096)
//   SIGILL  otherwise   EXCEPTION_ILLEGAL_INSTRUCTION (0xC000001D)
//   SIGFPE  FPE_INTDIV  EXCEPTION_INT_DIVIDE_BY_ZERO (0xC0000094)
//   SIGFPE  FPE_INTOVF  EXCEPTION_INT_OVERFLOW (0xC0000095)
//   SIGFPE  FPE_FLTDIV  EXCEPTION_FLT_DIVIDE_BY_ZERO (0xC000008E), FLTOVF 0xC0000091,
//           FLTUND 0xC0000093, FLTRES 0xC000008F, FLTINV 0xC0000090, FLTSUB 0xC000008C
// The exception address is the faulting context's instruction pointer. A fault
// whose instruction pointer lies in no loaded module (code generated at run time,
// such as a managed runtime's, which handles its own faults), or in a managed
// runtime's precompiled image ("*.dll.so", "*.exe.so"), goes straight to the
// signal handler that was installed before, without the filter.
#pragma once

#include <string>

#include "platform/types.h"

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_NONCONTINUABLE 0x1

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu

// The exception a debugger reads a thread's name from.
#define MS_VC_EXCEPTION 0x406D1388u

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The x64 processor context: the integer registers the module reads.
typedef struct _CONTEXT {
    DWORD ContextFlags;
    DWORD MxCsr;
    WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
    DWORD EFlags;
    DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
    DWORD64 Rip;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* ExceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

extern "C" {

// Installs the filter (null removes it) and returns the one before. The first
// filter installs the signal handlers, keeping the ones in place before; null
// puts those back.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);

// MS_VC_EXCEPTION with the thread-name record names the thread (as a debugger
// would take it) and returns, as the caller's handler dismisses it. Any other
// code goes to the unhandled-exception filter: EXCEPTION_CONTINUE_EXECUTION
// returns, anything else ends the process with the exception code.
void RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                    const ULONG_PTR* lpArguments);

// Ends the current process with the exit code at once (no exit handlers run).
// Another process's handle fails with ERROR_INVALID_HANDLE.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

}  // extern "C"

namespace bfp {

// The full name the calling thread (or the thread with this id) was given
// through the thread-name exception; empty when it has none. The kernel keeps
// the first 15 bytes only.
std::string threadName();
std::string threadName(DWORD threadId);

// Gives the calling thread an alternate signal stack when it has none, so a
// stack overflow can still be reported. The stack is freed when the thread ends.
void ensureAlternateSignalStack();

// A watchdog that bounds a crash handler: arm it as the handler starts (safe in
// a signal handler); if it is not disarmed within the time, the process ends
// with the exit code. prepareCrashWatchdog starts its thread beforehand.
void prepareCrashWatchdog();
void armCrashWatchdog(DWORD milliseconds, UINT exitCode);
void disarmCrashWatchdog();
// The exception the armed watchdog guards (safe in a signal handler): when it
// ends the process it writes the code and address to standard error.
void setCrashWatchdogException(DWORD code, const void* address);

}  // namespace bfp
