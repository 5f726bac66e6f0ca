#include "core/input/RelativeMouseSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/Clock.h"
#include "core/common/LogCapture.h"
#include "core/common/OSALTesting.h"
#include "core/hid/IBluetoothHIDDeviceClient.h"
#include "core/input/GenericInputSource.h"
#include "core/input/InputContextComposite.h"
#include "core/input/MouseTestSupport.h"
#include "platform/control.h"

using namespace brackenfold;
using namespace std::chrono_literals;
using brackenfold::testing::FakeInputContext;
using brackenfold::testing::FrameRecorder;
using brackenfold::testing::LogCapture;
using brackenfold::testing::mouseFrame;
using brackenfold::testing::moveFrame;
using brackenfold::testing::RecordedFrame;
using Frames = std::vector<RecordedFrame>;
using Mouse = IInputMediaBufferMouse;

namespace {

const RecordedFrame kPark = moveFrame(32767, 32767);
const RecordedFrame kLeftDown = mouseFrame(Mouse::LEFT_DOWN, 0, 0);
const RecordedFrame kLeftUp = mouseFrame(Mouse::LEFT_UP, 0, 0);

using FakeProvider = brackenfold::testing::FakeMouseInfoProvider;

class RelativeMouseSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testclock::setManual(true);
        config.setStringAt("hint", "ios");  // a reverser that leaves deltas as they are
    }
    void TearDown() override
    {
        // Pauses still running on the machine's thread must end for it to join.
        startPump();
        if (source) source->stop();
        source.reset();
        stopPump();
        testclock::setManual(false);
    }

    void make(bool apple = false)
    {
        config.setBoolAt("apple", apple);
        source = std::make_unique<RelativeMouseSource>(config);
        source->registerTarget(recorder);
        source->start(context);
    }
    // The logical size that takes the source to Ready: the pointer is parked twice.
    void ready(int32_t width, int32_t height, double scale = 1.0)
    {
        const size_t before = recorder->all().size();
        source->rmiLogicalDimensions(width, height, scale, 0);
        EXPECT_EQ((Frames{kPark, kPark}), tail(recorder->waitFor(before + 2), before));
    }
    static Frames tail(const Frames& frames, size_t from)
    {
        return from >= frames.size() ? Frames{} : Frames(frames.begin() + from, frames.end());
    }
    // Every task posted so far has run (the machine must not be in a pause the test holds).
    void sync()
    {
        source->postAndWait([](const RelativeMouseSource::StatePtr&) {});
    }
    // Waits for the frame sent just before a pause, then lets the pause end.
    void passPause(size_t framesBeforePause, std::chrono::milliseconds pause = 100ms)
    {
        recorder->waitFor(framesBeforePause);
        ASSERT_NE(0, bfsim_clock_wait_for_pending(1, 10000));
        testclock::advance(pause);
    }
    // Lets every pause of the machine's thread end as it comes (for tests that do not time them).
    void startPump()
    {
        if (pump.joinable()) return;
        pumping = true;
        pump = std::thread([this] {
            while (pumping)
                if (bfsim_clock_wait_for_pending(1, 2)) testclock::advance(100ms);
        });
    }
    void stopPump()
    {
        pumping = false;
        if (pump.joinable()) pump.join();
    }
    // Makes the tracked position (x, y), the viewport being the logical size.
    // With the pump running: the machine notes the time of a move after handing it on.
    void track(int32_t x, int32_t y)
    {
        sync();
        testclock::advance(300ms);  // past the echo of our own last move
        source->rmiMousePosition(x, y);
    }

    LogCapture log;
    KVStore config;
    boost::shared_ptr<FakeInputContext> context = boost::make_shared<FakeInputContext>();
    boost::shared_ptr<FrameRecorder> recorder = boost::make_shared<FrameRecorder>();
    boost::shared_ptr<FakeProvider> provider = boost::make_shared<FakeProvider>();
    ScopedOSALRegistration providerRegistration{
        "SwigRemoteMouseInfoProvider",
        OSALFactory::Creator<IRemoteMouseInfoProvider, KVStore>(
            [this](const std::string&, const std::string&, const std::string&, const KVStore&) {
                return boost::shared_ptr<IRemoteMouseInfoProvider>(provider);
            })};
    std::unique_ptr<RelativeMouseSource> source;
    std::atomic<bool> pumping{false};
    std::thread pump;
};

