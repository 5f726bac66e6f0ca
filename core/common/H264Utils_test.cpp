/*
 * Checks findNalUnit on single buffers and on a whole stream, and the pass-through copy together
 * with its log line. The table cases cover both start code lengths, the ways a unit can end and
 * the inputs that are refused. The scanning test shows the calling pattern, in which each search
 * starts where the last unit ended.
 */
#include "core/common/H264Utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/common/Logging.h"
#include "platform/control.h"

using brackenfold::H264Utils;

TEST(H264Utils, FindsTheFirstNalUnit)
{
    struct Case {
        std::vector<uint8_t> stream;
        bool found;
        size_t offset;  // of the unit in the stream
        size_t length;
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x41}, true, 4, 3},  // ends at the next start code
        {{0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68}, true, 3, 2},        // three zero bytes end it
        {{0, 0, 1, 0x09, 0x10}, true, 3, 2},                          // runs to the end
        {{0, 0, 0, 0, 0, 1, 0x06, 0x05, 0x04, 0x03}, true, 6, 4},     // leading zeros before the start code
        {{0, 0, 1, 0x41}, true, 3, 1},
        {{0, 0, 1, 0x41, 0, 0, 1}, true, 3, 4},  // the last three bytes are not searched
        {{1, 0, 0, 1, 0x65}, false, 0, 0},       // a non-zero byte first
        {{0, 0, 1}, false, 0, 0},                // too short
        {{0, 0, 0, 1}, false, 0, 0},             // a four-byte code needs a byte after it
        {{0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
        {{0, 0, 2, 0, 0, 1, 0x41}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stream));
        const uint8_t* start = c.stream.data();  // something other than null
        // No case expects 99, so a call that left the outputs untouched would be caught, on
        // failure as well as on success.
        size_t length = 99;
        EXPECT_EQ(H264Utils::findNalUnit(c.stream.data(), c.stream.size(), start, length), c.found);
        if (c.found) {
            EXPECT_EQ(start, c.stream.data() + c.offset);
            EXPECT_EQ(length, c.length);
        } else {
            EXPECT_EQ(start, nullptr);
            EXPECT_EQ(length, 0u);
        }
    }
}

TEST(H264Utils, ScanningAStreamUnitByUnit)
{
    // SPS, PPS and an IDR slice as an encoder writes them.
    const std::vector<uint8_t> stream = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE,
                                         0x38, 0x80, 0, 0, 1,    0x65, 0x88, 0x84, 0x21, 0xA0};
    std::vector<std::vector<uint8_t>> units;
    size_t pos = 0;
    while (pos < stream.size()) {
        const uint8_t* start = nullptr;
        size_t length = 0;
        if (!H264Utils::findNalUnit(stream.data() + pos, stream.size() - pos, start, length)) break;
        units.emplace_back(start, start + length);
        // start points into the whole stream, so the subtraction gives an absolute offset. pos
        // goes from 0 to 8 (unit at 4, length 4), then to 16 (12 + 4), then to 24 (19 + 5), which
        // is the stream's size and ends the loop.
        pos = static_cast<size_t>(start - stream.data()) + length;
    }
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], (std::vector<uint8_t>{0x67, 0x42, 0xC0, 0x1E}));
    EXPECT_EQ(units[1], (std::vector<uint8_t>{0x68, 0xCE, 0x38, 0x80}));
    EXPECT_EQ(units[2], (std::vector<uint8_t>{0x65, 0x88, 0x84, 0x21, 0xA0}));
}

TEST(H264Utils, FailureAndPassThroughLogTheirLines)
{
    set_log_level(4);
    // The 7 in front ends the search at the first byte, although a start code follows directly
    // after it.
    const uint8_t bad[] = {7, 0, 0, 1, 2};
    const uint8_t* start;
    size_t length;
    EXPECT_FALSE(H264Utils::findNalUnit(bad, sizeof bad, start, length));
    EXPECT_NE(bfsim::debugOutput().find(
                  "H264Utils::findNalUnit(): Cannot find start code, video stream might be corrupted"),
              std::string::npos);

    const uint8_t in[] = {0, 0, 1, 0x67, 0x42};
    boost::shared_ptr<uint8_t[]> out;
    size_t outLength = 0;
    EXPECT_TRUE(H264Utils::setRestrictionMaximumDecoderBuffers(in, sizeof in, out, outLength));
    ASSERT_EQ(outLength, sizeof in);
    // The copy must have its own memory, since the shared pointer will delete it.
    EXPECT_NE(out.get(), in);
    EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + outLength), std::vector<uint8_t>(in, in + sizeof in));
    EXPECT_NE(bfsim::debugOutput().find("H264Utils::setRestrictionMaximumDecoderBuffers() NOT PERFORMING "
                                        "MANIPULATION!!! H264_ANALYZER ISN'T DEFINED"),
              std::string::npos);
    // With a length of zero the input is not read, yet the call succeeds; out lets go of the
    // earlier copy and holds a new, empty block.
    EXPECT_TRUE(H264Utils::setRestrictionMaximumDecoderBuffers(in, 0, out, outLength));
    EXPECT_EQ(outLength, 0u);
}
