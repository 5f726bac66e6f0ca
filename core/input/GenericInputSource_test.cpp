/*
 * Drives GenericInputSource through a fake input context and checks which calls come out at the
 * other end. The factory is given creators for mouse sources that write each call as text to a
 * global journal, so a test fires signals on the context, takes the journal and compares it with
 * an exact list. Global settings choose the driver's device type and whether positions are
 * converted, and SetUp() puts them back before each test. Two tests go further: one sends real
 * frames to a recorder, the other fires signals from a second thread during restarts.
 */
#include "core/input/GenericInputSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/LogCapture.h"
#include "core/common/OSALTesting.h"
#include "core/hid/IBluetoothHIDDeviceClient.h"
#include "core/input/AbsoluteMouseSource.h"
#include "core/input/MouseTestSupport.h"

using namespace brackenfold;
using brackenfold::testing::FakeInputContext;
using brackenfold::testing::FrameRecorder;
using brackenfold::testing::LogCapture;

namespace {

// Every call a mouse source gets, as text, across all sources the test made.
struct Journal {
    // Guards calls and the counting in mouseCreator(), because the racing test journals from two
    // threads.
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<std::string, int> made;  // by registry name
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    // Hands over the calls and leaves the journal empty, so each comparison sees just what
    // happened since the last take().
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }
};
// Global because the sources are made inside the factory, where a test has no pointer to them.
Journal g_journal;
// Atomic because the racing test's window thread reads it through shouldUseClientCoords().
std::atomic<bool> g_clientCoords{true};
std::atomic<uint32_t> g_hidType{2};

// Writes each call as "name: call args", where the name tells which registration the factory
// picked. Flags print as 0 or 1, so a left press at 1,2 with id 0 and a reconnect reads "absolute:
// left 1,1,2,0,1".
class RecordingMouseSource : public IMouseSource {
public:
    explicit RecordingMouseSource(std::string name) : name(std::move(name)) {}
    virtual ~RecordingMouseSource() = default;
    void registerTarget(const boost::shared_ptr<IMediaElement>& t) override
    {
        // The cast tells the dummy that stop() puts in from the test's recorder, which makes the
        // order of the two visible in the journal.
        add(std::string("target ") + (dynamic_cast<IMediaElement::Dummy*>(t.get()) ? "dummy" : "real"));
    }
    void start(const boost::shared_ptr<IInputContext>& c) override { add(c ? "start" : "start without context"); }
    void stop() override { add("stop"); }
    // Not journaled, so the expected lists need no entry for the question asked on each pointer
    // event.
    bool shouldUseClientCoords() override { return g_clientCoords; }
    void killFocus() override { add("killFocus"); }
    void mouseMove(int32_t x, int32_t y, int32_t id) override { add("move " + args({x, y, id})); }
    void mouseLButton(bool down, int32_t x, int32_t y, uint32_t id, bool reconnect) override
    {
        // The id needs the explicit cast: a braced list of int32_t does not accept a uint32_t
        // variable, while a bool converts by itself.
        add("left " + args({down, x, y, int32_t(id), reconnect}));
    }
    void mouseRButton(bool down, int32_t x, int32_t y, bool reconnect) override
    {
        add("right " + args({down, x, y, reconnect}));
    }
    void touchMove(int32_t x, int32_t y, uint32_t id) override { add("touchMove " + args({x, y, int32_t(id)})); }
    void touch(bool down, int32_t x, int32_t y, uint32_t id, bool reconnect) override
    {
        add("touch " + args({down, x, y, int32_t(id), reconnect}));
    }
    void doRawMove(int32_t dx, int32_t dy) override { add("raw " + args({dx, dy})); }
    void mouseWheel(bool down, int32_t x, int32_t y, int32_t z) override { add("wheel " + args({down, x, y, z})); }

private:
    static std::string args(std::initializer_list<int32_t> values)
    {
        std::string text;
        for (int32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
        return text;
    }
    void add(const std::string& call) { g_journal.add(name + ": " + call); }
    const std::string name;
};

class FixedTypeClient final : public IBluetoothHIDDeviceClient {
public:
    // Read at the time of the call, so a test can change the driver's type between two sources.
    uint32_t getHidType() override { return g_hidType; }
    bool setLocalDeviceName(const std::string&) override { return false; }
    void restoreLocalDeviceName() override {}
};

// Makes a factory creator that counts what it makes under the given name. The lambda keeps its own
// copy of the name, since it is called long after this function has returned.
OSALFactory::Creator<IMouseSource, KVStore> mouseCreator(const std::string& name)
{
    return [name](const std::string&, const std::string&, const std::string&, const KVStore&) {
        {
            std::lock_guard<std::mutex> guard(g_journal.lock);
            ++g_journal.made[name];
        }
        return boost::shared_ptr<IMouseSource>(boost::make_shared<RecordingMouseSource>(name));
    };
}

class GenericInputSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Journal and settings outlive a test, so leftovers of the previous one are cleared here.
        g_journal.take();
        g_journal.made.clear();
        g_clientCoords = true;
        g_hidType = 2;
        params.setContextAt("input", context);
    }
    // Stops the source while the context, the recorder and the registrations are still in place.
    void TearDown() override { source.reset(); }

    // A started source for the format; the journal emptied of the set-up calls.
    void make(InputFormat format, bool apple = false)
    {
        // Nothing here sets the value back to false, and params last for the whole test, so a test
        // that needs both kinds of peer must make the plain one first.
        if (apple) params.setBoolAt("apple", true);
        source = std::make_unique<GenericInputSource>(params, format);
        // Has to precede start(), which passes the current target to the sources it makes.
        source->registerTarget(recorder);
        source->start();
        g_journal.take();
    }

    LogCapture log;
    ScopedOSALRegistration relative{"RelativeMouseSource", mouseCreator("relative")};
    ScopedOSALRegistration absolute{"AbsoluteMouseSource", mouseCreator("absolute")};
    ScopedOSALRegistration client{
        "WindowsBluetoothHIDDeviceClient",
        OSALFactory::Creator<IBluetoothHIDDeviceClient, KVStore>(
            [](const std::string&, const std::string&, const std::string&, const KVStore&) {
                return boost::shared_ptr<IBluetoothHIDDeviceClient>(boost::make_shared<FixedTypeClient>());
            })};
    boost::shared_ptr<FakeInputContext> context = boost::make_shared<FakeInputContext>();
    boost::shared_ptr<FrameRecorder> recorder = boost::make_shared<FrameRecorder>();
    KVStore params;
    std::unique_ptr<GenericInputSource> source;
};