TEST_F(RelativeMouseSourceTest, LeavesStartOnlyForALogicalSizeOfAtLeastOne)
{
    make();
    EXPECT_FALSE(source->shouldUseClientCoords());
    source->rmiLogicalDimensions(0, 0, 1.0, 0);
    source->mouseMove(1, 1, 0);
    source->doRawMove(1, 1);
    sync();
    EXPECT_TRUE(log.has("Event brackenfold::RelativeMouseState::mouseMove not processed in RelativeMouseStateStart"));
    EXPECT_FALSE(log.has("doRawMove not processed"));
    EXPECT_EQ(0u, RelativeMouseSource::lastLogicalWidthValue());  // stored all the same
    EXPECT_TRUE(recorder->all().empty());

    startPump();
    ready(1000, 500);
    log.clear();
    source->mouseMove(1, 1, 0);
    source->rmiServerStarted(boost::system::error_code(5, boost::system::system_category()));
    sync();
    EXPECT_FALSE(log.has("mouseMove not processed"));
    EXPECT_TRUE(log.has("Event brackenfold::RelativeMouseState::rmiServerStarted not processed in RelativeMouseStateReady"));
    EXPECT_EQ(2u, recorder->all().size());
}

TEST_F(RelativeMouseSourceTest, TheLogicalSizeShrinksOnHighDensityScreens)
{
    const struct {
        int32_t width, height;
        double scale;
        uint32_t logicalWidth, logicalHeight;
    } cases[] = {
        {1080, 2340, 3.0, 451, 977}, {1080, 2340, 1.0, 1080, 2340}, {3192, 1596, 2.0, 2000, 1000}, {1, 1, 0.5, 1, 1},
    };
    startPump();
    make();
    for (const auto& c : cases) {
        source->rmiLogicalDimensions(c.width, c.height, c.scale, 0);
        sync();
        EXPECT_EQ(c.logicalWidth, RelativeMouseSource::lastLogicalWidthValue()) << c.scale;
        EXPECT_EQ(c.logicalHeight, RelativeMouseSource::lastLogicalHeightValue()) << c.scale;
    }
    // A new source starts from the last size known to the process.
    RelativeMouseSource other(config);
    EXPECT_EQ(1u, RelativeMouseSource::lastLogicalWidthValue());
}

// A raw drag delta is scaled by the mouse speed and DragSpeed, with a square
// root on high-density screens.
TEST_F(RelativeMouseSourceTest, DragDeltasAreScaled)
{
    const struct {
        const char* what;
        bool apple;
        double scale;
        Frames expected;  // for raw (3, -4), (1, -1), (10, 0)
    } cases[] = {
        {"plain", false, 1.0, {moveFrame(5, -6), moveFrame(1, -1), moveFrame(16, 0)}},
        {"apple, high density", true, 2.0, {moveFrame(6, -6), moveFrame(3, -3), moveFrame(10, 0)}},
    };
    startPump();
    context->setSurface(0, 0, 2000, 2000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->clear();
        make(c.apple);
        ready(c.scale > 1.0 ? 3192 : 2000, c.scale > 1.0 ? 3192 : 2000, c.scale);
        source->mouseLButton(true, 1000, 1000, 0, false);
        sync();
        const size_t pressed = recorder->all().size();
        EXPECT_EQ(kLeftDown, recorder->all().back());
        source->doRawMove(3, -4);
        source->doRawMove(1, -1);
        source->doRawMove(10, 0);
        EXPECT_EQ(c.expected, tail(recorder->waitFor(pressed + 3), pressed));
        source->stop();
        source.reset();
    }
}

