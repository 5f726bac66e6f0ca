/*
 * Checks the process, thread, clock and memory calls against what the Linux kernel and the C
 * library report for the same things. The tests of queries on another process need a real second
 * process, so the program starts a copy of itself that runs the disabled child test. Parent and
 * child meet through a file: the child writes its id there, and the parent deletes the file to let
 * it go. The last test makes the queries fail on request, so it needs no second process.
 */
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
    // The thread is joined in the same statement, so both variables are written before they are
    // read below and need no lock.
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
    // Counts from an earlier start than c0 and to a later end than c1, so the sleep lies wholly
    // inside each measured span.
    ULONGLONG elapsed64 = GetTickCount64() - start64;
    DWORD elapsed32 = GetTickCount() - start32;
    EXPECT_GE(elapsed64, 29u);  // the tick count is truncated to milliseconds
    EXPECT_LT(elapsed64, 5000u);
    EXPECT_GE(elapsed32, 29u);
    EXPECT_LT(elapsed32, 5000u);
    EXPECT_GT(freq.QuadPart, 0);
    // Counter ticks divided by ticks per second: 60000 ticks at 2000000 a second would be 0.030.
    double seconds = static_cast<double>(c1.QuadPart - c0.QuadPart) / static_cast<double>(freq.QuadPart);
    EXPECT_GE(seconds, 0.030);
    EXPECT_LT(seconds, 5.0);
    // The 32-bit count is the low part of the 64-bit one.
    ULONGLONG wide = GetTickCount64();
    DWORD narrow = GetTickCount();
    // The unsigned difference stays right when the 32-bit count wraps between the two reads:
    // 0x00000005 less 0xFFFFFFF0 is 21.
    EXPECT_LE(static_cast<DWORD>(narrow - static_cast<DWORD>(wide)), 1000u);
}

TEST(Process, SystemTimeIsWallClockSince1601)
{
    FILETIME ft{};
    time_t before = std::time(nullptr);
    GetSystemTimeAsFileTime(&ft);
    time_t after = std::time(nullptr);
    // The two halves form one count of 100 ns units since 1601. Ten million of them make a second,
    // and 11644473600 seconds lie between 1601 and 1970, so 116444736000000000 gives Unix time 0.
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
    // tm_year counts from 1900 and tm_mon from 0, while SYSTEMTIME holds the full year and months
    // from 1.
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
    // A request for no bytes still has to give a pointer that can be freed.
    void* q = CoTaskMemAlloc(0);
    EXPECT_NE(q, nullptr);
    CoTaskMemFree(q);
    CoTaskMemFree(nullptr);
}

}  // namespace

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "platform/control.h"
#include "tests/support/ChildProcess.h"

// Run as a second process: says its id in a file and waits until the file is gone.
TEST(ProcessChild, DISABLED_Wait)
{
    const std::string file = std::getenv("BFTEST_PID_FILE");
    {
        // The stream is a temporary, closed at the end of the statement, so the id is on file
        // before the rename. The parent therefore never reads a half-written number under the
        // final name.
        std::ofstream(file + ".tmp") << GetCurrentProcessId();
    }
    std::rename((file + ".tmp").c_str(), file.c_str());
    while (::access(file.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(Process, AnotherProcessesImagePathIsCutAt260CharactersAsWindowsDoes)
{
    bftest::TempFolder folder;
    // A copy of this program under a path far longer than 260 characters.
    std::string dir = folder.path();
    // Each pass adds 61 characters and makes that one folder, because mkdir creates a single
    // level. Names of 60 characters stay below the usual limit of 255 for one name.
    while (dir.size() < 300) {
        dir += std::string(60, 'd') + "/";
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    }
    const std::string copy = dir + "peer";
    std::string self(4096, '\0');
    // readlink writes no NUL and returns the length, which cuts the string to the real path.
    self.resize(static_cast<size_t>(::readlink("/proc/self/exe", &self[0], self.size())));
    // A hard link costs no copying but cannot cross file systems; then the bytes are copied and
    // the file is made executable.
    if (::link(self.c_str(), copy.c_str()) != 0) {
        std::ifstream in(self, std::ios::binary);
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
        ::chmod(copy.c_str(), 0700);
    }
    const std::string pidFile = folder.path() + "pid";
    // runProgram is given its own thread because the child ends only after this test deletes the
    // file below.
    auto child = std::async(std::launch::async, [&] {
        return bftest::runProgram(copy, "ProcessChild.DISABLED_Wait", {"BFTEST_PID_FILE=" + pidFile}, 60);
    });
    DWORD pid = 0;
    // Polls for about 20 seconds or more. While the file is missing the read fails and pid stays
    // 0.
    for (int i = 0; i < 10000 && pid == 0; ++i) {
        std::ifstream in(pidFile);
        in >> pid;
        if (!pid) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(pid, 0u);

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(bfsim_process_open_count(), 1);
    wchar_t path[260];
    DWORD n = K32GetModuleFileNameExW(process, nullptr, path, 260);
    EXPECT_EQ(n, 259u);
    EXPECT_EQ(path[259], L'\0');
    std::vector<wchar_t> whole(1024);
    n = K32GetModuleFileNameExW(process, nullptr, whole.data(), 1024);
    EXPECT_EQ(bfp::wideToUtf8(std::wstring(whole.data(), n)), copy);
    // The short answer must be the beginning of the long one: the cut drops the end of the path.
    EXPECT_EQ(std::wstring(whole.data(), 259), std::wstring(path));

    // Without the rights to read it, the path is not given.
    HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    EXPECT_EQ(K32GetModuleFileNameExW(limited, nullptr, path, 260), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(limited);
    ::unlink(pidFile.c_str());
    // Waits for the child to finish, so the checks below meet a process that has ended.
    EXPECT_EQ(child.get().exitCode, 0);
    // Once the process has ended its handle reads nothing.
    EXPECT_EQ(K32GetModuleFileNameExW(process, nullptr, path, 260), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PARTIAL_COPY));
    CloseHandle(process);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Process, ProcessQueriesFailOnRequest)
{
    bfsim_process_fail("OpenProcess", ERROR_ACCESS_DENIED, 0);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Without this the injected error would also hit the next OpenProcess.
    bfsim_process_fail("OpenProcess", 0, 0);
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    bfsim_process_fail("K32GetModuleFileNameExW", ERROR_PARTIAL_COPY, 0);
    wchar_t path[260];
    EXPECT_EQ(K32GetModuleFileNameExW(self, nullptr, path, 260), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PARTIAL_COPY));
    CloseHandle(self);
}
