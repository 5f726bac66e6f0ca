/*
 * Drives a real controller, worker thread included, while a manual clock decides when events are
 * late and timers are due. The fixture's slot collects injections under a mutex on the worker, and
 * the test thread reads them back by waiting for a number of them or after a round trip through
 * the worker. State names and tracking fields are also read on the worker, because the states
 * change them there. One test without the fixture covers the time before start and destruction
 * with a timer pending.
 */
#include "core/input/GestureController.h"

#include <condition_variable>
#include <mutex>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/Clock.h"
#include "core/common/LogCapture.h"
#include "platform/control.h"

namespace {
using namespace std::chrono_literals;
using brackenfold::GestureController;
namespace testclock = brackenfold::testclock;

using Injection = std::tuple<int32_t, int32_t, bool>;

// A started controller on the manual clock and what it injected.
class Gesture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock turns manual before the controller exists, and the slot is connected before
        // start, so no event or timer runs on real time or goes unrecorded.
        testclock::setManual(true);
        controller = std::make_unique<GestureController>();
        controller->onInjectDelta.connect([this](int32_t dx, int32_t dy, bool last) {
            std::lock_guard<std::mutex> lock(mutex);
            injected.emplace_back(dx, dy, last);
            changed.notify_all();
        });
        controller->start();
    }
    void TearDown() override
    {
        // Destroyed here explicitly, while the mutex, condition variable and vector used by the
        // slot still exist. As the first declared of these members, controller would otherwise be
        // destroyed after them.
        controller.reset();
        testclock::setManual(false);
    }

    bool press(std::chrono::milliseconds after = 0ms)
    {
        testclock::advance(after);
        return controller->mouseLButton(true);
    }
    bool release(std::chrono::milliseconds after = 0ms)
    {
        testclock::advance(after);
        return controller->mouseLButton(false);
    }
    bool move(int32_t dx, int32_t dy, std::chrono::milliseconds after = 0ms)
    {
        testclock::advance(after);
        return controller->mouseDelta(dx, dy);
    }
    // Press, three motions and a release, 100 ms apart: into Injection.
    void gesture(int32_t dx = 7, int32_t dy = 2)
    {
        // With the default pauses the events fall at 0, 100, 200, 300 and 400 ms, so the last
        // interval is 100 ms and the first injection is due at 500 ms. A failed ASSERT leaves only
        // this helper, not the calling test.
        ASSERT_TRUE(press());
        ASSERT_TRUE(move(1, 1, 100ms));
        ASSERT_TRUE(move(3, 3, 100ms));
        ASSERT_TRUE(move(dx, dy, 100ms));
        ASSERT_TRUE(release(100ms));
    }
    // Waits (real time, only against a hang) until n injections were seen.
    std::vector<Injection> waitForInjections(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // On a timeout the shorter list is returned, so the caller's comparison fails instead of
        // the test hanging.
        changed.wait_for(lock, 5s, [&] { return injected.size() >= n; });
        return injected;
    }
    std::vector<Injection> injectedNow()
    {
        // A round trip through the worker: timers already due have run by then.
        controller->postAndWait([](const GestureController::StatePtr&) {});
        std::lock_guard<std::mutex> lock(mutex);
        return injected;
    }
    std::string stateName()
    {
        // The state is dereferenced unchecked, so the controller must have been started.
        return controller->postAndWait([](const GestureController::StatePtr& s) { return s->getName(); });
    }
    template <class F>
    auto onWorker(F f)
    {
        // Capturing f by reference works because postAndWait returns only after the lambda has
        // run.
        return controller->postAndWait([&](const GestureController::StatePtr&) { return f(*controller); });
    }

    std::unique_ptr<GestureController> controller;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Injection> injected;
};