TEST_F(RelativeMouseSourceTest, MotionNeedsAHeldLeftButtonTheRightButtonGoesAsItIs)
{
    startPump();
    make();
    ready(1000, 1000);
    source->doRawMove(10, 10);
    source->touchMove(100, 100, 1);
    source->mouseMove(100, 100, 0);
    source->mouseRButton(true, 100, 100, true);
    source->mouseRButton(false, 100, 100, false);
    sync();
    EXPECT_EQ((Frames{kPark, kPark, mouseFrame(Mouse::RIGHT_DOWN, 0, 0), mouseFrame(Mouse::RIGHT_UP, 0, 0)}),
              recorder->all());
    EXPECT_TRUE(context->calls().empty());
}

// On a high-density screen a move follows a fixed curve, in steps of at most
// 420 logical units; the button goes once however many steps there are.
TEST_F(RelativeMouseSourceTest, HighDensityMovesFollowTheCurve)
{
    const struct {
        int32_t dx, dy;
        Frames expected;
    } cases[] = {
        {96, 128, {moveFrame(30, 40)}},
        {3, 4, {moveFrame(5, 6)}},
        {0, 1, {moveFrame(0, 3)}},
        // Steps of (252, 336) and (48, 64) from (100, 100).
        {300, 400, {moveFrame(54, 72), moveFrame(21, 28)}},
        {-96, -128, {moveFrame(-30, -40)}},
    };
    startPump();
    context->setSurface(0, 0, 2000, 2000);
    make();
    ready(3192, 3192, 2.0);  // 2000 × 2000 logical
    source->rmiMouseViewport(2000, 2000);
    for (const auto& c : cases) {
        const int32_t from = c.dx < 0 ? 500 : 100;
        track(from, from);
        const size_t before = recorder->all().size();
        source->mouseLButton(true, from + c.dx, from + c.dy, 0, false);
        source->mouseLButton(false, 0, 0, 0, false);
        Frames expected = c.expected;
        expected.insert(expected.end(), {kLeftDown, kLeftUp, kPark});
        EXPECT_EQ(expected, tail(recorder->waitFor(before + expected.size()), before)) << c.dx << "," << c.dy;
        sync();
    }

    track(100, 100);
    const size_t before = recorder->all().size();
    source->mouseLButton(true, 1100, 100, 0, false);
    sync();
    const Frames jump = tail(recorder->all(), before);
    ASSERT_GE(jump.size(), 3u);
    EXPECT_EQ(moveFrame(90, 0), jump.front());  // the first 420 units
    EXPECT_EQ(kLeftDown, jump.back());
    size_t presses = 0;
    for (const auto& f : jump) presses += f.type == Mouse::LEFT_DOWN;
    EXPECT_EQ(1u, presses);
}

TEST_F(RelativeMouseSourceTest, DeltasAreTurnedByTheRotation)
{
    const struct {
        int32_t rotation;
        RecordedFrame park, wanted;  // the wanted move is (10, 0)
    } cases[] = {
        {2, moveFrame(32767, -32767), moveFrame(0, -10)},
        {3, moveFrame(-32767, -32767), moveFrame(-10, 0)},
        {4, moveFrame(-32767, 32767), moveFrame(0, 10)},
        {1, kPark, moveFrame(10, 0)},
    };
    startPump();
    context->setSurface(0, 0, 2000, 2000);
    make();
    ready(2000, 2000);
    source->rmiMouseViewport(2000, 2000);
    for (const auto& c : cases) {
        size_t before = recorder->all().size();
        source->rotationChanged(c.rotation);
        EXPECT_EQ((Frames{c.park}), tail(recorder->waitFor(before + 1), before)) << c.rotation;
        track(100, 100);
        before = recorder->all().size();
        source->mouseLButton(true, 110, 100, 0, false);
        source->mouseLButton(false, 0, 0, 0, false);
        EXPECT_EQ((Frames{c.wanted, kLeftDown, kLeftUp, c.park}), tail(recorder->waitFor(before + 4), before))
            << c.rotation;
        sync();
    }
}

