/*
 * Queues bytes as a list of chunks, one for each write, and hands them out in order whatever the
 * chunk borders. Writes copy data to the back; read and remove both take from the front through
 * consume, while peek and find look without taking anything. m_headOffset counts the bytes already
 * taken from the front chunk and m_unread those still waiting, so both must change together with
 * the list. One mutex guards all three. It is recursive because peek, remove and find call other
 * locking methods while they hold it.
 */
#include "core/common/StreamPipe.h"

#include <climits>
#include <cstring>
#include <vector>

#include "core/common/LogTag.h"
#include "core/common/Logging.h"

namespace brackenfold {

namespace {

// Sizes go to the log as %d; a size beyond int shows as INT_MAX instead of wrapping.
int logSize(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

}  // namespace

StreamPipe::StreamPipe() : m_headOffset(0), m_unread(0), m_event(false, false) {}

StreamPipe::~StreamPipe()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_chunks.clear();
    m_headOffset = 0;
    m_unread = 0;
}

void StreamPipe::write(const uint8_t* data, size_t length)
{
    // A null pointer is accepted with a length of zero, which still adds an empty chunk and sets
    // the event.
    if (data == nullptr && length != 0) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() No data for a write of %d bytes",
                         "brackenfold::StreamPipe::write", logSize(length));
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Chunk chunk(new DynArray<char>(length));
    if (length) std::memcpy(chunk->data(), data, length);
    m_chunks.push_back(chunk);
    m_unread += length;
    // Set once the chunk and the count are in place.
    m_event.set();
}

// Expects the caller to hold m_mutex; a null destination drops the bytes. Take chunks of 4 and 6
// bytes, m_headOffset 1 and length 5: the first chunk gives its last 3 bytes and is removed, the
// second gives 2, and m_headOffset ends at 2.
size_t StreamPipe::consume(uint8_t* destination, size_t length)
{
    size_t done = 0;
    while (done < length && !m_chunks.empty()) {
        const Chunk& front = m_chunks.front();
        size_t available = front->size() - m_headOffset;
        size_t wanted = length - done;
        // Strictly less: a chunk that is used up exactly goes on to the removal below.
        if (wanted < available) {
            if (destination) std::memcpy(destination + done, front->data() + m_headOffset, wanted);
            m_headOffset += wanted;
            m_unread -= wanted;
            done += wanted;
            break;
        }
        if (destination && available) std::memcpy(destination + done, front->data() + m_headOffset, available);
        done += available;
        m_unread -= available;
        // front refers into this chunk and must not be used after this.
        m_chunks.pop_front();
        m_headOffset = 0;
    }
    return done;
}

// When too few bytes wait, they are still copied and removed before it returns false.
bool StreamPipe::read(uint8_t* destination, size_t length)
{
    if (length == 0) return true;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    size_t copied = consume(destination, length);
    if (copied < length) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Not enough data - %d bytes copied, %d bytes requested",
                         "brackenfold::StreamPipe::read", logSize(copied), logSize(length));
        return false;
    }
    return true;
}

// Only the length is checked at the start; an offset too close to the end shows when the walk runs
// out of chunks, and by then part of the destination may be written.
bool StreamPipe::peek(uint8_t* destination, size_t length, size_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    size_t available = size();
    if (length == 0 || length > available) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag,
                         "%s() Invalid size parameter - %d bytes available, %d bytes requested",
                         "brackenfold::StreamPipe::peek", logSize(available), logSize(length));
        return false;
    }
    // Walk to the chunk where the offset falls; offset and length are never added.
    size_t skip = offset;
    size_t copied = 0;
    // Bytes already taken are skipped in the first chunk only, so this is zero for the later ones.
    size_t start = m_headOffset;
    for (const Chunk& chunk : m_chunks) {
        size_t inChunk = chunk->size() - start;
        // With chunks of 3 and 5 unread bytes and offset 4, the first is passed over and copying
        // starts at index 1 of the second.
        if (skip >= inChunk) {
            skip -= inChunk;
            start = 0;
            continue;
        }
        size_t from = start + skip;
        skip = 0;
        size_t n = chunk->size() - from;
        if (n > length - copied) n = length - copied;
        std::memcpy(destination + copied, chunk->data() + from, n);
        copied += n;
        start = 0;
        if (copied == length) return true;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() Not enough data - %d bytes copied, %d bytes requested",
                     "brackenfold::StreamPipe::peek", logSize(copied), logSize(length));
    return false;
}

// Takes the whole length or nothing, unlike read, because the size is checked first under the same
// lock.
bool StreamPipe::remove(size_t length)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    size_t available = size();
    if (length == 0 || length > available) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Invalid size - %d bytes available, %d bytes requested",
                         "brackenfold::StreamPipe::remove", logSize(available), logSize(length));
        return false;
    }
    size_t removed = consume(nullptr, length);
    if (removed < length) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kCommonTag, "%s() Not enough data - %d bytes removed, %d bytes requested",
                         "brackenfold::StreamPipe::remove", logSize(removed), logSize(length));
        return false;
    }
    return true;
}

// Returns the position of the first match, counted from the first unread byte, or -1.
int64_t StreamPipe::find(const uint8_t* pattern, size_t length)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    size_t available = size();
    if (length == 0 || length > available) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() Invalid size - %d bytes available, %d bytes requested",
                         "brackenfold::StreamPipe::find", logSize(available), logSize(length));
        return -1;
    }
    std::vector<uint8_t> gathered;
    size_t chunkStart = 0;  // offset, in the unread data, of the current chunk's first unread byte
    size_t begin = m_headOffset;
    for (const Chunk& chunk : m_chunks) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(chunk->data());
        size_t end = chunk->size();
        for (size_t p = begin; p < end; ++p) {
            size_t k = chunkStart + (p - begin);
            // A candidate that fits in the chunk is compared in place. Otherwise its bytes are
            // gathered first: with chunks "ab" and "cd" and the pattern "bc", the candidate at 1
            // crosses the border, peek fetches "bc" and 1 is returned.
            if (end - p >= length) {
                if (std::memcmp(bytes + p, pattern, length) == 0) return static_cast<int64_t>(k);
                continue;
            }
            // The candidate runs past this chunk; k <= available and length <= available.
            if (length > available - k) break;
            gathered.resize(length);
            if (!peek(gathered.data(), length, k)) {
                bfremote_log_fmt(LOG_LEVEL_DEBUG, kCommonTag, "%s() Unable to peek data - offset %d, size %d",
                                 "brackenfold::StreamPipe::find", logSize(k), logSize(length));
                return -1;
            }
            if (std::memcmp(gathered.data(), pattern, length) == 0) return static_cast<int64_t>(k);
        }
        // Leaves out the bytes of the head that were already taken, so positions stay relative to
        // the unread data.
        chunkStart += end - begin;
        begin = 0;
    }
    return -1;
}

size_t StreamPipe::size()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_unread;
}

// Drops the data but leaves m_event as it is.
void StreamPipe::clear()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_chunks.clear();
    m_headOffset = 0;
    m_unread = 0;
}

// Goes by chunks, not bytes: after a write of length zero this is false while size() is 0.
bool StreamPipe::empty()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_chunks.empty();
}

}  // namespace brackenfold
