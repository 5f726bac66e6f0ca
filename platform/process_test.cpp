#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <thread>

#include "platform/windows.h"

namespace {

TEST(Process, IdsAreTheKernelsAndThreadIdsDiffer)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(mine, static_cast<DWORD>(::syscall(SYS_gettid)));
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = 0;
    DWORD otherProcess = 0;
    std::thread([&] {
        other = GetCurrentThreadId();
        otherProcess = GetCurrentProcessId();
    }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherProcess, GetCurrentProcessId());
}

TEST(Process, TickCountsAdvanceWithSleep)
{
    ULONGLONG start64 = GetTickCount64();
    DWORD start32 = GetTickCount();
    LARGE_INTEGER freq{}, c0{}, c1{};
    ASSERT_TRUE(QueryPerformanceFrequency(&freq));
    ASSERT_TRUE(QueryPerformanceCounter(&c0));
    Sleep(30);
    ASSERT_TRUE(QueryPerformanceCounter(&c1));
    ULONGLONG elapsed64 = GetTickCount64() - start64;
    DWORD elapsed32 = GetTickCount() - start32;
    EXPECT_GE(elapsed64, 29u);  // the tick count is truncated to milliseconds
    EXPECT_LT(elapsed64, 5000u);
    EXPECT_GE(elapsed32, 29u);
    EXPECT_LT(elapsed32, 5000u);
    EXPECT_GT(freq.QuadPart, 0);
    double seconds = static_cast<double>(c1.QuadPart - c0.QuadPart) / static_cast<double>(freq.QuadPart);
    EXPECT_GE(seconds, 0.030);
    EXPECT_LT(seconds, 5.0);
    // The 32-bit count is the low part of the 64-bit one.
    ULONGLONG wide = GetTickCount64();
    DWORD narrow = GetTickCount();
    EXPECT_LE(static_cast<DWORD>(narrow - static_cast<DWORD>(wide)), 1000u);
}

TEST(Process, SystemTimeIsWallClockSince1601)
{
    FILETIME ft{};
    time_t before = std::time(nullptr);
    GetSystemTimeAsFileTime(&ft);
    time_t after = std::time(nullptr);
    ULONGLONG value = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    long long unixSeconds = static_cast<long long>(value / 10000000ULL) - 11644473600LL;
    // time() reads a coarse clock that can trail the precise one by up to a tick
    // at a second boundary: allow one second on the early side.
    EXPECT_GE(unixSeconds + 1, static_cast<long long>(before));
    EXPECT_LE(unixSeconds, static_cast<long long>(after) + 1);

    SYSTEMTIME st{};
    GetSystemTime(&st);
    time_t now = std::time(nullptr);
    struct tm utc {};
    ::gmtime_r(&now, &utc);
    EXPECT_EQ(st.wYear, utc.tm_year + 1900);
    EXPECT_EQ(st.wMonth, utc.tm_mon + 1);
    EXPECT_GE(st.wDay, 1);
    EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(Process, LocalAllocZeroesOnRequest)
{
    auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(LocalFree(p), nullptr);
    void* q = CoTaskMemAlloc(0);
    EXPECT_NE(q, nullptr);
    CoTaskMemFree(q);
    CoTaskMemFree(nullptr);
}

}  // namespace