TEST_F(RelativeMouseSourceTest, TheNudgeSendsTwoOppositeStepsHeldOrNot)
{
    startPump();
    context->setSurface(0, 0, 2000, 2000);
    make();
    ready(2000, 2000);
    size_t before = recorder->all().size();
    source->doRawMove(999, 999);
    EXPECT_EQ((Frames{moveFrame(-1, 0), moveFrame(1, 0)}), tail(recorder->waitFor(before + 2), before));

    source->mouseLButton(true, 1999, 1999, 0, false);  // at the parked position: no move
    source->rotationChanged(3);                        // parks again, releasing the button first
    source->doRawMove(999, 999);
    sync();
    EXPECT_EQ((Frames{kLeftDown, kLeftUp, moveFrame(-32767, -32767), moveFrame(1, 0), moveFrame(-1, 0)}),
              tail(recorder->all(), before + 2));
}

// A release goes where the phone's pointer is, the host cursor is put there,
// and the pointer is parked again.
TEST_F(RelativeMouseSourceTest, AReleaseHappensAtTheTrackedPositionThenThePointerIsParked)
{
    startPump();
    context->setSurface(100, 50, 2000, 2000);
    make();
    ready(2000, 2000);
    size_t before = recorder->all().size();
    source->mouseLButton(true, 500, 600, 0, false);  // surface coordinates
    source->mouseLButton(false, 10, 10, 0, false);    // not used
    EXPECT_EQ((Frames{moveFrame(-1499, -1399), kLeftDown, kLeftUp, kPark}), tail(recorder->waitFor(before + 4), before));
    EXPECT_EQ((std::vector<std::string>{"lock", "unlock 600,650"}), context->calls());

    // A touch comes in screen coordinates; losing focus releases a held button.
    before = recorder->all().size();
    source->touch(true, 600, 650, 1, false);
    source->killFocus();
    source->killFocus();  // nothing held any more
    EXPECT_EQ((Frames{moveFrame(-1499, -1399), kLeftDown, kLeftUp, kPark}), tail(recorder->waitFor(before + 4), before));
    sync();
    EXPECT_EQ(before + 4, recorder->all().size());
    EXPECT_EQ((std::vector<std::string>{"lock", "unlock 600,650", "lock", "unlock 600,650"}), context->calls());
}

TEST_F(RelativeMouseSourceTest, AReconnectingClickParksFirst)
{
    startPump();
    context->setSurface(0, 0, 2000, 2000);
    make();
    ready(2000, 2000);
    const size_t before = recorder->all().size();
    source->touch(true, 1000, 1000, 1, true);
    EXPECT_EQ((Frames{kPark, moveFrame(-999, -999), kLeftDown}), tail(recorder->waitFor(before + 3), before));
}

// Without a surface or logical size a move has nowhere to go; the buttons and
// the wheel still do.
TEST_F(RelativeMouseSourceTest, AnEmptySurfaceDropsTheMoveButNotTheButtonOrWheel)
{
    startPump();
    make();
    ready(1000, 1000);
    for (int variant = 0; variant < 2; ++variant) {
        context->setSurface(0, 0, variant == 0 ? 0 : 1000, 0);
        context->failRect = variant == 1;
        const size_t before = recorder->all().size();
        source->mouseLButton(true, 10, 10, 0, false);
        source->touchMove(20, 20, 1);
        source->mouseLButton(false, 10, 10, 0, false);
        sync();
        EXPECT_EQ((Frames{kLeftDown, kLeftUp, kPark}), tail(recorder->all(), before)) << variant;
    }
}

