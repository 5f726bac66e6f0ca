// The three input frames: record layout and byte order, time stamps, copies.
#include "core/input/IInputMediaBufferMouse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/ThreadUtils.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferTouch.h"

using namespace brackenfold;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out, so the result outlives the frame and later changes to the frame don't
// reach it. The frame must override both getRawBuffer() and getSize(); the base answers, null and
// -1, give no usable range.
Bytes recordOf(IMediaBuffer& frame)
{
    const uint8_t* p = frame.getRawBuffer();
    return Bytes(p, p + frame.getSize());
}

// Builds the frame in storage full of 0xAA, so padding the constructor leaves
// alone shows up in the record.
template <typename Frame>
struct DirtyFrame {
    // Raw storage needs the frame's own alignment, because the object is constructed directly in
    // it.
    alignas(Frame) unsigned char storage[sizeof(Frame)];
    Frame* frame;
    template <typename... Args>
    explicit DirtyFrame(Args... args)
    {
        // The fill has to come before the placement new. A padding byte the constructor misses
        // then reads 0xAA instead of a zero that was there by luck.
        std::memset(storage, 0xAA, sizeof storage);
        frame = new (storage) Frame(args...);
    }
    // Placement new has no matching delete, so the destructor is called by hand; the storage
    // itself goes away with this object.
    ~DirtyFrame() { frame->~Frame(); }
};

// One row of the layout table. build makes the frame, reports its type and size through the
// references and returns a copy of the record, since the frame is destroyed when build returns.
struct LayoutCase {
    const char* name;
    std::function<Bytes(uint8_t& type, uint32_t& size)> build;
    Bytes expected;
};

