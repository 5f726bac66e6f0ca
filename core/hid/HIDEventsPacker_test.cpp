/*
 * Feeds mouse and keyboard frames to a HIDEventsPacker and compares the packed bytes that reach a
 * collecting target. The fixture registers that target up front and asks for the 0xA1 byte, so its
 * expected reports are in full; a derived fixture covers the short form. Buttons and keys stay
 * held between frames, so later steps of a test depend on those before them. The last two tests
 * check the buffer classes themselves, mainly which copies share their bytes.
 */
#include "core/hid/HIDEventsPacker.h"

#include <gtest/gtest.h>

#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/LogCapture.h"
#include "core/common/OSALFactory.h"
#include "core/hid/IInputMediaBufferHID.h"
#include "core/hid/RawMediaBuffer.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"

using namespace brackenfold;
using brackenfold::testing::LogCapture;

namespace {

using Bytes = std::vector<uint8_t>;
using M = IInputMediaBufferMouse;

// Keeps every packed frame it is given.
class Collector : public IMediaElement {
public:
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override { frames.push_back(frame); }

    // A frame of another kind gives an empty vector, and an index past the end throws from at, so
    // a missing frame fails the test instead of reading beyond the list.
    Bytes bytes(size_t index) const
    {
        auto hid = boost::dynamic_pointer_cast<IInputMediaBufferHID>(frames.at(index));
        if (!hid) return Bytes();
        auto report = hid->payload().report;
        return Bytes(report->map(), report->map() + report->getSize());
    }
    std::vector<boost::shared_ptr<IMediaBuffer>> frames;
};

// Mouse frames made as the sources make them: values in network byte order.
boost::shared_ptr<IMediaBuffer> mouse(int32_t x, int32_t y, uint8_t event, int64_t timestamp = -1)
{
    // The casts keep the bit pattern: -3 is passed as 0xFFFFFFFD and comes out of the packer as
    // 0xFD.
    return boost::make_shared<M>(static_cast<uint32_t>(x), static_cast<uint32_t>(y), event, true, timestamp);
}
boost::shared_ptr<IMediaBuffer> key(uint8_t scanCode, bool down)
{
    return boost::make_shared<IInputMediaBufferKeyboard>(scanCode, down ? IInputMediaBufferKeyboard::KEY_DOWN
                                                                        : IInputMediaBufferKeyboard::KEY_UP);
}

constexpr uint8_t kLeftShift = 0x2A;  // usage 0xE1
constexpr uint8_t kScanA = 0x1E;      // usage 0x04

class PackerTest : public ::testing::Test {
protected:
    explicit PackerTest(bool withBtCode = true)
        : packer(KVStore(), InputFormat(), withBtCode), collector(boost::make_shared<Collector>())
    {
        packer.registerTarget(collector);
    }

    LogCapture log;
    HIDEventsPacker packer;
    boost::shared_ptr<Collector> collector;
};

}  // namespace