TEST_F(RelativeMouseSourceTest, ReportsJustAfterOurOwnMotionAreTakenForItsEcho)
{
    context->setSurface(0, 0, 2000, 2000);
    make();
    source->rmiMouseViewport(2000, 2000);
    source->rmiLogicalDimensions(2000, 2000, 1.0, 0);
    passPause(1);
    passPause(2);  // the last park move was sent 100 ms ago when this pause ends
    recorder->waitFor(2);
    testclock::advance(50ms);
    source->rmiMousePosition(100, 100);  // 150 ms: an echo
    sync();
    source->mouseLButton(true, 110, 100, 0, false);
    sync();
    EXPECT_EQ((Frames{moveFrame(110 - 1999, 100 - 1999), kLeftDown}), tail(recorder->all(), 2));

    source->mouseLButton(false, 0, 0, 0, false);
    passPause(6);  // release, park
    testclock::advance(150ms);
    source->rmiMousePosition(100, 100);  // 250 ms: the phone's pointer really is there
    source->rmiMousePosition(-1, 5);     // ignored
    sync();
    source->mouseLButton(true, 110, 100, 0, false);
    sync();
    EXPECT_EQ((Frames{moveFrame(10, 0), kLeftDown}), tail(recorder->all(), 6));

    source->rmiMouseViewport(0, 0);
    source->rmiMousePosition(1, 1);
    sync();
    EXPECT_TRUE(log.has("no RMI viewport info available"));
}

// Wheel steps bring the pointer over the spot once per gesture, and the
// pointer is parked a second after the last step.
TEST_F(RelativeMouseSourceTest, WheelGesturesMoveOnceAndParkASecondAfterTheLastStep)
{
    context->setSurface(100, 100, 2000, 2000);
    make();
    source->rmiLogicalDimensions(2000, 2000, 1.0, 0);
    passPause(1);
    passPause(2);
    recorder->waitFor(2);
    source->mouseWheel(true, 1100, 1100, 2);  // screen coordinates
    sync();
    testclock::advance(500ms);
    source->mouseWheel(false, 1100, 1100, -1);
    sync();
    EXPECT_EQ((Frames{moveFrame(-999, -999), mouseFrame(Mouse::WHEEL_ALT, 0, 2), mouseFrame(Mouse::WHEEL, 0, -1)}),
              tail(recorder->all(), 2));
    testclock::advance(999ms);
    sync();
    EXPECT_EQ(5u, recorder->all().size());
    testclock::advance(1ms);
    passPause(6);
    EXPECT_EQ(kPark, recorder->all().back());
}

TEST_F(RelativeMouseSourceTest, DragSpeedComesFromTheRegistryAndFallsBackTo10000)
{
    const struct {
        const char* what;
        int kind;  // 0 missing, 1 DWORD, 2 string
        RecordedFrame expected;  // for raw (10, 0)
    } cases[] = {
        {"missing", 0, moveFrame(16, 0)},
        {"DWORD 20000", 1, moveFrame(33, 0)},
        {"string", 2, moveFrame(16, 0)},
    };
    startPump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bfsim_registry_reset();
        if (c.kind == 1) bfsim_registry_set_dword("HKLM", "Software\\Quarn\\Corvel", "DragSpeed", 20000);
        if (c.kind == 2) bfsim_registry_set_string("HKLM", "Software\\Quarn\\Corvel", "DragSpeed", "20000");
        recorder->clear();
        make();
        ready(1000, 1000);
        source->mouseLButton(true, 500, 500, 0, false);
        source->doRawMove(10, 0);
        EXPECT_EQ(c.expected, recorder->waitFor(5).back());
        source->stop();
        source.reset();
    }
}