// The expected bytes are those of a little-endian host. There 0x01020304 in network order is
// stored as 0x04030201 and reads 01 02 03 04 in memory; in host order it is stored unchanged and
// reads 04 03 02 01.
TEST(InputFrameTest, RecordLayoutAndByteOrderFollowTheFlag)
{
    const LayoutCase cases[] = {
        {"mouse, network order",
         [](uint8_t& type, uint32_t& size) {
             // Type 5 lands at byte 8, the padding at 9 to 11 must be zero, and 640 (0x280) ends
             // the record as 00 00 02 80.
             DirtyFrame<IInputMediaBufferMouse> f(1u, 0x01020304u, uint8_t(5), true, int64_t(0), 0x0A0B0C0Du, 640u);
             type = f.frame->getType();
             size = f.frame->getSize();
             return recordOf(*f.frame);
         },
         {0, 0, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0x02, 0x80}},
        {"mouse, host order",
         [](uint8_t& type, uint32_t& size) {
             DirtyFrame<IInputMediaBufferMouse> f(1u, 0x01020304u, uint8_t(5), false, int64_t(0), 0x0A0B0C0Du, 640u);
             type = f.frame->getType();
             size = f.frame->getSize();
             return recordOf(*f.frame);
         },
         {1, 0, 0, 0, 4, 3, 2, 1, 5, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x80, 0x02, 0, 0}},
        {"mouse, defaults (network order, no extent)",
         [](uint8_t& type, uint32_t& size) {
             // 0xFFFFFFFE is -2 as a signed delta. The omitted arguments leave both extents zero,
             // and the default time stamp of now doesn't show because it is outside the record.
             DirtyFrame<IInputMediaBufferMouse> f(0xFFFFFFFEu, 2u, uint8_t(0));
             type = f.frame->getType();
             size = f.frame->getSize();
             return recordOf(*f.frame);
         },
         {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"keyboard, network order",
         [](uint8_t& type, uint32_t& size) {
             // Bytes 0 and 1 take the first two arguments, two zero padding bytes follow, and the
             // 32-bit value starts at byte 4.
             DirtyFrame<IInputMediaBufferKeyboard> f(uint8_t(0x1E), uint8_t(1), 0x41u, true);
             type = f.frame->getType();
             size = f.frame->getSize();
             return recordOf(*f.frame);
         },
         {0x1E, 1, 0, 0, 0, 0, 0, 0x41}},
        {"keyboard, host order",
         [](uint8_t& type, uint32_t& size) {
             DirtyFrame<IInputMediaBufferKeyboard> f(uint8_t(0x1E), uint8_t(0), 0x41u, false);
             type = f.frame->getType();
             size = f.frame->getSize();
             return recordOf(*f.frame);
         },
         {0x1E, 0, 0, 0, 0x41, 0, 0, 0}},
        {"keyboard, no extra",
         [](uint8_t& type, uint32_t& size) {
             // The last four bytes are expected to be FF when no third argument is given, a value
             // that reads the same in either byte order.
             DirtyFrame<IInputMediaBufferKeyboard> f(uint8_t(0x9C), uint8_t(0));
             type = f.frame->getType();
             size = f.frame->getSize();
             return recordOf(*f.frame);
         },
         {0x9C, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"touch, network order",
         [](uint8_t& type, uint32_t& size) {
             // The id and the type each take one byte and three of padding, which puts x at byte
             // 4, y at byte 8 and the type at byte 12.
             DirtyFrame<IInputMediaBufferTouch> f(uint8_t(7), 0x0102u, 0x030405u, uint8_t(2), true, int64_t(0));
             type = f.frame->getType();
             size = f.frame->getSize();
             return recordOf(*f.frame);
         },
         {7, 0, 0, 0, 0, 0, 1, 2, 0, 3, 4, 5, 2, 0, 0, 0}},
        {"touch, host order",
         [](uint8_t& type, uint32_t& size) {
             DirtyFrame<IInputMediaBufferTouch> f(uint8_t(7), 0x0102u, 0x030405u, uint8_t(1), false, int64_t(0));
             type = f.frame->getType();
             size = f.frame->getSize();
             return recordOf(*f.frame);
         },
         {7, 0, 0, 0, 2, 1, 0, 0, 5, 4, 3, 0, 1, 0, 0, 0}},
    };
    // Parallel to cases by position: three mouse rows, three keyboard rows, two touch rows. A row
    // added or moved above needs the same change here, or the index pairs it with the wrong type
    // or runs past the end.
    const uint8_t typeOf[] = {10, 10, 10, 9, 9, 9, 28, 28};
    int i = 0;
    for (const LayoutCase& c : cases) {
        uint8_t type = 0;
        uint32_t size = 0;
        // build must run before the checks, as it also fills type and size.
        const Bytes record = c.build(type, size);
        EXPECT_EQ(typeOf[i], type) << c.name;
        EXPECT_EQ(c.expected.size(), size) << c.name;
        EXPECT_EQ(c.expected, record) << c.name;
        ++i;
    }
}

TEST(InputFrameTest, MapAndRawBufferBothGiveTheRecordAndOtherOperationsKeepTheDefaults)
{
    IInputMediaBufferMouse mouse(1, 2, 0);
    IInputMediaBufferKeyboard key(1, 0);
    IInputMediaBufferTouch touch(1, 2, 3, 0);
    // Going through the base pointer exercises the virtual calls. The element type is spelled out
    // because a braced list of three different pointer types has no common type to deduce.
    for (IMediaBuffer* frame : std::initializer_list<IMediaBuffer*>{&mouse, &key, &touch}) {
        ASSERT_NE(nullptr, frame->getRawBuffer());
        EXPECT_EQ(frame->getRawBuffer(), frame->map());
        // The plane overload is a separate virtual function that the frames leave at its base
        // answer, null, even though map() gives the record.
        EXPECT_EQ(nullptr, frame->map(0));
        EXPECT_EQ(-1, frame->getWidth());
        EXPECT_EQ(-1, frame->getHeight());
        EXPECT_EQ(-1, frame->getStride());
        EXPECT_FALSE(frame->getRawMediaContext());
    }
}

TEST(InputFrameTest, TimestampMinusOneMeansNowAndOthersAreKept)
{
    // Two clock readings bracket the constructions, so the stamps can be checked without knowing
    // the exact time.
    const int64_t before = elapsedMicrosSinceStart();
    IInputMediaBufferMouse mouseNow(1, 2, 0);
    IInputMediaBufferTouch touchNow(1, 2, 3, 0);
    const int64_t after = elapsedMicrosSinceStart();
    for (IMediaBuffer* frame : std::initializer_list<IMediaBuffer*>{&mouseNow, &touchNow}) {
        EXPECT_GE(frame->getTimestamp(), before);
        EXPECT_LE(frame->getTimestamp(), after);
    }

    // Zero and -7 are kept as given: -1 alone stands for now, not every negative or empty-looking
    // value.
    EXPECT_EQ(0, IInputMediaBufferMouse(1, 2, 0, true, 0).getTimestamp());
    EXPECT_EQ(-7, IInputMediaBufferTouch(1, 2, 3, 0, true, -7).getTimestamp());
    EXPECT_EQ(123456789, IInputMediaBufferMouse(1, 2, 0, false, 123456789).getTimestamp());
    // The keyboard frame is given no time stamp and is expected to report 0, not the current time.
    EXPECT_EQ(0, IInputMediaBufferKeyboard(1, 0).getTimestamp());

    // setTimestamp keeps the default: the construction stamp stays.
    IInputMediaBufferMouse mouse(1, 2, 0, true, 5);
    mouse.setTimestamp(99);
    EXPECT_EQ(5, mouse.getTimestamp());
}

TEST(InputFrameTest, CopiesReproduceTheRecordAndAreIndependent)
{
    // Mouse, keyboard and touch each appear in both byte orders. A copy that converted again would
    // turn the network-order 0x01020304 around and fail the byte comparison, while the host-order
    // frames would not reveal it.
    std::vector<boost::shared_ptr<IMediaBuffer>> frames = {
        boost::make_shared<IInputMediaBufferMouse>(0x01020304u, 0xFFFFFFF6u, 2, true, 10, 1920, 1080),
        boost::make_shared<IInputMediaBufferMouse>(0x01020304u, 0xFFFFFFF6u, 2, false, 10, 1920, 1080),
        boost::make_shared<IInputMediaBufferKeyboard>(0x2A, 1, 0x10, true),
        boost::make_shared<IInputMediaBufferKeyboard>(0x2A, 1, 0x10, false),
        boost::make_shared<IInputMediaBufferTouch>(3, 100, 0x01000000, 0, true, 10),
        boost::make_shared<IInputMediaBufferTouch>(3, 100, 0x01000000, 0, false, 10),
    };
    for (const auto& frame : frames) {
        const Bytes original = recordOf(*frame);
        // All three copies are made before the body runs. The defaults, 255 and -1, come from the
        // static type IMediaBuffer; the third copy passes a type of its own to show that it has no
        // effect.
        for (auto copy : {frame->copy(), frame->soft_copy(), frame->copy(0x55, 77)}) {
            ASSERT_TRUE(copy);
            EXPECT_NE(frame.get(), copy.get());
            EXPECT_EQ(frame->getType(), copy->getType());  // the type argument is ignored
            EXPECT_EQ(original, recordOf(*copy));
            // A copy of a copy still holds the same bytes.
            EXPECT_EQ(original, recordOf(*copy->copy()));
            // Flipping the copy's first byte must leave the source alone, which proves the storage
            // is not shared. This comes last because it spoils the copy for the earlier
            // comparisons.
            copy->getRawBuffer()[0] ^= 0xFF;
            EXPECT_EQ(original, recordOf(*frame));
        }
    }
}

TEST(InputFrameTest, CopyTakesTheTimestampOfTheCall)
{
    // The sources are stamped 10, so a copy that inherited the stamp would fail each check below.
    IInputMediaBufferMouse mouse(1, 2, 0, true, 10);
    IInputMediaBufferTouch touch(1, 2, 3, 0, true, 10);
    IInputMediaBufferKeyboard key(1, 0);
    for (IMediaBuffer* frame : std::initializer_list<IMediaBuffer*>{&mouse, &touch}) {
        EXPECT_EQ(77, frame->copy(255, 77)->getTimestamp());
        EXPECT_EQ(0, frame->soft_copy(255, 0)->getTimestamp());
        const int64_t before = elapsedMicrosSinceStart();
        // Without an argument the copy is stamped at the time of the call, so its stamp falls
        // between the readings around it.
        const int64_t stamp = frame->copy()->getTimestamp();
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, elapsedMicrosSinceStart());
    }
    // A keyboard copy is expected to stay at 0 even when 77 is passed.
    EXPECT_EQ(0, key.copy(255, 77)->getTimestamp());
}

}  // namespace
