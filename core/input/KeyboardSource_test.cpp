/*
 * Drives the keyboard source through its public calls and compares the frames that reach a sink.
 * Frames arrive on the source's worker thread, so most tests post a fence key last and wait for
 * its frame; as steps run in order, the earlier ones are then done. The first fixture passes key
 * codes in directly, with the character path off. The second puts a simulated window and its input
 * context in front, so characters are translated on the test's thread from that window's keyboard
 * state.
 */
#include "core/input/KeyboardSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

#include "core/common/LogTestFixture.h"
#include "core/common/OSALFactory.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/WindowsHwndInputContext.h"
#include "platform/control.h"
#include "platform/windows.h"

using namespace brackenfold;

namespace {

struct Frame {
    uint8_t ch;
    uint8_t type;
    uint32_t extra;  // as stored
    bool operator==(const Frame& o) const { return ch == o.ch && type == o.type && extra == o.extra; }
};
std::ostream& operator<<(std::ostream& out, const Frame& f)
{
    // The byte fields are cast to int because a uint8_t would print as a character. std::dec
    // undoes the hex mode, which would otherwise stick to the stream.
    return out << "{ch " << int(f.ch) << ", type " << int(f.type) << ", extra 0x" << std::hex << f.extra << std::dec << "}";
}

// The extra field expected in a frame that carries a scan code. In the helpers below, type 0 is a
// press and 1 a release.
constexpr uint32_t kNone = 0xFFFFFFFFu;
Frame press(uint8_t ch) { return {ch, 0, kNone}; }
Frame release(uint8_t ch) { return {ch, 1, kNone}; }
Frame character(uint8_t type, uint32_t c) { return {0, type, c}; }

// The frames the source hands on; the test waits for them (the source works on its own thread).
class FrameSink : public IMediaElement {
public:
    // Runs on the source's worker, so the frame list is touched under the lock. The flag is
    // cleared before the throw, so one frame is lost and the next is recorded.
    void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override
    {
        const auto* data = reinterpret_cast<const IInputMediaBufferKeyboard::EventData*>(buffer->getRawBuffer());
        std::lock_guard<std::mutex> guard(lock);
        if (throwOnNext) {
            throwOnNext = false;
            throw std::runtime_error("sink failed");
        }
        frames.push_back({data->ch, data->type, data->extra});
        arrived.notify_all();
    }
    // The frames once `count` have arrived (a failed expectation after 10 s).
    std::vector<Frame> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is checked before waiting, so frames that are already there count. The
        // returned copy may hold more than count frames.
        EXPECT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [&] { return frames.size() >= count; }));
        return frames;
    }
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Frame> frames;
    bool throwOnNext = false;
};

// A key that marks the end of a test's steps: once its frame is there, every step before it has run.
constexpr uint32_t kFenceScan = 0x58;
// Works once per source: the key is not released, so a second fence would be swallowed as
// auto-repeat and the wait would time out.
void fence(KeyboardSource& source) { source.keyDown(0x7B, kFenceScan, 1); }

class KeyboardSourceTest : public brackenfold::testing::LogTestFixture {
protected:
    // The target is registered before a test can post a key, so no frame is dropped. With
    // typeFlags 0 the keys go by scan code.
    void make(uint32_t typeFlags = 0)
    {
        source = std::make_unique<KeyboardSource>(params, InputFormat(1, 2, 0, typeFlags));
        source->registerTarget(sink);
    }
    std::vector<Frame> framesUpToFence(size_t count)
    {
        // The count leaves out the fence. An unexpected extra frame is caught as well: either the
        // fence is not yet last, or the returned list is too long for the caller's comparison.
        auto frames = sink->waitFor(count + 1);
        EXPECT_EQ(press(kFenceScan), frames.back());
        frames.pop_back();
        return frames;
    }

    KVStore params;
    boost::shared_ptr<FrameSink> sink = boost::make_shared<FrameSink>();
    std::unique_ptr<KeyboardSource> source;
};

TEST_F(KeyboardSourceTest, AHeldKeyIsPressedOnceAndReleasedOnce)
{
    make();
    source->keyDown('A', 0x1E, 1);
    source->keyDown('A', 0x1E, 1);  // auto-repeat
    source->keyDown('A', 0x1E, 1);
    source->keyUp('A', 0x1E);
    source->keyUp('B', 0x30);  // never pressed
    // A repeat count of 3 in one event yields three presses, unlike the separate repeats of 'A'
    // above, which are dropped.
    source->keyDown('C', 0x2E, 3);
    fence(*source);
    EXPECT_EQ((std::vector<Frame>{press(0x1E), release(0x1E), press(0x2E), press(0x2E), press(0x2E)}), framesUpToFence(5));
}