TEST_F(GenericInputSourceTest, TheMouseSourceFollowsTheFormatAndTheDriversDeviceType)
{
    // Rows with flags 3 show that absolute wins when both bits are set; flags 2 with driver type 0
    // or 1 fall back to absolute; flags 0 and mouseType 0 both end without a source.
    const struct {
        uint32_t mouseType, typeFlags, hidType;
        const char* expected;  // the source made, "" for none
    } cases[] = {
        {3, 1, 2, "absolute"}, {3, 3, 2, "absolute"}, {3, 2, 2, "relative"}, {3, 2, 0, "absolute"},
        {3, 2, 1, "absolute"}, {3, 0, 2, ""},         {3, 0, 0, ""},         {0, 1, 2, ""},
        {0, 2, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mouseType " << c.mouseType << " typeFlags " << c.typeFlags << " hid "
                                          << c.hidType);
        // A "No suitable mouse source" line from an earlier row would spoil the log check of this
        // one.
        log.clear();
        g_hidType = c.hidType;
        g_journal.made.clear();
        // Also drops the "target dummy" and "stop" that the previous row's source journaled when
        // it went out of scope.
        g_journal.take();
        GenericInputSource generic(params, InputFormat(c.mouseType, 2, 2, c.typeFlags));
        generic.registerTarget(recorder);
        generic.start();
        const std::string made(c.expected);
        if (made.empty()) {
            EXPECT_TRUE(g_journal.made.empty());
            EXPECT_TRUE(g_journal.take().empty());
        } else {
            EXPECT_EQ(1, g_journal.made[made]);
            // One entry in the map means that the other kind was not made as well.
            EXPECT_EQ(1u, g_journal.made.size());
            EXPECT_EQ((std::vector<std::string>{made + ": target real", made + ": start"}), g_journal.take());
        }
        // The message needs a peer that wants a mouse but has no flag set; with mouseType 0 the
        // choice is never reached, so nothing is logged.
        EXPECT_EQ(c.mouseType != 0 && c.typeFlags == 0, log.has("No suitable mouse source"));
        context->onRelativeMouseMove(1, 2);  // connected only when a source was made
        if (made.empty())
            EXPECT_TRUE(g_journal.take().empty());
        else
            EXPECT_EQ((std::vector<std::string>{made + ": raw 1,2"}), g_journal.take());
    }
}