// Stopped in a drag: the host gets its cursor back, the release goes to the
// target of the moment, and nothing follows.
TEST_F(RelativeMouseSourceTest, StoppingDuringADragUnlocksTheHostCursor)
{
    startPump();
    make();
    ready(1000, 1000);
    source->mouseLButton(true, 500, 500, 0, false);
    sync();
    EXPECT_EQ(kLeftDown, recorder->all().back());
    source->stop();
    EXPECT_EQ((std::vector<std::string>{"lock", "unlock -1,-1"}), context->calls());
    EXPECT_EQ(kLeftUp, recorder->all().back());
    const size_t stopped = recorder->all().size();
    source->doRawMove(5, 5);
    source->mouseLButton(false, 1, 1, 0, false);
    sync();
    EXPECT_EQ(stopped, recorder->all().size());
    EXPECT_TRUE(log.has("Event brackenfold::RelativeMouseState::mouseLButton not processed in RelativeMouseStateFini"));

    // A new start begins again from Start.
    source->start(context);
    ready(1000, 1000);
    EXPECT_EQ(2, provider->starts);
}

// Stopping cuts only this source's own slots, waits for the provider's stop,
// and a second stop finds nothing left to stop.
TEST_F(RelativeMouseSourceTest, StopDisconnectsOnlyItsOwnSlotsAndMayBeRepeated)
{
    startPump();
    int foreign = 0;
    context->onLogicalDimensionsChanged.connect([&](int32_t, int32_t, double, int32_t) { ++foreign; });
    make();
    EXPECT_EQ(2u, context->onLogicalDimensionsChanged.num_slots());
    EXPECT_EQ(1u, context->onRotationChanged.num_slots());
    EXPECT_EQ(1u, provider->onCursorMove.num_slots());
    provider->onLogicalDimensionsChanged(1000, 1000, 1.0, 0);  // the provider's report works as the context's
    EXPECT_EQ((Frames{kPark, kPark}), recorder->waitFor(2));

    source->stop();
    EXPECT_EQ(1, provider->stopCount());
    EXPECT_EQ(1u, context->onLogicalDimensionsChanged.num_slots());
    EXPECT_EQ(0u, context->onRotationChanged.num_slots());
    EXPECT_EQ(0u, provider->onCursorMove.num_slots() + provider->onCursorViewPortChanged.num_slots() +
                      provider->onLogicalDimensionsChanged.num_slots());
    context->onLogicalDimensionsChanged(5, 5, 1.0, 0);
    EXPECT_EQ(1, foreign);

    log.clear();
    source->stop();
    EXPECT_EQ(1, provider->stopCount());
    EXPECT_TRUE(log.has("Entering function brackenfold::RelativeMouseStateFini::onEnter"));
}

TEST_F(RelativeMouseSourceTest, AProviderThatNeverCompletesItsStopIsGivenUpOn)
{
    {
        std::lock_guard<std::mutex> guard(provider->lock);
        provider->holdStop = true;
    }
    make();
    std::thread stopper([&] { source->stop(); });
    ASSERT_NE(0, bfsim_clock_wait_for_pending(1, 10000));
    testclock::advance(2000ms);
    stopper.join();
    EXPECT_TRUE(log.has("provider did not complete its stop"));
    const auto late = provider->takeHeldStop();
    ASSERT_TRUE(late);
    late(boost::system::error_code());  // after the wait gave up: harmless
    source.reset();
}

TEST_F(RelativeMouseSourceTest, CompletionsAndSignalsAfterTheSourceIsGoneAreHarmless)
{
    {
        std::lock_guard<std::mutex> guard(provider->lock);
        provider->holdStart = true;
    }
    make();
    source.reset();  // without stop: the owner forgot
    provider->heldStart(boost::system::error_code(1, boost::system::system_category()));
    provider->onCursorMove(1, 1);
    context->onRotationChanged(2);
    EXPECT_TRUE(recorder->all().empty());
}

