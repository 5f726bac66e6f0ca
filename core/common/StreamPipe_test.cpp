/*
 * Drives the pipe from a single thread first, then with a writer and a consumer running together.
 * The fixture queues eight bytes as two chunks, which puts a boundary at offset 3 for reads, peeks
 * and searches to cross, and its tests check results, remaining size and the wording of logged
 * refusals. The last two tests rely on the event: one shows that signals merge, the other that a
 * consumer draining the pipe at each wake gets the whole stream in order.
 */
#include "core/common/StreamPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/common/Logging.h"
#include "platform/control.h"

using brackenfold::StreamPipe;

namespace {

void writeText(StreamPipe& pipe, const std::string& text)
{
    pipe.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string readText(StreamPipe& pipe, size_t n)
{
    std::string out(n, '\0');
    EXPECT_TRUE(pipe.read(reinterpret_cast<uint8_t*>(&out[0]), n));
    return out;
}

bool logged(const std::string& text) { return bfsim::debugOutput().find(text) != std::string::npos; }

// Chunks "abc" and "defgh".
struct TwoChunks : ::testing::Test {
    void SetUp() override
    {
        set_log_level(1);
        writeText(pipe, "abc");
        writeText(pipe, "defgh");
    }
    StreamPipe pipe;
};

}  // namespace

TEST_F(TwoChunks, ReadConsumesAcrossChunks)
{
    EXPECT_EQ(readText(pipe, 3), "abc");
    EXPECT_EQ(pipe.size(), 5u);
    EXPECT_EQ(readText(pipe, 2), "de");
    EXPECT_EQ(pipe.size(), 3u);
    uint8_t byte = 0;
    EXPECT_TRUE(pipe.peek(&byte, 1, 0));
    EXPECT_EQ(byte, 'f');

    uint8_t rest[10] = {};
    EXPECT_FALSE(pipe.read(rest, 10));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 3), "fgh");
    EXPECT_TRUE(pipe.empty());
    EXPECT_TRUE(logged("brackenfold::StreamPipe::read() Not enough data - 3 bytes copied, 10 bytes requested"));
    // A zero-length read succeeds even on an empty pipe, whereas peek and remove return false for
    // length zero.
    EXPECT_TRUE(pipe.read(rest, 0));
}