TEST_F(GenericInputSourceTest, PointerEventsPassByTypeTouchTypeAndPrimary)
{
    using P = IInputContext::ePointerType;
    const P types[] = {IInputContext::POINTER_PEN, IInputContext::POINTER_TOUCH, IInputContext::POINTER_OTHER};
    for (uint32_t touchType : {0u, 1u, 2u}) {
        // Ends the old source before the next is made; what it journals while stopping is emptied
        // by make().
        source.reset();
        make(InputFormat(3, 2, touchType, 1));
        for (P type : types) {
            for (bool primary : {true, false}) {
                // The filter's rule in one line: at touchType 1 a primary pen passes and a
                // non-primary one does not, while at 2 both pass.
                const bool passes = type != IInputContext::POINTER_OTHER && touchType != 0 && (primary || touchType == 2);
                context->onPointerDown(type, 9, 110, 220, primary);
                context->onPointerUpdate(type, 9, 111, 221, primary);
                context->onPointerUp(type, 9, 112, 222, primary);
                // Screen positions come converted: the surface is at the screen's origin here.
                const std::vector<std::string> expected =
                    passes ? std::vector<std::string>{"absolute: touch 1,110,220,9,0", "absolute: touchMove 111,221,9",
                                                      "absolute: touch 0,112,222,9,0"}
                           : std::vector<std::string>{};
                EXPECT_EQ(expected, g_journal.take())
                    << "touchType " << touchType << " type " << type << " primary " << primary;
            }
        }
    }
}

TEST_F(GenericInputSourceTest, PointerPositionsAreConvertedWhenTheSourceAsksAndDroppedWhenThatFails)
{
    make(InputFormat(3, 2, 2, 1));
    // With the surface at 100,50, the screen position 300,300 becomes 200,250.
    context->setSurface(100, 50, 1000, 500);
    context->onPointerUpdate(IInputContext::POINTER_TOUCH, 1, 300, 300, true);
    // The same event now goes through unchanged, as the source no longer asks for surface
    // coordinates.
    g_clientCoords = false;
    context->onPointerUpdate(IInputContext::POINTER_TOUCH, 1, 300, 300, true);
    EXPECT_EQ((std::vector<std::string>{"absolute: touchMove 200,250,1", "absolute: touchMove 300,300,1"}),
              g_journal.take());

    // Needed for the failure to matter: without the request for surface coordinates no conversion
    // is tried.
    g_clientCoords = true;
    context->failConversions = true;
    context->onPointerDown(IInputContext::POINTER_TOUCH, 1, 300, 300, true);
    EXPECT_TRUE(g_journal.take().empty());
    EXPECT_TRUE(log.has("Unable to get pointer client position."));
}

// The last number of each journal line is the reconnect flag: 1 for the first event after a
// refresh(), 0 for the release that follows. Left click, touch and right click are each tried,
// since they reach the source through different calls.
TEST_F(GenericInputSourceTest, AfterRefreshOnlyTheFirstClickOrTouchReconnects)
{
    make(InputFormat(3, 2, 2, 1));
    source->refresh();
    context->onMouseClickDown(IInputContext::LEFT_BUTTON, 1, 2);
    context->onMouseClickUp(IInputContext::LEFT_BUTTON, 1, 2);
    source->refresh();
    context->onPointerDown(IInputContext::POINTER_TOUCH, 4, 5, 6, true);
    context->onPointerUp(IInputContext::POINTER_TOUCH, 4, 5, 6, true);
    source->refresh();
    context->onMouseClickDown(IInputContext::RIGHT_BUTTON, 7, 8);
    context->onMouseClickUp(IInputContext::RIGHT_BUTTON, 7, 8);
    source->refresh();
    source->start();  // start clears a pending reconnect
    context->onMouseClickDown(IInputContext::LEFT_BUTTON, 1, 2);
    EXPECT_EQ((std::vector<std::string>{"absolute: left 1,1,2,0,1", "absolute: left 0,1,2,0,0",
                                        "absolute: touch 1,5,6,4,1", "absolute: touch 0,5,6,4,0",
                                        "absolute: right 1,7,8,1", "absolute: right 0,7,8,0",
                                        "absolute: left 1,1,2,0,0"}),
              g_journal.take());
}