TEST_F(RelativeMouseSourceTest, AFailedProviderStartEndsInFini)
{
    provider->startResult = boost::system::error_code(5, boost::system::system_category());
    make();
    sync();
    EXPECT_TRUE(log.has("ec=5"));
    EXPECT_EQ(1, provider->stopCount());
    source->rmiLogicalDimensions(1000, 1000, 1.0, 0);
    source->killFocus();
    sync();
    EXPECT_TRUE(log.has("Event brackenfold::RelativeMouseState::killFocus not processed in RelativeMouseStateFini"));
    EXPECT_TRUE(recorder->all().empty());
}

TEST_F(RelativeMouseSourceTest, AStopAfterAFailedProviderStartLeavesNoSlotOnTheInputContext)
{
    provider->startResult = boost::system::error_code(5, boost::system::system_category());
    make();
    sync();
    ASSERT_EQ(1u, context->onLogicalDimensionsChanged.num_slots());
    source->stop();
    EXPECT_EQ(0u, context->onLogicalDimensionsChanged.num_slots());
    EXPECT_EQ(0u, context->onRotationChanged.num_slots());
    // Started again, it connects once more, and its stop takes that off too.
    provider->startResult = boost::system::error_code();
    source->start(context);
    EXPECT_EQ(1u, context->onLogicalDimensionsChanged.num_slots());
    source->stop();
    EXPECT_EQ(0u, context->onLogicalDimensionsChanged.num_slots() + context->onRotationChanged.num_slots());
}

TEST(RelativeMouseSourceBeforeStart, EventsBeforeStartAreDropped)
{
    KVStore config;
    RelativeMouseSource source(config);
    auto recorder = boost::make_shared<FrameRecorder>();
    source.registerTarget(recorder);
    source.mouseLButton(true, 1, 1, 0, false);
    source.doRawMove(999, 999);
    source.rmiLogicalDimensions(10, 10, 1.0, 0);
    source.postAndWait([](const RelativeMouseSource::StatePtr& state) { EXPECT_FALSE(state); });
    EXPECT_TRUE(recorder->all().empty());
}

// The whole road: a host-like context reports the phone's size (the window
// context never does), the window's clicks and raw motion become relative
// frames at the element registered with the generic source.
TEST_F(RelativeMouseSourceTest, AWindowAndAHostContextDriveTheRelativeMouseThroughTheGenericSource)
{
    startPump();
    ScopedOSALRegistration client{
        "WindowsBluetoothHIDDeviceClient",
        OSALFactory::Creator<IBluetoothHIDDeviceClient, KVStore>(
            [](const std::string&, const std::string&, const std::string&, const KVStore&) {
                return boost::shared_ptr<IBluetoothHIDDeviceClient>(
                    boost::make_shared<IBluetoothHIDDeviceClient::Dummy>());  // a relative mouse
            })};
    auto host = boost::make_shared<FakeInputContext>();
    auto composite = boost::make_shared<InputContextComposite>();
    composite->setMainInputContext(context);
    composite->addSecondaryContext("host", host);
    context->setSurface(0, 0, 1000, 1000);
    config.setContextAt("input", composite);
    GenericInputSource generic(config, InputFormat(3, 2, 2, 2));
    generic.registerTarget(recorder);
    generic.start();

    host->onLogicalDimensionsChanged(1000, 1000, 1.0, 0);
    recorder->waitFor(2);
    context->onMouseClickDown(IInputContext::LEFT_BUTTON, 500, 500);
    context->onRelativeMouseMove(3, -4);
    context->onMouseClickUp(IInputContext::LEFT_BUTTON, 500, 500);
    EXPECT_EQ((Frames{kPark, kPark, moveFrame(-499, -499), kLeftDown, moveFrame(5, -6), kLeftUp, kPark}),
              recorder->waitFor(7));
    EXPECT_EQ((std::vector<std::string>{"lock", "unlock 505,494"}), context->calls());
    generic.stop();
    EXPECT_EQ(1, provider->stopCount());
}

}  // namespace
