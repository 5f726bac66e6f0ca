/*
 * Provides Windows process, time and memory calls on Linux. Clocks and sleeps go through the
 * platform's clock seam, so a test can drive them, and memory comes from the C heap. Process
 * handles rest on /proc: OpenProcess stores a process id with its start time in the handle table,
 * and K32GetModuleFileNameExW compares that time again before it reads the link to the executable.
 * Failures that tests request and the count of opens are shared by the whole process and go back
 * to their start values through registered resets.
 */
#include "platform/process.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <atomic>

#include "platform/clock.h"
#include "platform/com.h"
#include "platform/control.h"
#include "platform/errors.h"
#include "platform/callfailures.h"
#include "platform/handles.h"
#include "platform/text.h"

#include <cstdio>
#include <string>
#include <vector>

// A fixed value that is not in the handle table, so K32GetModuleFileNameExW has to compare against
// it before any lookup.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

void Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // On the clock seam: in manual mode the sleep ends when the test advances past it.
    std::mutex m;
    // Nothing notifies this condition and the predicate stays false, so only the deadline ends the
    // wait.
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(m);
    bfp::waitUntil(never, lock, bfp::deadlineAfterMillis(dwMilliseconds), [] { return false; });
}

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(bfp::steadyNowNanos() / 1000000); }

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (!lpPerformanceCount) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpPerformanceCount->QuadPart = bfp::steadyNowNanos();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (!lpFrequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // One count is one nanosecond, because QueryPerformanceCounter returns the nanosecond clock
    // unscaled; the two must change together.
    lpFrequency->QuadPart = 1000000000LL;
    return TRUE;
}

namespace {
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kEpochDifference = 116444736000000000ULL;

timespec wallNow()
{
    const int64_t nanos = bfp::wallNowNanos();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nanos / 1000000000LL);
    ts.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    return ts;
}

void fillSystemTime(const timespec& ts, bool local, LPSYSTEMTIME st)
{
    time_t secs = ts.tv_sec;
    struct tm parts {};
    if (local)
        ::localtime_r(&secs, &parts);
    else
        ::gmtime_r(&secs, &parts);
    // struct tm counts years from 1900 and months from 0, SYSTEMTIME has the full year and months
    // from 1: 124 and 0 become 2024 and 1.
    st->wYear = static_cast<WORD>(parts.tm_year + 1900);
    st->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    st->wDay = static_cast<WORD>(parts.tm_mday);
    st->wHour = static_cast<WORD>(parts.tm_hour);
    st->wMinute = static_cast<WORD>(parts.tm_min);
    st->wSecond = static_cast<WORD>(parts.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}
}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME ft)
{
    const timespec ts = wallNow();
    // Converts to units of 100 ns: one second past 1970 adds 10000000, and 250 ns add 2, the rest
    // being dropped.
    ULONGLONG value = kEpochDifference + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ULL +
                      static_cast<ULONGLONG>(ts.tv_nsec / 100);
    ft->dwLowDateTime = static_cast<DWORD>(value);
    ft->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

void GetSystemTime(LPSYSTEMTIME st)
{
    const timespec ts = wallNow();
    fillSystemTime(ts, false, st);
}

void GetLocalTime(LPSYSTEMTIME st)
{
    const timespec ts = wallNow();
    fillSystemTime(ts, true, st);
}

namespace {
// LocalAlloc calls left to succeed before one fails; -1: none fails.
std::atomic<int> g_localAllocFailAfter{-1};
// Registers the reset during static initialization; the comma expression only supplies a value for
// the constant.
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset([] { bfsim_local_alloc_fail(-1); }), true);
}  // namespace

extern "C" void bfsim_local_alloc_fail(int successes) { g_localAllocFailAfter.store(successes < 0 ? -1 : successes); }

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    int left = g_localAllocFailAfter.load();
    // Takes one unit from the counter. A failed exchange reloads left, so two threads cannot take
    // the same unit. Set to 2, the counter goes to 1 and 0 for two successful calls; the third
    // call takes it to -1 and fails, and later calls succeed again.
    while (left >= 0) {
        if (g_localAllocFailAfter.compare_exchange_weak(left, left - 1)) {
            if (left == 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            break;
        }
    }
    // A request for 0 bytes becomes 1, so a null result always means failure.
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv)
{
    // Noted before the memory is freed, while no other allocation can have the same address.
    bfp::noteTaskMemFree(pv);
    std::free(pv);
}