TEST_F(Gesture, AQuickDragEntersInjectionAndReplaysItsLastMotionAfterTheLastInterval)
{
    gesture(7, 2);
    EXPECT_EQ(stateName(), "GestureStateInjection");
    // One millisecond short of the 100 ms pause, to show that the delay is the last interval and
    // not something shorter.
    testclock::advance(99ms);
    EXPECT_TRUE(injectedNow().empty());
    testclock::advance(1ms);
    EXPECT_EQ(waitForInjections(1), (std::vector<Injection>{{7, 2, false}}));
}

TEST_F(Gesture, MotionsArmTheNextInjectionsAndTheFifthIsTheLast)
{
    gesture(7, 2);
    // A motion before the first injection fires re-arms it from now.
    testclock::advance(60ms);
    // The first timer was due 100 ms after the release. Re-armed at 60 ms, it is due at 160 ms:
    // nothing has fired at 120 ms, and the next 40 ms bring it. The (50, 50) is not stored, so the
    // replay stays (7, 2).
    EXPECT_TRUE(move(50, 50));
    testclock::advance(60ms);
    EXPECT_TRUE(injectedNow().empty());
    testclock::advance(40ms);
    ASSERT_EQ(waitForInjections(1).size(), 1u);

    // Nothing more fires on its own; each motion schedules the next one.
    testclock::advance(1000ms);
    EXPECT_EQ(injectedNow().size(), 1u);
    for (size_t n = 2; n <= 5; ++n) {
        EXPECT_TRUE(move(0, 0));
        testclock::advance(100ms);
        // Waiting here matters: a motion sent before the timer had run would re-arm it instead of
        // starting the next injection.
        ASSERT_EQ(waitForInjections(n).size(), n);
    }
    EXPECT_EQ(waitForInjections(5),
              (std::vector<Injection>{{7, 2, false}, {7, 2, false}, {7, 2, false}, {7, 2, false}, {7, 2, true}}));
    EXPECT_FALSE(move(1, 1));
    testclock::advance(1000ms);
    EXPECT_EQ(injectedNow().size(), 5u);
}

TEST_F(Gesture, TooFewMotionsReturnToIdleWithEverythingReset)
{
    EXPECT_TRUE(press());
    EXPECT_TRUE(move(1, 1, 100ms));
    EXPECT_TRUE(move(2, 2, 100ms));
    // Press, two motions and this release make four counted events, one short of kGestureEvents.
    EXPECT_FALSE(release(100ms));
    EXPECT_EQ(stateName(), "GestureStateIdle");
    EXPECT_EQ(onWorker([](GestureController& c) { return c.eventCount; }), 0);
    EXPECT_EQ(onWorker([](GestureController& c) { return c.lastDx; }), 0);
}

TEST_F(Gesture, ALateMotionReturnsToIdleKeepingTheCountForTheNextPress)
{
    EXPECT_TRUE(press());
    EXPECT_FALSE(move(1, 1, 501ms));
    EXPECT_EQ(stateName(), "GestureStateIdle");
    EXPECT_EQ(onWorker([](GestureController& c) { return c.eventCount; }), 1);
    // With the time cleared the next press is in time and counts on from the kept count.
    EXPECT_TRUE(press(100ms));
    EXPECT_EQ(onWorker([](GestureController& c) { return c.eventCount; }), 2);
    EXPECT_EQ(stateName(), "GestureStateDetection");
}

TEST_F(Gesture, EventsAt500msAreInTimeAndAt501msLate)
{
    EXPECT_TRUE(press());
    EXPECT_TRUE(move(1, 1, 500ms));
    EXPECT_TRUE(move(1, 1, 500ms));
    EXPECT_TRUE(move(1, 1, 500ms));
    // The count had reached 4, so in time this release would have started injection. A late
    // release clears the count, unlike a late motion, which keeps it.
    EXPECT_FALSE(release(501ms));
    EXPECT_EQ(stateName(), "GestureStateIdle");
    EXPECT_EQ(onWorker([](GestureController& c) { return c.eventCount; }), 0);
}

