// Process, thread, time and memory calls.
#pragma once

#include "platform/types.h"

extern "C" {

HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
void Sleep(DWORD dwMilliseconds);

DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);

// Local and COM task memory: both are the C heap here.
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Another process, for queries. PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION is needed for the queries, PROCESS_VM_READ
// too for the module's file name. A process that does not exist fails with
// ERROR_INVALID_PARAMETER; the current process's id opens this process.
#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The path of the process's executable (hModule null: its main module), cut to
// nSize - 1 characters and a NUL as Windows does; returns the characters
// copied. 0 with ERROR_ACCESS_DENIED without the rights above or when the
// system does not show that process's executable, ERROR_INVALID_HANDLE for a
// handle that is no process, ERROR_PARTIAL_COPY once the process has ended.
DWORD K32GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

}  // extern "C"