namespace {

// The lock guards opens; the requested failures are reached without it.
struct ProcessState {
    std::mutex lock;
    bfp::CallFailures failures;
    int opens = 0;
};

ProcessState& processState()
{
    // Created on first use and never deleted, so it can be used during static initialization and
    // until the process ends.
    static ProcessState* s = new ProcessState;
    return *s;
}

void resetProcessState()
{
    ProcessState& s = processState();
    s.failures.clear();
    std::lock_guard<std::mutex> guard(s.lock);
    s.opens = 0;
}

const bool g_processResetRegistered = (bfsim::registerReset(resetProcessState), true);

class ProcessObject : public bfp::KernelObject {
public:
    ProcessObject(DWORD pid, DWORD access, uint64_t startTime) : pid(pid), access(access), startTime(startTime) {}
    const DWORD pid;
    const DWORD access;
    const uint64_t startTime;  // tells a reused id from the process that was opened
};

// The start time of a process (field 22 of /proc/<pid>/stat), 0 when it is gone.
uint64_t processStartTime(DWORD pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char buffer[1024];
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    // The command name, field 2, stands in parentheses and may itself hold spaces or brackets, so
    // counting starts after the last one. Each space then begins the next field, the first of them
    // field 3.
    const char* at = std::strrchr(buffer, ')');
    if (!at) return 0;
    int field = 2;
    for (const char* p = at + 1; *p; ++p) {
        if (*p == ' ') {
            ++field;
            if (field == 22) return std::strtoull(p + 1, nullptr, 10);
        }
    }
    return 0;
}

}  // namespace

extern "C" void bfsim_process_fail(const char* call, unsigned int error, int skip)
{
    processState().failures.set(call ? call : "", error, skip);
}

extern "C" int bfsim_process_open_count(void)
{
    ProcessState& s = processState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.opens;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId)
{
    ProcessState& s = processState();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Counted before the failure check, so the number includes opens that are refused.
        ++s.opens;
    }
    DWORD error = 0;
    if (s.failures.take("OpenProcess", &error)) {
        SetLastError(error);
        return nullptr;
    }
    // An id of 0 is not looked up and fails like a process that is gone.
    uint64_t start = dwProcessId == 0 ? 0 : processStartTime(dwProcessId);
    if (start == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = bfp::insertHandle(std::make_shared<ProcessObject>(dwProcessId, dwDesiredAccess, start));
    SetLastError(ERROR_SUCCESS);
    return h;
}

DWORD K32GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    DWORD error = 0;
    if (processState().failures.take("K32GetModuleFileNameExW", &error)) {
        SetLastError(error);
        return 0;
    }
    std::string exe;
    if (hProcess == GetCurrentProcess()) {
        exe = "/proc/self/exe";
    } else {
        auto process = bfp::lookupHandleAs<ProcessObject>(hProcess);
        if (!process) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // Either of the two query rights will do, but the right to read memory is needed as well.
        if (!(process->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) ||
            !(process->access & PROCESS_VM_READ)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        // Covers a process that has ended, which gives 0, and an id that now belongs to another
        // process. The stored time is never 0, since OpenProcess refuses that.
        if (processStartTime(process->pid) != process->startTime) {
            SetLastError(ERROR_PARTIAL_COPY);
            return 0;
        }
        exe = "/proc/" + std::to_string(process->pid) + "/exe";
    }
    if (hModule != nullptr || !lpFilename || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> target(4096 + 1);
    // readlink writes no terminator, so only the n bytes it reports are converted below.
    ssize_t n = ::readlink(exe.c_str(), target.data(), target.size() - 1);
    if (n <= 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::wstring path = bfp::utf8ToWide(std::string(target.data(), static_cast<size_t>(n)));
    // nSize includes the terminator: a path of 10 characters fits whole in 11, while a size of 10
    // gives its first 9 and returns 9.
    size_t copied = path.size() < nSize ? path.size() : nSize - 1;
    std::memcpy(lpFilename, path.data(), copied * sizeof(WCHAR));
    lpFilename[copied] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(copied);
}
