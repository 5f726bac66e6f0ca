/*
 * Packs one mouse event into a fixed record that is read as raw bytes through map() or
 * getRawBuffer(), with the length from getSize(). The constructor converts the 32-bit fields once,
 * on the way in; from then on the stored bytes are final, and copying must not convert them again.
 * The time stamp is kept beside the record, not in it.
 */
#include "core/input/IInputMediaBufferMouse.h"

#include <cstring>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

namespace brackenfold {
namespace {
constexpr uint8_t kMouseFrameType = 10;

// On a little-endian host, 1 with networkOrder set is stored as 0x01000000, which lies in memory
// as 00 00 00 01.
uint32_t stored(uint32_t value, bool networkOrder)
{
    return networkOrder ? boost::endian::big_to_native(value) : value;
}
}  // namespace

IInputMediaBufferMouse::IInputMediaBufferMouse(uint32_t x, uint32_t y, uint8_t type, bool networkOrder,
                                               int64_t timestamp, uint32_t maxX, uint32_t maxY)
    : m_timestamp(timestamp == -1 ? getNowTimestamp() : timestamp), m_networkOrder(networkOrder)
{
    // Clears the three padding bytes after type too: they are part of the record, and assigning
    // the fields alone would not set them.
    std::memset(&m_data, 0, sizeof m_data);
    m_data.x = stored(x, networkOrder);
    m_data.y = stored(y, networkOrder);
    m_data.type = type;
    m_data.maxX = stored(maxX, networkOrder);
    m_data.maxY = stored(maxY, networkOrder);
}

boost::shared_ptr<IMediaBuffer> IInputMediaBufferMouse::copy(uint8_t type, int64_t timestamp)
{
    return soft_copy(type, timestamp);
}

boost::shared_ptr<IMediaBuffer> IInputMediaBufferMouse::soft_copy(uint8_t, int64_t timestamp)
{
    // Built from the stored fields as they are, then given this frame's flag, so
    // the record is the same bytes whichever order the fields are in.
    auto frame = boost::make_shared<IInputMediaBufferMouse>(m_data.x, m_data.y, m_data.type, false, timestamp,
                                                            m_data.maxX, m_data.maxY);
    frame->m_networkOrder = m_networkOrder;
    return frame;
}

uint8_t* IInputMediaBufferMouse::map() { return reinterpret_cast<uint8_t*>(&m_data); }
void IInputMediaBufferMouse::unmap() {}
uint8_t IInputMediaBufferMouse::getType() { return kMouseFrameType; }
int32_t IInputMediaBufferMouse::getSize() { return sizeof m_data; }
int64_t IInputMediaBufferMouse::getTimestamp() { return m_timestamp; }
uint8_t* IInputMediaBufferMouse::getRawBuffer() { return reinterpret_cast<uint8_t*>(&m_data); }
boost::shared_ptr<void> IInputMediaBufferMouse::getRawMediaContext() { return {}; }

}  // namespace brackenfold
