/*
 * Checks that the platform's time calls and time-outs follow the seam's clock, both frozen and
 * real. The ManualClock fixture freezes the clock before each of its tests and returns it to real
 * time afterwards. Blocking calls run on Waiter threads while the test thread moves the clock. The
 * order matters: start the waiters, wait until they are pending, then advance. A wait that began
 * after the advance would count its deadline from the moved clock and stay blocked.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock_control.h"
#include "platform/windows.h"

namespace {

using namespace std::chrono_literals;

// Runs `wait` on a thread of its own and tells when it has returned.
class Waiter {
public:
    template <class F>
    explicit Waiter(F wait) : m_thread([this, wait] {
          // The result is stored before the flag, so whoever reads m_done as true can rely on
          // m_result being written.
          m_result = wait();
          m_done = true;
      })
    {
    }
    // Joins without a time limit, so a test must release its waiters before they leave scope;
    // TearDown runs too late to help.
    ~Waiter()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    bool done() const { return m_done; }
    // Real time is fine here: the released thread only has to get scheduled.
    bool finishes()
    {
        // Gives up after 2000 looks, about two seconds or more, so a wait that is not released
        // fails the test here instead of hanging.
        for (int i = 0; i < 2000 && !m_done; ++i) std::this_thread::sleep_for(1ms);
        return m_done;
    }
    // May be called once per Waiter: the join leaves the thread unjoinable, and a second join
    // would throw.
    DWORD result()
    {
        m_thread.join();
        return m_result;
    }

private:
    std::atomic<bool> m_done{false};
    DWORD m_result = 0;
    // Declared last because members are built in this order: the thread may write the two above as
    // soon as it starts.
    std::thread m_thread;
};

class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { bfsim_clock_set_manual(1); }
    void TearDown() override { bfsim_clock_set_manual(0); }
    // A waiter known to be inside its timed wait.
    static void awaitPending(int count) { ASSERT_TRUE(bfsim_clock_wait_for_pending(count, 5000)); }
};

TEST_F(ManualClock, TimeCallsStandStillUntilAdvanced)
{
    const ULONGLONG tick = GetTickCount64();
    LARGE_INTEGER qpc{}, freq{};
    ASSERT_TRUE(QueryPerformanceCounter(&qpc));
    ASSERT_TRUE(QueryPerformanceFrequency(&freq));
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    std::this_thread::sleep_for(3ms);
    EXPECT_EQ(GetTickCount64(), tick);

    bfsim_clock_advance_millis(1500);
    EXPECT_EQ(GetTickCount64(), tick + 1500);
    // The 32-bit count wraps, so the expected value is cut to 32 bits in the same way.
    EXPECT_EQ(GetTickCount(), static_cast<DWORD>(tick + 1500));
    LARGE_INTEGER qpc2{};
    QueryPerformanceCounter(&qpc2);
    // Counts divided by counts per millisecond give milliseconds.
    EXPECT_EQ((qpc2.QuadPart - qpc.QuadPart) / (freq.QuadPart / 1000), 1500);
    FILETIME ft2{};
    GetSystemTimeAsFileTime(&ft2);
    const auto asTicks = [](const FILETIME& f) {
        return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    // FILETIME counts steps of 100 ns, 10000 to the millisecond, so 1500 ms are 15000000 steps.
    EXPECT_EQ(asTicks(ft2) - asTicks(ft), 1500ull * 10000);
}

struct WaitRow {
    const char* name;
    DWORD timeoutMs;
    int64_t firstStepMs;  // an advance short of the deadline, or past it
    bool releasedByFirst;
};

TEST_F(ManualClock, SleepAndTimedWaitsEndWhenTheClockPassesTheirDeadline)
{
    // A deadline counts as reached when the clock equals it: 100 of 100 releases, 99 does not, and
    // the later step of 1 does.
    const WaitRow rows[] = {
        {"advance past", 100, 100, true},
        {"advance short", 100, 99, false},
        {"long wait", 20000, 19999, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Waiter sleeper([&] {
            Sleep(row.timeoutMs);
            return DWORD{0};
        });
        Waiter waiter([&] { return WaitForSingleObject(event, row.timeoutMs); });
        awaitPending(2);
        bfsim_clock_advance_millis(row.firstStepMs);
        if (row.releasedByFirst) {
            EXPECT_TRUE(sleeper.finishes());
            EXPECT_TRUE(waiter.finishes());
        } else {
            // Real time for a wrongly released thread to show itself; without it the checks below
            // could pass too early.
            std::this_thread::sleep_for(5ms);
            EXPECT_FALSE(sleeper.done());
            EXPECT_FALSE(waiter.done());
            bfsim_clock_advance_millis(1);
        }
        EXPECT_EQ(waiter.result(), WAIT_TIMEOUT);
        EXPECT_TRUE(sleeper.finishes());
        CloseHandle(event);
    }
}

TEST_F(ManualClock, AWaitSatisfiedByItsObjectNeedsNoAdvance)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Waiter waiter([&] { return WaitForSingleObject(event, 5000); });
    awaitPending(1);
    SetEvent(event);
    EXPECT_TRUE(waiter.finishes());
    EXPECT_EQ(waiter.result(), WAIT_OBJECT_0);
    EXPECT_EQ(bfsim_clock_pending_waits(), 0);
    CloseHandle(event);
}

TEST_F(ManualClock, TwoWaitersAreReleasedInDeadlineOrder)
{
    Waiter later([] {
        Sleep(200);
        return DWORD{0};
    });
    Waiter sooner([] {
        Sleep(100);
        return DWORD{0};
    });
    awaitPending(2);
    // 150 lies between the deadlines at 100 and 200; the next step of 50 lands exactly on the
    // second.
    bfsim_clock_advance_millis(150);
    EXPECT_TRUE(sooner.finishes());
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(later.done());
    bfsim_clock_advance_millis(50);
    EXPECT_TRUE(later.finishes());

    // One step past both releases both.
    Waiter a([] {
        Sleep(300);
        return DWORD{0};
    });
    Waiter b([] {
        Sleep(100);
        return DWORD{0};
    });
    awaitPending(2);
    const ULONGLONG before = GetTickCount64();
    // The clock stops at 100 for b and at 300 for a, then goes on to the full 1000.
    bfsim_clock_advance_millis(1000);
    EXPECT_TRUE(a.finishes());
    EXPECT_TRUE(b.finishes());
    EXPECT_EQ(GetTickCount64(), before + 1000);
}

TEST_F(ManualClock, SwitchingBackToRealTimeLetsAPendingWaitEndByItself)
{
    Waiter sleeper([] {
        Sleep(30);
        return DWORD{0};
    });
    awaitPending(1);
    // The deadline stays where it was, 30 ms past the frozen reading, and the real clock reaches
    // it unaided.
    bfsim_clock_set_manual(0);
    EXPECT_TRUE(sleeper.finishes());
    EXPECT_EQ(bfsim_clock_pending_waits(), 0);
}

TEST(Clock, RealModeWaitsStillTimeOutInRealTime)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    // Only a lower bound, with 1 ms of slack, since a busy machine may wake the thread late.
    EXPECT_GE(GetTickCount64() - before, 19u);
    CloseHandle(event);
}

}  // namespace
