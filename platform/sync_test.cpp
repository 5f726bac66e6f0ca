/*
 * Checks the Win32 event calls one behaviour at a time: reset modes, waits on one or several
 * handles, wakes across threads, refused arguments and sharing by name. Several tests set signals,
 * wait, then probe the handles to learn which signals the wait took. A probe itself changes an
 * automatic-reset event, so the order of statements within a test matters. The threaded tests
 * sleep briefly so that a wait has normally begun before its signal arrives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns its handles and closes them on destruction, so an instance must not be copied. Handles keep
// the order of the initializer list, which makes an index here equal to the offset from
// WAIT_OBJECT_0 that a wait-any returns.
struct Events {
    std::vector<HANDLE> handles;
    Events(std::initializer_list<bool> manualResets)
    {
        // Every event starts unset and unnamed; true in the list means manual reset.
        for (bool manual : manualResets) handles.push_back(CreateEventW(nullptr, manual, FALSE, nullptr));
    }
    ~Events()
    {
        for (HANDLE h : handles) CloseHandle(h);
    }
    HANDLE operator[](size_t i) const { return handles[i]; }
    DWORD count() const { return static_cast<DWORD>(handles.size()); }
};

// The zero timeout makes this a poll that does not block. A failed wait reads as false, just like
// an unset event.
bool isSet(HANDLE h)
{
    // Probing an automatic-reset event consumes it: callers put the signal back.
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

}  // namespace

TEST(Events, ManualStaysSetAutomaticIsConsumedByOneWait)
{
    Events e{true, false};
    SetEvent(e[0]);
    SetEvent(e[1]);
    SetEvent(e[1]);  // a second set before the wait leaves one signal
    EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ResetEvent(e[0]);
    EXPECT_EQ(WaitForSingleObject(e[0], 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // The third argument is the initial state, so the wait succeeds without any SetEvent.
    HANDLE initiallySet = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
    CloseHandle(initiallySet);
}

TEST(Events, WaitAnyReturnsLowestSignalledAndConsumesOnlyIt)
{
    Events e{false, false, false};
    SetEvent(e[1]);
    SetEvent(e[2]);
    // Events 1 and 2 are both set; the lower index wins, giving WAIT_OBJECT_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(e.count(), e.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(isSet(e[1]));
    // This probe takes the signal of e[2], which leaves all three unset for the timeout expected
    // next.
    EXPECT_TRUE(isSet(e[2]));
    EXPECT_EQ(WaitForMultipleObjects(e.count(), e.handles.data(), FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Events, WaitAllConsumesOnlyWhenAllAreSetAtOnce)
{
    Events e{false, false, true};
    SetEvent(e[0]);
    SetEvent(e[2]);
    // e[1] is still unset, so the wait for all runs out its 20 ms.
    EXPECT_EQ(WaitForMultipleObjects(e.count(), e.handles.data(), TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    // Nothing was taken by the failed wait.
    EXPECT_TRUE(isSet(e[0]));
    // Puts back the signal that the probe above took; e[2] is manual reset and needs no such
    // repair.
    SetEvent(e[0]);
    EXPECT_TRUE(isSet(e[2]));

    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(e.count(), e.handles.data(), TRUE, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(isSet(e[0]));
    EXPECT_FALSE(isSet(e[1]));
    EXPECT_TRUE(isSet(e[2]));  // manual reset: still set
}

TEST(Events, WaitsWakeAcrossThreadsAndTimeOut)
{
    Events e{false, false};
    auto start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(e.count(), e.handles.data(), FALSE, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    // The 5 ms below the requested 50 tolerate small differences between the wait's timer and this
    // clock.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(e[1]);
    });
    // Without a timeout, a lost wake would hang the test here instead of failing it.
    EXPECT_EQ(WaitForMultipleObjects(e.count(), e.handles.data(), FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();

    // The wait above consumed e[1], so both events start unset. The gap between the two sets
    // checks that the first alone does not end a wait for all.
    std::thread both([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(e[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(e[1]);
    });
    EXPECT_EQ(WaitForMultipleObjects(e.count(), e.handles.data(), TRUE, 5000), WAIT_OBJECT_0);
    both.join();
    EXPECT_FALSE(isSet(e[0]));
    EXPECT_FALSE(isSet(e[1]));
}

TEST(Events, OneSetWakesOneWaiterOfAnAutomaticEvent)
{
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // The waiters that get no signal leave after 300 ms, so the joins below finish.
            if (WaitForSingleObject(h, 300) == WAIT_OBJECT_0) ++woken;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(h);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 1);
    CloseHandle(h);
}

TEST(Events, BadWaitsFailWithTheLastError)
{
    std::vector<HANDLE> many;
    // One handle more than a wait accepts. All are manual reset and set, so no wait consumes
    // anything and a failure can come only from the arguments.
    for (int i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) many.push_back(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // Clearing the last error first shows that the code read afterwards came from the call under
    // test.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A repeated handle is refused when waiting for all but accepted when waiting for any, where
    // the first entry satisfies the wait.
    HANDLE twice[2] = {many[0], many[0]};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);

    HANDLE closed = many.back();
    // Taken out of the list so that the final loop does not close it a second time.
    many.pop_back();
    CloseHandle(closed);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (HANDLE h : many) CloseHandle(h);
}

TEST(Events, NamedEventIsSharedUntilItsLastHandleCloses)
{
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"bfp-test-event");
    // The last error tells a new event from an opened one, so it is read before any other call can
    // change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Asks for automatic reset, but the existing event keeps the mode it was created with.
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, L"bfp-test-event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(b);
    EXPECT_TRUE(isSet(a));
    EXPECT_TRUE(isSet(a));  // a's manual reset mode holds
    CloseHandle(a);
    CloseHandle(b);
    // The old event was set when its last handle closed, so finding this one unset proves it is a
    // new object.
    HANDLE c = CreateEventW(nullptr, TRUE, FALSE, L"bfp-test-event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(isSet(c));
    CloseHandle(c);
}
