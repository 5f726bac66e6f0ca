/*
 * Holds a block of bytes with a type and a timestamp, either allocated here or left in the
 * caller's memory. Both public constructors end in the private one, which settles the timestamp
 * and the data pointer. A deep copy gets storage of its own, while a soft copy shares storage and
 * pointer, so a write through one shows in the other.
 */
#include "core/hid/RawMediaBuffer.h"

#include <cstring>

#include <boost/make_shared.hpp>

namespace brackenfold {
namespace {

// The array needs its own deleter, since shared_ptr<uint8_t> would otherwise free it with plain
// delete. The trailing () zeroes it.
boost::shared_ptr<uint8_t> allocate(uint32_t size)
{
    // At least one byte, so that map() of an empty buffer is still a valid address.
    return boost::shared_ptr<uint8_t>(new uint8_t[size ? size : 1](), [](uint8_t* p) { delete[] p; });
}

}  // namespace

RawMediaBuffer::RawMediaBuffer(uint8_t type, uint32_t size, int64_t timestamp)
    : RawMediaBuffer(type, allocate(size), nullptr, size, timestamp, true)
{
}

RawMediaBuffer::RawMediaBuffer(uint8_t type, uint8_t* data, uint32_t size, int64_t timestamp)
    : RawMediaBuffer(type, boost::shared_ptr<uint8_t>(), data, size, timestamp, false)
{
}

// m_data must read the member m_storage, because the parameter has been moved from by then. This
// relies on m_storage being declared before m_data.
RawMediaBuffer::RawMediaBuffer(uint8_t type, boost::shared_ptr<uint8_t> storage, uint8_t* data, uint32_t size,
                               int64_t timestamp, bool ownsData)
    : m_type(type),
      m_size(size),
      m_timestamp(timestamp == -1 ? getNowTimestamp() : timestamp),
      m_storage(std::move(storage)),
      m_data(m_storage ? m_storage.get() : data),
      m_ownsData(ownsData)
{
}

boost::shared_ptr<IMediaBuffer> RawMediaBuffer::copy(uint8_t type, int64_t timestamp)
{
    auto made = boost::make_shared<RawMediaBuffer>(type == 255 ? m_type : type, m_size,
                                                   timestamp == -1 ? m_timestamp : timestamp);
    // Wrapped null data is not copied; the new buffer then keeps its zeroed bytes.
    if (m_size && m_data) std::memcpy(made->m_data, m_data, m_size);
    return made;
}

boost::shared_ptr<IMediaBuffer> RawMediaBuffer::soft_copy(uint8_t type, int64_t timestamp)
{
    // Plain new, because make_shared could not reach the private constructor.
    boost::shared_ptr<RawMediaBuffer> made(new RawMediaBuffer(type == 255 ? m_type : type, m_storage, m_data, m_size,
                                                              timestamp == -1 ? m_timestamp : timestamp,
                                                              m_ownsData));
    // Only the flag moves; freeing follows the reference count of m_storage.
    m_ownsData = false;
    return made;
}

uint8_t* RawMediaBuffer::map() { return m_data; }
void RawMediaBuffer::unmap() {}
uint8_t RawMediaBuffer::getType() { return m_type; }
int32_t RawMediaBuffer::getSize() { return static_cast<int32_t>(m_size); }
int64_t RawMediaBuffer::getTimestamp() { return m_timestamp; }
void RawMediaBuffer::setTimestamp(int64_t timestamp) { m_timestamp = timestamp; }
uint8_t* RawMediaBuffer::getRawBuffer() { return m_data; }
boost::shared_ptr<void> RawMediaBuffer::getRawMediaContext() { return {}; }

}  // namespace brackenfold