TEST_F(KeyboardSourceTest, ReleaseAllGoesInScanCodeOrderWithKeysWithoutScanCodeLast)
{
    make();
    source->keyDown(VK_SHIFT, 0x2A, 1);
    source->keyDown(VK_MEDIA_PLAY_PAUSE, 0, 1);
    source->keyDown(0xB2, 0, 1);  // another key without scan code: no collision
    source->keyDown('A', 0x1E, 1);
    source->releaseAllKeys();
    source->releaseAllKeys();  // nothing left
    fence(*source);
    // Virtual-key codes are stored big-endian, so 0xB3 reads back as 0xB3000000 on a little-endian
    // machine. The releases follow the key ids 0x1E, 0x2A, 0x1000000B2 and 0x1000000B3, not the
    // order of the presses.
    const uint32_t play = boost::endian::native_to_big(uint32_t{0xB3});
    const uint32_t stop = boost::endian::native_to_big(uint32_t{0xB2});
    EXPECT_EQ((std::vector<Frame>{press(0x2A), {0, 0, play}, {0, 0, stop}, press(0x1E), release(0x1E), release(0x2A),
                                  {0, 1, stop}, {0, 1, play}}),
              framesUpToFence(8));
}

TEST_F(KeyboardSourceTest, FramesBeforeATargetAreDroppedButKeysAreKept)
{
    set_log_level(LOG_LEVEL_DEBUG);
    set_log_enable_private(true);  // the key lines are private
    // Built without make(), which would register the sink at once.
    source = std::make_unique<KeyboardSource>(params, InputFormat());
    bfsim_debug_clear();
    source->keyDown('A', 0x1E, 1);
    // The worker takes keys in order: once B's press is logged, A's press has
    // been built and dropped (B's own may or may not reach the target).
    source->keyDown('B', 0x30, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The fence cannot serve here, as no target would receive its frame, so the test polls the log
    // for B's scan code (0x30 is 48). That line is written before the frame is handed on, which is
    // why B's frame can still race with registerTarget.
    while (bfsim::debugOutput().find("scanCode: 48") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    source->registerTarget(sink);
    // The source remembers A as held although its press reached nobody, so this press is swallowed
    // and the release alone arrives.
    source->keyDown('A', 0x1E, 1);  // still held
    source->keyUp('A', 0x1E);
    fence(*source);
    auto frames = sink->waitFor(2);
    // If B's press did get through, three frames are due and the first wait may have returned too
    // early for the third. Waiting again and removing B brings both outcomes to the same two
    // frames.
    if (!frames.empty() && frames.front() == press(0x30)) {
        frames = sink->waitFor(3);
        frames.erase(frames.begin());
    }
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(release(0x1E), frames[0]);
    EXPECT_EQ(press(kFenceScan), frames[1]);
}

TEST_F(KeyboardSourceTest, AThrowingTargetIsLoggedAndTheLoopGoesOn)
{
    make();
    // Set before a key is posted, so the worker cannot be reading the flag. The press of 'A' is
    // then lost in the throw, and the arrival of the fence shows that the loop was entered again.
    sink->throwOnNext = true;
    source->keyDown('A', 0x1E, 1);
    fence(*source);
    EXPECT_TRUE(framesUpToFence(0).empty());
}

TEST_F(KeyboardSourceTest, SendLinesAreRedactedUnlessPrivateLoggingIsOn)
{
    set_log_level(LOG_LEVEL_DEBUG);
    make();
    // Drops the lines logged by the constructor and registerTarget, leaving the fence's line as
    // the one expected. sendKey logs before it sends, so the line is there once the frame is.
    bfsim_debug_clear();
    fence(*source);
    framesUpToFence(0);
    const auto lines = debugLinesOf("ALL__BFREMOTE");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("brackenfold::KeyboardSource::sendKey() [redacted]", lines[0].text);
}

TEST_F(KeyboardSourceTest, TheRecordGetsAppleWhenBuiltDirectlyAndStaysAsItWasThroughTheRegistry)
{
    params.setStringAt("osVersion", "14");
    make();
    // The default passed here is the opposite of the stored value, so false can come only from the
    // record.
    EXPECT_FALSE(params.getBoolAt("apple", true));  // stored false by the constructor

    KVStore record;
    const auto made = OSALFactory::instance().create<KeyboardSource>(record, InputFormat(), "KeyboardSource");
    ASSERT_TRUE(made);
    EXPECT_TRUE(record.getBoolAt("apple", true));  // absent: the default answers
}

// Characters, with a window context on this thread as the generic input source has it.
class KeyboardCharacterTest : public KeyboardSourceTest {
protected:
    void SetUp() override
    {
        KeyboardSourceTest::SetUp();
        window = bfsim_window_create("Host", nullptr, 0, 0, 100, 100);
        context = boost::make_shared<WindowsHwndInputContext>(
            false, boost::shared_ptr<void>(reinterpret_cast<void*>(window), [](void*) {}));
        // The context must be in the record before make(1), since the source's constructor reads
        // it once and keeps it.
        params.setContextAt("input", context);
        make(1);
        context->onKeyDown.connect([this](uint32_t vk, uint32_t sc, int32_t r) { source->keyDown(vk, sc, r); });
        context->onKeyUp.connect([this](uint32_t vk, uint32_t sc) { source->keyUp(vk, sc); });
    }
    void TearDown() override
    {
        // The source goes first, so its worker is joined while the context is still held here.
        source.reset();
        context.reset();
        KeyboardSourceTest::TearDown();
    }
    void type(uint32_t vk, uint32_t scan, int flags = 0)
    {
        bfsim_window_key(window, vk, scan, flags, 1);
        // Pumping runs the window's handlers on this thread before type() returns, so the
        // character is looked up with the modifiers as they are at this key.
        bfsim_window_pump();
    }

    uintptr_t window = 0;
    boost::shared_ptr<WindowsHwndInputContext> context;
};

TEST_F(KeyboardCharacterTest, AKeyWithACharacterIsSentAsThatCharacterInHostOrder)
{
    type('A', 0x1E);
    type('A', 0x1E, BFSIM_KEY_UP);
    source->releaseAllKeys();  // nothing held on the character path
    fence(*source);
    EXPECT_EQ((std::vector<Frame>{character(0, 'a'), character(1, 'a')}), framesUpToFence(2));
}

TEST_F(KeyboardCharacterTest, ShiftIsSeenBecauseTheWindowsThreadTranslates)
{
    // Shift has no character and goes by scan code. By the release of 'A' it is up again, so a
    // fresh translation would give 'a'; the expected 'A' proves that the stored character is used.
    type(VK_SHIFT, 0x2A);
    type('A', 0x1E);
    type(VK_SHIFT, 0x2A, BFSIM_KEY_UP);
    type('A', 0x1E, BFSIM_KEY_UP);  // released with the character it was pressed with
    fence(*source);
    EXPECT_EQ((std::vector<Frame>{press(0x2A), character(0, 'A'), release(0x2A), character(1, 'A')}), framesUpToFence(4));
}

TEST_F(KeyboardCharacterTest, CtrlOneReleasedAfterCtrlLeavesNoKeyHeld)
{
    type(VK_CONTROL, 0x1D);
    type('1', 0x02);  // no character with Ctrl: the scan-code path
    type(VK_CONTROL, 0x1D, BFSIM_KEY_UP);
    type('1', 0x02, BFSIM_KEY_UP);  // produces '1' now, but takes its press's path
    // Would expose a key left behind: if the release of '1' had gone out as a character, scan code
    // 0x02 would still be held and be released here as an additional frame.
    source->releaseAllKeys();
    fence(*source);
    EXPECT_EQ((std::vector<Frame>{press(0x1D), press(0x02), release(0x1D), release(0x02)}), framesUpToFence(4));
}

TEST_F(KeyboardCharacterTest, ADeadKeyGoesByScanCodeAndTheHostStillComposes)
{
    // The dead key yields no character by itself, so it goes by scan code, and the E after it is
    // sent as a plain 'e'.
    type(VK_OEM_7, 0x28);
    type(VK_OEM_7, 0x28, BFSIM_KEY_UP);
    type('E', 0x12);
    type('E', 0x12, BFSIM_KEY_UP);
    fence(*source);
    EXPECT_EQ((std::vector<Frame>{press(0x28), release(0x28), character(0, 'e'), character(1, 'e')}), framesUpToFence(4));
    uint32_t message = 0;
    uint64_t ch = 0;
    // Searches the messages the host window received for the first WM_CHAR. Looking up characters
    // for the source must not use up the pending dead key, or the host would get a plain 'e'
    // (0x65) instead of 0xE9.
    for (int i = 0; bfsim_window_host_message(window, i, &message, &ch, nullptr); ++i)
        if (message == WM_CHAR) break;
    EXPECT_EQ(static_cast<uint32_t>(WM_CHAR), message);
    EXPECT_EQ(0xE9u, ch);  // the user's é is intact
}

}  // namespace