TEST_F(PackerTest, MouseEventsKeepTheButtonsAndClampTheAxes)
{
    struct Step {
        int32_t x, y;
        uint8_t event;
        Bytes report;
    };
    // The order of the rows counts, because buttons carry over: right (0x02) followed by middle
    // (0x04) gives 0x06, and the wheel rows repeat it until right is released.
    const std::vector<Step> steps = {
        {0, 0, M::LEFT_DOWN, {0xA1, 0x01, 0x01, 0x00, 0x00, 0x00}},
        {5, -3, M::MOVE, {0xA1, 0x01, 0x01, 0x05, 0xFD, 0x00}},
        {0, 0, M::LEFT_UP, {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {300, -300, M::MOVE, {0xA1, 0x01, 0x00, 0x7F, 0x80, 0x00}},  // clamped, not wrapped
        {200, 127, M::MOVE, {0xA1, 0x01, 0x00, 0x7F, 0x7F, 0x00}},
        {-128, 128, M::MOVE, {0xA1, 0x01, 0x00, 0x80, 0x7F, 0x00}},
        {0, 0, M::RIGHT_DOWN, {0xA1, 0x01, 0x02, 0x00, 0x00, 0x00}},
        {0, 0, M::MIDDLE_DOWN, {0xA1, 0x01, 0x06, 0x00, 0x00, 0x00}},
        {9, -2, M::WHEEL, {0xA1, 0x01, 0x06, 0x00, 0x00, 0xFE}},  // the wheel takes the second value only
        {9, 500, M::WHEEL_ALT, {0xA1, 0x01, 0x06, 0x00, 0x00, 0x7F}},
        {0, 0, M::RIGHT_UP, {0xA1, 0x01, 0x04, 0x00, 0x00, 0x00}},
        {0, 0, M::MIDDLE_UP, {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        packer.onFrame(mouse(steps[i].x, steps[i].y, steps[i].event));
        // Asserted so that bytes(i) below has a frame to read; it also shows that one event makes
        // exactly one report.
        ASSERT_EQ(collector->frames.size(), i + 1);
        EXPECT_EQ(collector->bytes(i), steps[i].report) << "step " << i;
    }
    // What the user moves goes to the private log only, at debug level.
    EXPECT_TRUE(log.has("rep.axisX:5, rep.axisY:-3, rep.axisZ:0"));
}

TEST_F(PackerTest, MouseMovesReachTheLogOnlyWhenPrivateLoggingIsOn)
{
    // Turning private logging off hides the values; the report is still delivered.
    set_log_enable_private(false);
    packer.onFrame(mouse(5, -3, M::MOVE));
    EXPECT_FALSE(log.has("rep.axisX:5"));
    EXPECT_EQ(collector->frames.size(), 1u);
}

TEST_F(PackerTest, PackedFramesCarryTheirKindTypeAndSourceTime)
{
    packer.onFrame(mouse(1, 1, M::MOVE, 4242));
    packer.onFrame(key(kScanA, true));
    ASSERT_EQ(collector->frames.size(), 2u);
    auto first = boost::dynamic_pointer_cast<IInputMediaBufferHID>(collector->frames[0]);
    auto second = boost::dynamic_pointer_cast<IInputMediaBufferHID>(collector->frames[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->payload().hidType, 0u);
    EXPECT_EQ(first->payload().sourceTimestamp, 4242);
    EXPECT_EQ(first->getType(), 12);
    EXPECT_EQ(first->payload().report->getSize(), 6);
    EXPECT_EQ(second->payload().hidType, 1u);
    EXPECT_EQ(second->payload().sourceTimestamp, 0);  // a keyboard frame has no time stamp
    EXPECT_EQ(second->payload().report->getSize(), 11);
    // The frame's own size is that of the payload record, not of the 6 report bytes, which are
    // reached through payload().report.
    EXPECT_EQ(first->getSize(), static_cast<int32_t>(sizeof(IInputMediaBufferHID::Payload)));
}

TEST_F(PackerTest, LeftShiftSetsItsModifierAndTakesASlot)
{
    // Left shift sets modifier bit 0x02 and also fills the first slot. When it is released before
    // the other key, the first slot goes to zero and 0x04 stays in the second.
    packer.onFrame(key(kLeftShift, true));
    packer.onFrame(key(kScanA, true));
    packer.onFrame(key(kLeftShift, false));
    packer.onFrame(key(kScanA, false));
    ASSERT_EQ(collector->frames.size(), 4u);
    EXPECT_EQ(collector->bytes(0), (Bytes{0xA1, 0x02, 0x02, 0xE1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(collector->bytes(1), (Bytes{0xA1, 0x02, 0x02, 0xE1, 0x04, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(collector->bytes(2), (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(collector->bytes(3), (Bytes{0xA1, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PackerTest, ANinthKeyIsNotRecordedUntilASlotFrees)
{
    const uint8_t scans[] = {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    for (uint8_t scan : scans) packer.onFrame(key(scan, true));
    ASSERT_EQ(collector->frames.size(), 9u);
    const Bytes eight = collector->bytes(7);
    for (size_t slot = 3; slot < 11; ++slot) EXPECT_NE(eight[slot], 0) << "slot " << slot - 3;
    EXPECT_EQ(collector->bytes(8), eight);  // the ninth press changed nothing

    // The third slot is byte 5 of the report, after three leading bytes and two slots. The later
    // slots do not move up, so byte 5 is where the next press lands.
    packer.onFrame(key(0x20, false));  // frees the third slot
    EXPECT_EQ(collector->bytes(9)[5], 0);
    packer.onFrame(key(0x26, true));
    const Bytes refilled = collector->bytes(10);
    EXPECT_NE(refilled[5], 0);
    // Differs from the earlier value, so the slot holds the newly pressed key and not the one
    // released.
    EXPECT_NE(refilled[5], eight[5]);
}

TEST_F(PackerTest, FramesThatCannotBePackedChangeNothing)
{
    // The left button is held before the bad frames, so that the last step can show the state
    // survived them.
    packer.onFrame(mouse(0, 0, M::LEFT_DOWN));
    const size_t before = collector->frames.size();
    struct Case {
        const char* what;
        boost::shared_ptr<IMediaBuffer> frame;
        const char* line;  // null: no line at all
    };
    uint8_t shortBytes[4] = {10, 0, 0, 0};
    // Failures that the packer logs expect their line; type 28 is neither keyboard nor mouse and
    // must pass without one. Scan code 0x70 appears in the log as decimal 112.
    const Case cases[] = {
        {"null frame", nullptr, "no frame, dropped"},
        {"unknown mouse event", mouse(0, 0, 9), "unknown event type:9"},
        {"key without usage", key(0x70, true), "failed translating keycode: 112"},
        {"short mouse record", boost::make_shared<RawMediaBuffer>(10, shortBytes, 4), "error parsing mouse event."},
        {"short keyboard record", boost::make_shared<RawMediaBuffer>(9, shortBytes, 4),
         "error parsing keyboard event."},
        {"touch frame", boost::make_shared<RawMediaBuffer>(28, 64), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::clear();
        packer.onFrame(c.frame);
        EXPECT_EQ(collector->frames.size(), before);
        if (c.line)
            EXPECT_TRUE(log.has(c.line));
        else
            EXPECT_EQ(LogCapture::text(), "");
    }
    packer.onFrame(mouse(1, 0, M::MOVE));
    EXPECT_EQ(collector->bytes(before), (Bytes{0xA1, 0x01, 0x01, 0x01, 0x00, 0x00}));  // left still held
}

TEST_F(PackerTest, StopForgetsTheStateAndTheTarget)
{
    packer.onFrame(mouse(0, 0, M::LEFT_DOWN));
    packer.onFrame(key(kLeftShift, true));
    packer.stop();
    // Packed as usual but handed to the dummy, so the collector still holds two frames.
    // Registering it again brings back the delivery, not the old buttons and modifiers.
    packer.onFrame(mouse(0, 0, M::MOVE));
    EXPECT_EQ(collector->frames.size(), 2u);  // sent to the null element
    packer.registerTarget(collector);
    packer.onFrame(mouse(0, 0, M::MOVE));
    packer.onFrame(key(kScanA, true));
    EXPECT_EQ(collector->bytes(2), (Bytes{0xA1, 0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(collector->bytes(3), (Bytes{0xA1, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0}));
}

namespace {
class PackerWithoutBtCode : public PackerTest {
protected:
    PackerWithoutBtCode() : PackerTest(false) {}
};
}  // namespace

TEST_F(PackerWithoutBtCode, ReportsLeaveTheFirstByteOut)
{
    packer.onFrame(mouse(5, 0, M::MOVE));
    packer.onFrame(key(kScanA, true));
    // Without the 0xA1 byte the reports start with their id and are 5 and 10 bytes long.
    EXPECT_EQ(collector->bytes(0), (Bytes{0x01, 0x00, 0x05, 0x00, 0x00}));
    EXPECT_EQ(collector->bytes(1), (Bytes{0x02, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PackerFromTheRegistry, IsMadeWithItsTranslator)
{
    // A packer made this way leaves out the 0xA1 byte: its keyboard report starts with the id
    // 0x02.
    auto packer = OSALFactory::instance().create<HIDEventsPacker>(KVStore(), InputFormat(), "HIDEventsPacker");
    auto collector = boost::make_shared<Collector>();
    packer->registerTarget(collector);
    packer->onFrame(key(kScanA, true));
    ASSERT_EQ(collector->frames.size(), 1u);
    EXPECT_EQ(collector->bytes(0), (Bytes{0x02, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0}));

    auto translator = OSALFactory::instance().create<IScancode2HID>(KVStore(), "");
    EXPECT_EQ(translator->translate(kScanA), 0x04);
    EXPECT_EQ(translator->translate(0x70), IScancode2HID::kNoUsage);
}

// --- The buffers --------------------------------------------------------------

TEST(RawMediaBufferTest, CopiesOwnTheirBytesAndSoftCopiesShareThem)
{
    auto original = boost::make_shared<RawMediaBuffer>(12, 3, 100);
    original->map()[0] = 7;
    // Type 255 with time -1 keeps the original's own values, 12 and 100; the call with 5 and 200
    // replaces both.
    auto copied = original->copy(255, -1);
    EXPECT_EQ(copied->getType(), 12);
    EXPECT_EQ(copied->getTimestamp(), 100);
    EXPECT_NE(copied->map(), original->map());
    EXPECT_EQ(copied->map()[0], 7);
    auto retyped = original->copy(5, 200);
    EXPECT_EQ(retyped->getType(), 5);
    EXPECT_EQ(retyped->getTimestamp(), 200);

    auto soft = boost::dynamic_pointer_cast<RawMediaBuffer>(original->soft_copy(255, -1));
    ASSERT_TRUE(soft);
    EXPECT_EQ(soft->map(), original->map());
    // The soft copy takes over ownership, and the original still points to the same bytes without
    // owning them. Resetting the original must therefore leave them usable through the copy.
    EXPECT_TRUE(soft->ownsData());
    EXPECT_FALSE(original->ownsData());
    // Either may go first: the bytes live while one of them does.
    original.reset();
    soft->map()[2] = 9;
    EXPECT_EQ(soft->map()[0], 7);

    uint8_t mine[2] = {1, 2};
    // Wraps the caller's array without copying it: the buffer does not own the bytes, so the array
    // has to outlive it.
    RawMediaBuffer wrapped(3, mine, 2, 5);
    EXPECT_EQ(wrapped.map(), mine);
    EXPECT_FALSE(wrapped.ownsData());
    EXPECT_EQ(wrapped.getRawMediaContext(), nullptr);
}

TEST(InputMediaBufferHIDTest, CopiesKeepTheKindAndTakeTheSourceTime)
{
    auto report = boost::make_shared<RawMediaBuffer>(12, 6);
    // 77 is the payload's source time and 1000 the frame's own time stamp. A copy with -1 gets
    // 1000 as its source time, not 77, and an explicit 55 replaces it.
    IInputMediaBufferHID frame(1, report, 77, 1000);
    EXPECT_EQ(frame.getTimestamp(), 1000);
    auto copied = boost::dynamic_pointer_cast<IInputMediaBufferHID>(frame.copy(255, -1));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->payload().hidType, 1u);
    EXPECT_EQ(copied->payload().sourceTimestamp, 1000);
    // The copy has report bytes of its own, while the soft copy below points to the same ones.
    EXPECT_NE(copied->payload().report->map(), report->map());
    auto soft = boost::dynamic_pointer_cast<IInputMediaBufferHID>(frame.soft_copy(255, 55));
    ASSERT_TRUE(soft);
    EXPECT_EQ(soft->payload().sourceTimestamp, 55);
    EXPECT_EQ(soft->payload().report->map(), report->map());
}
