/*
 * Drives AbsoluteMouseSource through its input methods and compares the frames that reach a
 * recorder, and the capture calls that reach a fake context, with exact expected lists. The
 * fixture connects both before each of its tests, so these start with a 1000 by 500 surface and
 * nothing held. The last test builds a bare source instead, to see what happens before start and
 * registerTarget.
 */
#include "core/input/AbsoluteMouseSource.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/common/LogCapture.h"
#include "core/input/MouseTestSupport.h"

using namespace brackenfold;
using brackenfold::testing::FakeInputContext;
using brackenfold::testing::FrameRecorder;
using brackenfold::testing::mouseFrame;
using brackenfold::testing::RecordedFrame;
using brackenfold::testing::touchFrame;

namespace {

using Mouse = IInputMediaBufferMouse;

class AbsoluteMouseSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source.registerTarget(recorder);
        source.start(context);
    }
    boost::shared_ptr<FakeInputContext> context = boost::make_shared<FakeInputContext>();  // 1000 × 500
    boost::shared_ptr<FrameRecorder> recorder = boost::make_shared<FrameRecorder>();
    AbsoluteMouseSource source;
};

TEST_F(AbsoluteMouseSourceTest, PositionsAreScaledToTheFullRangeAndClampedToTheSurface)
{
    // Half of either side is 32767.5, truncated to 32767. One unit short of the edge stays below
    // full scale: 999 * 65535 / 1000 gives 65469 and 499 * 65535 / 500 gives 65403.
    const struct {
        int32_t x, y;
        int32_t sx, sy;
    } cases[] = {
        {500, 250, 32767, 32767}, {-5, 600, 0, 65535}, {0, 0, 0, 0},
        {1000, 500, 65535, 65535}, {999, 499, 65469, 65403}, {INT32_MIN, INT32_MAX, 0, 65535},
    };
    for (const auto& c : cases) {
        recorder->clear();
        source.mouseMove(c.x, c.y, 0);
        // The contact id is cut to its low byte, 7. The leading 0 in the expected touchFrame is
        // the move type; a press shows as 2 and a release as 1.
        source.touchMove(c.x, c.y, 0x207);
        EXPECT_EQ((std::vector<RecordedFrame>{mouseFrame(Mouse::MOVE, c.sx, c.sy), touchFrame(0, c.sx, c.sy, 7)}),
                  recorder->all())
            << c.x << "," << c.y;
    }
}

TEST_F(AbsoluteMouseSourceTest, ScalingDoesNotOverflowOnAWideSurface)
{
    // 39999 * 65535 is 2621334465, past the int32 limit of 2147483647, so 32-bit arithmetic would
    // overflow. In 64 bits, dividing by 40000 gives 65533.
    context->setSurface(0, 0, 40000, 30000);
    source.mouseMove(39999, 20000, 0);
    EXPECT_EQ((std::vector<RecordedFrame>{mouseFrame(Mouse::MOVE, 65533, 43690)}), recorder->all());
}

TEST_F(AbsoluteMouseSourceTest, ClicksAndTouchesGivePressAndReleaseFramesAndHoldTheCaptureOnce)
{
    source.mouseLButton(true, 500, 250, 0, true);
    source.touch(true, 250, 125, 7, false);  // a second press while held
    source.mouseLButton(false, 500, 250, 0, false);
    // Two presses give one capture: the touch joined a hold already counted, and the mouse release
    // ended it although contact 7 was still down.
    EXPECT_EQ((std::vector<std::string>{"capture", "release capture"}), context->calls());
    source.touch(false, 250, 125, 7, false);  // a release too many: the count stays at zero
    source.touch(true, 0, 0, 7, false);       // so this press captures again
    EXPECT_EQ((std::vector<std::string>{"capture", "release capture", "capture"}), context->calls());
    EXPECT_EQ((std::vector<RecordedFrame>{mouseFrame(Mouse::LEFT_DOWN, 32767, 32767), touchFrame(2, 16383, 16383, 7),
                                          mouseFrame(Mouse::LEFT_UP, 32767, 32767), touchFrame(1, 16383, 16383, 7),
                                          touchFrame(2, 0, 0, 7)}),
              recorder->all());
}

TEST_F(AbsoluteMouseSourceTest, RightClicksRawMotionAndFocusLossSendNothing)
{
    source.mouseRButton(true, 10, 10, false);
    source.mouseRButton(false, 10, 10, true);
    source.doRawMove(5, -5);
    source.killFocus();
    source.stop();
    EXPECT_TRUE(recorder->all().empty());
    EXPECT_TRUE(context->calls().empty());
    EXPECT_TRUE(source.shouldUseClientCoords());
}

TEST_F(AbsoluteMouseSourceTest, WheelStepsGoBigEndianWhateverThePosition)
{
    source.mouseWheel(true, 123, 456, 3);
    source.mouseWheel(false, -1, -1, -2);
    const auto frames = recorder->all();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(Mouse::WHEEL, frames[0].type);
    EXPECT_EQ(Mouse::WHEEL_ALT, frames[1].type);
    const auto raw = recorder->raw(0);
    ASSERT_EQ(20u, raw.size());
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 3}), std::vector<uint8_t>(raw.begin(), raw.begin() + 8));
    const auto second = recorder->raw(1);
    // Bytes 4 to 7 hold the wheel step, so -2 shows as FF FF FF FE, two's complement with the high
    // byte first.
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}), std::vector<uint8_t>(second.begin() + 4, second.begin() + 8));
}

// Without a surface size there is no position: moves are dropped, while
// presses and releases still go (at 0) and keep the capture count.
TEST_F(AbsoluteMouseSourceTest, AnEmptyOrFailedSurfaceDropsMovesButNotButtons)
{
    for (const bool failed : {false, true}) {
        recorder->clear();
        // The first round has a surface of width 0; the second has a valid 1000 by 500 surface,
        // but the call for it fails.
        context->setSurface(0, 0, failed ? 1000 : 0, 500);
        context->failRect = failed;
        source.mouseMove(10, 10, 0);
        source.touchMove(10, 10, 3);
        source.mouseLButton(true, 10, 10, 0, false);
        source.mouseLButton(false, 10, 10, 0, false);
        source.mouseWheel(true, 0, 0, 1);
        const auto frames = recorder->all();
        ASSERT_EQ(3u, frames.size()) << failed;
        EXPECT_EQ(mouseFrame(Mouse::LEFT_DOWN, 0, 0), frames[0]);
        EXPECT_EQ(mouseFrame(Mouse::LEFT_UP, 0, 0), frames[1]);
        EXPECT_EQ(Mouse::WHEEL, frames[2].type);
    }
    EXPECT_EQ((std::vector<std::string>{"capture", "release capture", "capture", "release capture"}), context->calls());
}

TEST(AbsoluteMouseSourceStandalone, FramesBeforeStartOrWithoutTargetGoNowhereSafely)
{
    AbsoluteMouseSource source;
    source.mouseMove(1, 1, 0);
    // With no context the press still counts as held, and with no target its frame is lost. The
    // release after registerTarget is therefore the one frame recorded, at 0, 0 for want of a
    // surface size.
    source.mouseLButton(true, 1, 1, 0, false);
    source.mouseWheel(true, 0, 0, 1);
    auto recorder = boost::make_shared<FrameRecorder>();
    source.registerTarget(recorder);
    source.mouseLButton(false, 1, 1, 0, false);
    EXPECT_EQ((std::vector<RecordedFrame>{mouseFrame(Mouse::LEFT_UP, 0, 0)}), recorder->all());
}

}  // namespace
