/*
 * Tests the steady and wall clocks, the timer wait traits and sleepFor against the manual test
 * clock. The fixture freezes time before each test and releases it afterwards, so a test moves
 * these clocks by its own advance calls. Where another thread sleeps, the test first waits for
 * that sleep to be pending and only then moves time on. Standard library time serves for short
 * pauses and for limits against a hang.
 */
#include "core/common/Clock.h"

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/clock_control.h"
#include "platform/windows.h"

namespace {
using namespace std::chrono_literals;
using brackenfold::SteadyClock;
using brackenfold::SteadyClockWaitTraits;
using brackenfold::SteadyTimer;
using brackenfold::WallClock;
namespace testclock = brackenfold::testclock;

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { testclock::setManual(true); }
    // The mode belongs to no object, so it would outlast the test and leave later ones with a
    // frozen clock.
    void TearDown() override { testclock::setManual(false); }
};

TEST_F(ClockTest, ManualModeHoldsBothClocksUntilTheTestAdvancesThem)
{
    const auto steady = SteadyClock::now();
    const auto wall = WallClock::now();
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(SteadyClock::now(), steady);
    EXPECT_EQ(WallClock::now(), wall);

    testclock::advance(30s);
    EXPECT_EQ(SteadyClock::now() - steady, 30s);
    EXPECT_EQ(WallClock::now() - wall, 30s);

    testclock::setManual(false);
    EXPECT_FALSE(testclock::isManual());
    const auto real = WallClock::now();
    std::this_thread::sleep_for(2ms);
    EXPECT_GT(WallClock::now(), real);
}

TEST_F(ClockTest, WaitsAreCutShortInManualModeAndNeverOverflow)
{
    // 20 s is above the 1 ms manual poll, so the poll comes back instead.
    EXPECT_LE(SteadyClockWaitTraits::to_wait_duration(SteadyClock::duration(20s)), 1ms);
    EXPECT_LE(SteadyClockWaitTraits::to_wait_duration(SteadyClock::time_point::max()), 1ms);
    // The cap applies to long waits only: an expiry in the past stays negative, so the timer
    // counts as due at once.
    EXPECT_LT(SteadyClockWaitTraits::to_wait_duration(SteadyClock::time_point::min()), SteadyClock::duration::zero());

    testclock::setManual(false);
    EXPECT_EQ(SteadyClockWaitTraits::to_wait_duration(SteadyClock::duration(20s)), SteadyClock::duration(20s));
    // The largest time point holds about 292 years of nanoseconds, so 100 years is left whatever
    // the machine's uptime.
    EXPECT_GT(SteadyClockWaitTraits::to_wait_duration(SteadyClock::time_point::max()),
              std::chrono::hours(24 * 365 * 100));
    // The smallest time point minus a positive reading does not fit in 64 bits; the result
    // saturates instead of wrapping round to a huge positive wait.
    EXPECT_EQ(SteadyClockWaitTraits::to_wait_duration(SteadyClock::time_point::min()),
              SteadyClock::duration::min());
}

TEST_F(ClockTest, TimerLoopNoticesPromptlyWhenTheTestMovesTimeOn)
{
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::atomic<bool> early{false};
    std::promise<void> fired;
    SteadyTimer pairing(io), sooner(io);
    pairing.expires_after(20s);
    pairing.async_wait([&](const boost::system::error_code& e) {
        if (!e) fired.set_value();
    });
    sooner.expires_after(19s);
    sooner.async_wait([&](const boost::system::error_code& e) {
        if (!e) early = true;
    });
    std::thread loop([&] { io.run(); });
    // Declared after the timers and the promise, so it is destroyed first: the loop thread has
    // ended before anything its handlers use goes away, also when an ASSERT returns early. The
    // work guard would otherwise keep run() going.
    struct StopLoop {
        boost::asio::io_context& io;
        std::thread& loop;
        ~StopLoop()
        {
            io.stop();
            loop.join();
        }
    } stopLoop{io, loop};

    testclock::advance(19s);
    for (auto until = std::chrono::steady_clock::now() + 10s; !early && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(early);
    auto done = fired.get_future();
    // At 19 s the 20 s timer still has one second to go, so its promise must be unset.
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);

    testclock::advance(1s);
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);  // a real-time limit only against a hang
}

TEST_F(ClockTest, ModuleTimersAndPlatformWaitsFollowOneClock)
{
    const auto steady = SteadyClock::now();
    const ULONGLONG tick = GetTickCount64();

    // A platform sleep on another thread ends when the module's test clock moves past it.
    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
        Sleep(500);
        slept = true;
    });
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, 5000));
    // One millisecond short of the 500 ms sleep, to pin the exact end.
    testclock::advance(499ms);
    EXPECT_FALSE(slept);
    testclock::advance(1ms);
    sleeper.join();
    EXPECT_TRUE(slept);
    EXPECT_EQ(GetTickCount64() - tick, 500u);
    EXPECT_EQ(SteadyClock::now() - steady, 500ms);
}

}  // namespace

namespace {

// A sleep on the manual clock lasts until the test moves time past its end, in
// one step or in several, and a sleep of nothing never waits.
TEST_F(ClockTest, SleepOnTheManualClockEndsOnlyWhenTimeIsAdvancedPastIt)
{
    brackenfold::sleepFor(0ms);
    brackenfold::sleepFor(-5ms);

    const auto begin = SteadyClock::now();
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        brackenfold::sleepFor(100ms);
        done = true;
    });
    // sleepFor takes its deadline from the current reading. Had the 60 ms step come first, the
    // deadline would be 160 ms after begin, and the 100 ms advanced in all would never reach it.
    ASSERT_NE(0, bfsim_clock_wait_for_pending(1, 10000));
    testclock::advance(60ms);
    std::this_thread::sleep_for(5ms);  // a real moment in which a wrong sleep would end
    EXPECT_FALSE(done.load());
    testclock::advance(40ms);
    sleeper.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(SteadyClock::now() - begin, 100ms);
}

}  // namespace
