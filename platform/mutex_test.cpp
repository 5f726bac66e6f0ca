/*
 * Checks ownership, recursion, abandonment and naming of mutexes, using short-lived threads as the
 * rival owners. A mutex belongs to a thread and not to a handle, so a rival's wait, release or
 * last error has to be taken on a thread of its own. Each such thread is joined before its results
 * are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

// A wait on the calling thread would succeed by recursion, so a fresh thread asks. Unless
// `release` is set, a mutex it takes is abandoned when it ends.
DWORD waitOnOtherThread(HANDLE mutex, DWORD milliseconds, bool release = false)
{
    DWORD result = 0;
    std::thread([&] {
        result = WaitForSingleObject(mutex, milliseconds);
        if (release && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)) ReleaseMutex(mutex);
    }).join();
    return result;
}

TEST(Mutex, IsOwnedByOneThreadWithARecursionCount)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitOnOtherThread(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(waitOnOtherThread(m, 30), static_cast<DWORD>(WAIT_TIMEOUT));

    // Another thread cannot release it.
    BOOL released = TRUE;
    // The last error belongs to the thread that made the call, so it is copied out there.
    DWORD error = 0;
    std::thread([&] {
        released = ReleaseMutex(m);
        error = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));

    // Two waits need two releases. After the first the rival still times out, and a third release
    // fails because the thread owns nothing any more.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(waitOnOtherThread(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(waitOnOtherThread(m, 0, true), WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST(Mutex, IsAbandonedWhenItsOwnerThreadEnds)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    // The thread ends while it still owns the mutex.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);  // taken, and told so once
    EXPECT_EQ(waitOnOtherThread(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(m));
    // The abandoned wait did take the mutex, hence the release above. The flag went with it, so
    // this wait is an ordinary one.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(Mutex, AWaiterGetsItWhenTheOwnerReleases)
{
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);  // owned by the creator
    std::atomic<bool> waiting{false};
    DWORD result = 0;
    std::thread waiter([&] {
        waiting = true;
        result = WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
    });
    while (!waiting) Sleep(1);
    // The flag only shows that the waiter is about to wait; the pause gives it time to block, so
    // that the release has to wake it.
    Sleep(20);
    EXPECT_TRUE(ReleaseMutex(m));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST(Mutex, ANameOpensTheSameMutexUntilItsLastHandleCloses)
{
    HANDLE a = CreateMutexW(nullptr, TRUE, L"Brackenfold:Test:Mutex");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE b = CreateMutexW(nullptr, TRUE, L"Brackenfold:Test:Mutex");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(a, b);
    // One object: held through a, so another thread cannot take it through b.
    EXPECT_EQ(waitOnOtherThread(b, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Releasing through b works because both handles reach one object owned by this thread. The
    // failure through a proves the count was 1.
    EXPECT_TRUE(ReleaseMutex(b));
    EXPECT_FALSE(ReleaseMutex(a));  // bInitialOwner was ignored for the second handle
    CloseHandle(a);
    CloseHandle(b);
    // With both handles closed the object is gone, so the same name makes a new mutex and reports
    // success.
    HANDLE c = CreateMutexW(nullptr, FALSE, L"Brackenfold:Test:Mutex");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(c);
}

// A made-up handle must fail at once with an error, not time out.
TEST(WaitForSingleObject, FailsForAHandleThatNamesNothingWaitable)
{
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
