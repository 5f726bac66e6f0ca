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
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(m);
    bfp::waitUntil(never, lock, bfp::deadlineAfterMillis(dwMilliseconds), [] { return false; });
}

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(bfp::steadyNowNanos() / 1000000); }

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
[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset([] { bfsim_local_alloc_fail(-1); }), true);
}  // namespace

extern "C" void bfsim_local_alloc_fail(int successes) { g_localAllocFailAfter.store(successes < 0 ? -1 : successes); }

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    int left = g_localAllocFailAfter.load();
    while (left >= 0) {
        if (g_localAllocFailAfter.compare_exchange_weak(left, left - 1)) {
            if (left == 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            break;
        }
    }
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
    bfp::noteTaskMemFree(pv);
    std::free(pv);
}