TEST_F(TwoChunks, PeekCopiesWithoutConsuming)
{
    struct Case {
        size_t offset, length;
        bool ok;
        const char* bytes;  // what the destination holds afterwards
    };
    // Offsets 0 to 2 lie in "abc" and 3 to 7 in "defgh", so {2, 2} takes one byte from each.
    // SIZE_MAX - 1 plus 8 wraps to 6, which would look like a position inside the eight bytes.
    const Case cases[] = {
        {4, 3, true, "efg"},  {0, 8, true, "abcdefgh"}, {2, 2, true, "cd"}, {3, 5, true, "defgh"},
        {6, 3, false, "gh"},  {8, 1, false, ""},        {SIZE_MAX, 1, false, ""},
        {SIZE_MAX - 1, 8, false, ""},  // offset + length would wrap round to a small number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        std::string out(c.length, '\0');
        EXPECT_EQ(pipe.peek(reinterpret_cast<uint8_t*>(&out[0]), c.length, c.offset), c.ok);
        EXPECT_EQ(out.substr(0, std::string(c.bytes).size()), c.bytes);
        EXPECT_EQ(out.find_first_not_of('\0', std::string(c.bytes).size()), std::string::npos);
    }
    EXPECT_EQ(pipe.size(), 8u);
    EXPECT_TRUE(logged("brackenfold::StreamPipe::peek() Not enough data - 2 bytes copied, 3 bytes requested"));
    EXPECT_TRUE(logged("brackenfold::StreamPipe::peek() Not enough data - 0 bytes copied, 1 bytes requested"));

    uint8_t buffer[16];
    EXPECT_FALSE(pipe.peek(buffer, 0, 0));
    // A length above the whole unread size gets its own message; {6, 3} passes that check and runs
    // short only because of its offset.
    EXPECT_FALSE(pipe.peek(buffer, 9, 0));
    EXPECT_TRUE(logged(
        "brackenfold::StreamPipe::peek() Invalid size parameter - 8 bytes available, 9 bytes requested"));

    // After a partial read the offsets count from the first unread byte.
    readText(pipe, 2);
    EXPECT_TRUE(pipe.peek(buffer, 3, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "def");
}

TEST_F(TwoChunks, FindSpansChunkBoundaries)
{
    struct Case {
        const char* pattern;
        int64_t expected;
    };
    // "cd" starts on the last byte of the first chunk; "ha" is not found because the search does
    // not wrap from the end to the start.
    const Case cases[] = {{"cd", 2}, {"a", 0}, {"abcdefgh", 0}, {"gh", 6}, {"bcdef", 1},
                          {"h", 7},  {"x", -1}, {"ha", -1},     {"efgh", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(pipe.find(reinterpret_cast<const uint8_t*>(c.pattern), std::strlen(c.pattern)), c.expected);
    }
    EXPECT_EQ(pipe.find(reinterpret_cast<const uint8_t*>("abcdefghi"), 9), -1);
    EXPECT_TRUE(logged("brackenfold::StreamPipe::find() Invalid size - 8 bytes available, 9 bytes requested"));
    // An empty pattern counts as not found rather than as a match at 0.
    EXPECT_EQ(pipe.find(reinterpret_cast<const uint8_t*>("a"), 0), -1);

    readText(pipe, 1);
    EXPECT_EQ(pipe.find(reinterpret_cast<const uint8_t*>("cd"), 2), 1);
    EXPECT_EQ(pipe.size(), 7u);
}

TEST_F(TwoChunks, RemoveChecksItsLengthFirst)
{
    // Unlike read, remove is all or nothing: after the refusals of 9 and 0 the eight bytes are
    // still there. Removing 4 then takes "abc" and the "d" of the next chunk.
    EXPECT_FALSE(pipe.remove(9));
    EXPECT_TRUE(logged("brackenfold::StreamPipe::remove() Invalid size - 8 bytes available, 9 bytes requested"));
    EXPECT_FALSE(pipe.remove(0));
    EXPECT_EQ(pipe.size(), 8u);
    EXPECT_TRUE(pipe.remove(4));
    EXPECT_EQ(readText(pipe, 4), "efgh");
    EXPECT_TRUE(pipe.empty());
}

TEST(StreamPipe, EmptyWritesAndNullData)
{
    set_log_level(1);
    StreamPipe pipe;
    auto event = pipe.getEvent();
    pipe.write(nullptr, 0);
    EXPECT_FALSE(pipe.empty());
    EXPECT_EQ(pipe.size(), 0u);
    // An empty write signals too. This wait also resets the event, so the next one can show
    // whether the refused write set it.
    EXPECT_TRUE(event.wait(0));

    pipe.write(nullptr, 5);
    EXPECT_EQ(pipe.size(), 0u);
    EXPECT_FALSE(event.wait(0));  // refused: no chunk, no signal
    EXPECT_TRUE(logged("brackenfold::StreamPipe::write()"));

    writeText(pipe, "xy");
    EXPECT_EQ(readText(pipe, 2), "xy");  // the empty chunk is dropped on the way
    EXPECT_TRUE(pipe.empty());

    writeText(pipe, "z");
    pipe.clear();
    EXPECT_TRUE(pipe.empty());
    EXPECT_EQ(pipe.size(), 0u);
}

TEST(StreamPipe, SeveralWritesSignalTheEventOnce)
{
    StreamPipe pipe;
    auto event = pipe.getEvent();
    for (int i = 0; i < 3; ++i) writeText(pipe, "abc");
    // The event holds a state, not a count: three sets leave one signal, and the first wait uses
    // it up. A consumer must therefore take everything queued at each wake.
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
}

TEST(StreamPipe, ConsumerWokenByTheEventSeesOrderedDataFromAWriter)
{
    StreamPipe pipe;
    auto event = pipe.getEvent();
    const int kWrites = 500;
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            // Varying sizes so records straddle chunk boundaries.
            std::vector<uint8_t> chunk(1 + i % 7);
            // Values stay below 200, so the end marker 0xFE 0xFF cannot occur in the data. Write 1
            // sends 1, 2 and write 2 sends 2, 3, 4.
            for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<uint8_t>((i + k) % 200);
            pipe.write(chunk.data(), chunk.size());
        }
        const uint8_t end[2] = {0xFE, 0xFF};
        pipe.write(end, 2);
    });
    std::vector<uint8_t> expected;
    for (int i = 0; i < kWrites; ++i)
        for (int k = 0; k < 1 + i % 7; ++k) expected.push_back(static_cast<uint8_t>((i + k) % 200));

    std::vector<uint8_t> received;
    const uint8_t marker[2] = {0xFE, 0xFF};
    // In a function of its own: a failed assertion returns from it, and the
    // writer is still joined.
    auto consume = [&] {
        for (;;) {
            // A write that lands after the size is taken sets the event again, so its bytes are
            // picked up on a later pass. A wake may also find nothing left, which gives n = 0.
            ASSERT_TRUE(event.wait(5000));
            // Peek at a far offset while the writer runs: never succeeds past the data.
            uint8_t probe;
            EXPECT_FALSE(pipe.peek(&probe, 1, std::numeric_limits<size_t>::max() / 2));
            // The size before the search: a marker written after it is found
            // beyond these bytes, never counted into them.
            size_t n = pipe.size();
            int64_t at = pipe.find(marker, 2);
            if (at >= 0) n = static_cast<size_t>(at);
            // Consume in two steps: half with read, the rest with remove after a peek.
            size_t half = n / 2;
            std::vector<uint8_t> part(n);
            if (half) {
                ASSERT_TRUE(pipe.read(part.data(), half));
            }
            // Zero must be skipped, since peek and remove return false for it. With n = 7, read
            // takes 3 bytes and this step the other 4.
            if (n - half) {
                // The two calls need no common lock: this thread alone consumes, and the writer
                // only adds at the end.
                ASSERT_TRUE(pipe.peek(part.data() + half, n - half, 0));
                ASSERT_TRUE(pipe.remove(n - half));
            }
            received.insert(received.end(), part.begin(), part.end());
            if (at >= 0) return;
        }
    };
    consume();
    writer.join();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    EXPECT_EQ(pipe.size(), 2u);
}