TEST_F(GenericInputSourceTest, CursorMovesAreDeduplicatedAndRawMotionPassesThrough)
{
    // Flags 2 with driver type 2 give the relative source, which gets cursor moves as well as raw
    // motion.
    make(InputFormat(3, 2, 2, 2));
    context->onAbsoluteMouseMove(10, 20);
    context->onAbsoluteMouseMove(10, 20);
    // One changed coordinate is enough to count as a new position.
    context->onAbsoluteMouseMove(10, 21);
    context->onAbsoluteMouseMove(-1, -1);  // the initial "last position" is not a real one to skip
    context->onRelativeMouseMove(-3, 4);
    EXPECT_EQ((std::vector<std::string>{"relative: move 10,20,0", "relative: move 10,21,0", "relative: move -1,-1,0",
                                        "relative: raw -3,4"}),
              g_journal.take());
}

TEST_F(GenericInputSourceTest, WheelStepsAreClampedAndRunTheOtherWayForAnApplePeer)
{
    // Each expected text reads down, x, y, steps. Delta 5 is clamped to 3, and to -3 with down 0
    // for an apple peer; INT32_MIN shows that the clamp comes before the sign change, and 0 stays
    // 0 with down 0 for both.
    const struct {
        int32_t delta;
        const char* plain;
        const char* apple;
    } cases[] = {
        {5, "wheel 1,3,4,3", "wheel 0,3,4,-3"},  {-5, "wheel 0,3,4,-3", "wheel 1,3,4,3"},
        {0, "wheel 0,3,4,0", "wheel 0,3,4,0"},   {2, "wheel 1,3,4,2", "wheel 0,3,4,-2"},
        {-1, "wheel 0,3,4,-1", "wheel 1,3,4,1"}, {INT32_MIN, "wheel 0,3,4,-3", "wheel 1,3,4,3"},
    };
    // Plain first, because make() only ever switches apple on.
    for (bool apple : {false, true}) {
        source.reset();
        make(InputFormat(3, 2, 2, 1), apple);
        for (const auto& c : cases) {
            context->onRelativeMouseWheel(c.delta, 3, 4);
            EXPECT_EQ((std::vector<std::string>{std::string("absolute: ") + (apple ? c.apple : c.plain)}),
                      g_journal.take())
                << c.delta << " apple " << apple;
        }
    }
}

TEST_F(GenericInputSourceTest, StopDropsTheSourcesAndStartMakesFreshOnesConnectedOnce)
{
    make(InputFormat(3, 2, 2, 1));
    source->stop();
    // The order matters: with the dummy in place before stop(), nothing sent while stopping can
    // reach the real target.
    EXPECT_EQ((std::vector<std::string>{"absolute: target dummy", "absolute: stop"}), g_journal.take());
    context->onAbsoluteMouseMove(1, 1);
    // Lost focus would journal a killFocus if its connection had survived the stop.
    context->onInputSurfaceLostFocus();
    EXPECT_TRUE(g_journal.take().empty());
    source->stop();  // twice: nothing more

    source->start();
    // One from make() and one from this start(): the stopped source is not used again.
    EXPECT_EQ(2, g_journal.made["absolute"]);
    g_journal.take();
    context->onAbsoluteMouseMove(2, 2);
    context->onMouseClickDown(IInputContext::LEFT_BUTTON, 3, 3);
    context->onMouseClickUp(IInputContext::LEFT_BUTTON, 3, 3);
    context->onRelativeMouseMove(4, 4);
    context->onRelativeMouseWheel(1, 5, 5);
    context->onPointerDown(IInputContext::POINTER_TOUCH, 6, 6, 6, true);
    context->onPointerUpdate(IInputContext::POINTER_TOUCH, 6, 7, 7, true);
    context->onPointerUp(IInputContext::POINTER_TOUCH, 6, 8, 8, true);
    context->onInputSurfaceLostFocus();
    // The exact list also proves single connections: a handler left over from before the stop
    // would make its line appear twice.
    EXPECT_EQ((std::vector<std::string>{"absolute: move 2,2,0", "absolute: left 1,3,3,0,0", "absolute: left 0,3,3,0,0",
                                        "absolute: raw 4,4", "absolute: wheel 1,5,5,1", "absolute: touch 1,6,6,6,0",
                                        "absolute: touchMove 7,7,6", "absolute: touch 0,8,8,6,0",
                                        "absolute: killFocus"}),
              g_journal.take());
}