TEST_F(Gesture, OnlyMotionsWithAPositiveComponentAreStored)
{
    EXPECT_TRUE(press());
    EXPECT_TRUE(move(4, 5, 10ms));
    EXPECT_TRUE(move(0, -4, 10ms));
    EXPECT_EQ(onWorker([](GestureController& c) { return std::make_pair(c.lastDx, c.lastDy); }), std::make_pair(4, 5));
    EXPECT_EQ(onWorker([](GestureController& c) { return c.eventCount; }), 3);
    // The negative dx is stored along with dy, since one component of at least 1 is enough.
    EXPECT_TRUE(move(-3, 1, 10ms));
    EXPECT_EQ(onWorker([](GestureController& c) { return std::make_pair(c.lastDx, c.lastDy); }), std::make_pair(-3, 1));
}

TEST_F(Gesture, APressInDetectionResetsAndStays)
{
    EXPECT_TRUE(press());
    EXPECT_TRUE(move(1, 1, 10ms));
    // The second press answers false and leaves a count of 0, not 1, because it resets without
    // counting itself.
    EXPECT_FALSE(press(10ms));
    EXPECT_EQ(stateName(), "GestureStateDetection");
    EXPECT_EQ(onWorker([](GestureController& c) { return c.eventCount; }), 0);
}

TEST_F(Gesture, AnInTimePressInInjectionIsCountedThenClearedByTheExit)
{
    gesture();
    // The press comes 50 ms after the release, inside the 500 ms window and 50 ms ahead of the
    // timer.
    EXPECT_TRUE(press(50ms));  // before the pending injection is due
    EXPECT_EQ(stateName(), "GestureStateDetection");
    EXPECT_EQ(onWorker([](GestureController& c) { return c.eventCount; }), 0);
    EXPECT_EQ(onWorker([](GestureController& c) { return c.lastEventTime; }), brackenfold::SteadyClock::time_point{});
    // The pending injection went with the state.
    testclock::advance(1000ms);
    EXPECT_TRUE(injectedNow().empty());
}

TEST_F(Gesture, IdleAndInjectionIgnoreWhatTheyDoNotUse)
{
    brackenfold::testing::LogCapture log;
    EXPECT_FALSE(move(1, 1));
    EXPECT_TRUE(log.has("brackenfold::GestureState::onNotProcessed: Event brackenfold::GestureState::mouseDelta not "
                        "processed in GestureStateIdle"));
    EXPECT_FALSE(release());
    gesture();
    EXPECT_FALSE(release(10ms));
    // This press comes 610 ms after the gesture's release, because the release 10 ms in was not
    // counted. It is late, and the state stays.
    EXPECT_FALSE(press(600ms));
    EXPECT_EQ(stateName(), "GestureStateInjection");
}

TEST(GestureControllerLifecycle, EventsBeforeStartAnswerFalseAndDestructionCancelsAPendingInjection)
{
    testclock::setManual(true);
    {
        GestureController controller;
        EXPECT_FALSE(controller.mouseLButton(true));
        EXPECT_FALSE(controller.mouseDelta(1, 1));
    }
    // Declared outside the block so that it outlives the controller whose slot refers to it.
    int fired = 0;
    {
        GestureController controller;
        controller.onInjectDelta.connect([&](int32_t, int32_t, bool) { ++fired; });
        controller.start();
        ASSERT_TRUE(controller.mouseLButton(true));
        for (int i = 0; i < 3; ++i) {
            testclock::advance(100ms);
            ASSERT_TRUE(controller.mouseDelta(1, 1));
        }
        testclock::advance(100ms);
        ASSERT_TRUE(controller.mouseLButton(false));  // an injection is now due in 100 ms
    }
    // Moves well past the 100 ms at which the injection was due, so a timer that survived
    // destruction would show up in fired.
    testclock::advance(1s);
    EXPECT_EQ(fired, 0);
    testclock::setManual(false);
}

}  // namespace
