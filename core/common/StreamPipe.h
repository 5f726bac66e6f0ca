// An in-memory byte pipe between producer and consumer threads: each write
// appends one chunk and signals the pipe's automatic-reset event; reads consume
// bytes across chunk boundaries. Every operation is atomic with respect to the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include <boost/shared_ptr.hpp>

#include "core/common/DynArray.h"
#include "core/common/WindowsEvent.h"

namespace brackenfold {

class StreamPipe {
public:
    StreamPipe();
    StreamPipe(const StreamPipe&) = delete;
    StreamPipe& operator=(const StreamPipe&) = delete;
    virtual ~StreamPipe();

    // Appends a copy of the bytes as one chunk (a zero length gives an empty
    // chunk), then sets the event. A null pointer with a non-zero length is refused.
    void write(const uint8_t* data, size_t length);
    // Copies and consumes length bytes; false when fewer were unread (those are consumed).
    bool read(uint8_t* destination, size_t length);
    // Copies length bytes that start offset bytes into the unread data, consuming nothing.
    bool peek(uint8_t* destination, size_t length, size_t offset);
    // Consumes length bytes without copying them; nothing when fewer are unread.
    bool remove(size_t length);
    // The offset of the pattern's first occurrence in the unread data, or -1.
    int64_t find(const uint8_t* pattern, size_t length);
    size_t size();
    void clear();
    // True when no chunk is queued (an empty write queues one).
    bool empty();

    // A copy of the event set on every write, for a consumer to wait on.
    WindowsEvent getEvent() const { return m_event; }

private:
    typedef boost::shared_ptr<DynArray<char>> Chunk;

    // Copies (when destination is not null) and consumes up to length bytes; returns how many.
    size_t consume(uint8_t* destination, size_t length);

    std::recursive_mutex m_mutex;
    std::deque<Chunk> m_chunks;
    size_t m_headOffset;
    size_t m_unread;  // kept equal to the unread size
    WindowsEvent m_event;
};

}  // namespace brackenfold