TEST_F(GenericInputSourceTest, WithoutAnInputContextNothingStarts)
{
    KVStore empty;
    GenericInputSource generic(empty, InputFormat(3, 2, 2, 1));
    EXPECT_FALSE(empty.getBoolAt("apple"));  // stored in the caller's record
    generic.start();
    EXPECT_TRUE(log.has("No input context, not starting"));
    EXPECT_TRUE(g_journal.made.empty());
    // Stopping a source that never got going must work too, with no connections and no sources to
    // drop.
    generic.stop();
}

// Keys and mouse input of one peer reach the one element registered with the
// generic source; one registered later does not reach sources already made.
TEST_F(GenericInputSourceTest, KeyAndMouseFramesReachTheRegisteredElement)
{
    // Puts the real absolute source in place of the recording one, so this test sees frames and
    // not journal lines.
    ScopedOSALRegistration absoluteAgain{
        "AbsoluteMouseSource",
        OSALFactory::Creator<IMouseSource, KVStore>([](const std::string&, const std::string&, const std::string&,
                                                       const KVStore&) {
            return boost::shared_ptr<IMouseSource>(boost::make_shared<AbsoluteMouseSource>());
        })};
    make(InputFormat(3, 2, 2, 1));
    context->onMouseClickDown(IInputContext::LEFT_BUTTON, 500, 250);
    context->onKeyDown('A', 0x1E, 1);
    const auto frames = recorder->waitFor(2);
    EXPECT_EQ(brackenfold::testing::mouseFrame(IInputMediaBufferMouse::LEFT_DOWN, 32767, 32767), frames[0]);
    EXPECT_EQ('k', frames[1].kind);
    // For a key frame the recorder's x holds the scan code, here the 0x1E sent above.
    EXPECT_EQ(0x1Eu, frames[1].x);

    const auto later = boost::make_shared<FrameRecorder>();
    source->registerTarget(later);
    context->onMouseClickUp(IInputContext::LEFT_BUTTON, 500, 250);
    // The release still arrives at the first recorder as its third frame, because the mouse source
    // keeps the target it was given at start(). Only after that does the empty list of the later
    // one mean anything.
    EXPECT_EQ(3u, recorder->waitFor(3).size());
    EXPECT_TRUE(later->all().empty());
}

// Signals keep coming from the window's thread while the source stops and
// starts again: a handler never finds a half-dropped source.
TEST_F(GenericInputSourceTest, HandlersRacingStopAndStartFindConsistentSources)
{
    make(InputFormat(3, 2, 2, 1));
    std::atomic<bool> running{true};
    std::thread window([&] {
        int i = 0;
        while (running) {
            // The position changes with each pass, so the duplicate check does not swallow the
            // moves.
            context->onAbsoluteMouseMove(i, i);
            context->onPointerUpdate(IInputContext::POINTER_TOUCH, 1, i, i, true);
            context->onInputSurfaceLostFocus();
            ++i;
        }
    });
    for (int round = 0; round < 50; ++round) {
        // A signal caught in between waits for the lock and then finds either no source or the new
        // one, and both must be handled.
        source->stop();
        source->start();
    }
    running = false;
    // Joined before the count is read, as the test reads the map without the journal's lock.
    window.join();
    source->stop();
    // One source from make() and one for each of the 50 rounds.
    EXPECT_EQ(51, g_journal.made["absolute"]);
}

}  // namespace
