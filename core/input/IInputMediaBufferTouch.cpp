/*
 * Packs one touch event into a 16-byte record by the same scheme as the mouse frame: the
 * constructor converts x and y once, and copy() goes through soft_copy(), which carries the stored
 * values over. map() and getRawBuffer() point into the frame itself, so the pointer is valid only
 * while the frame lives.
 */
#include "core/input/IInputMediaBufferTouch.h"

#include <cstring>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

namespace brackenfold {
namespace {
constexpr uint8_t kTouchFrameType = 28;

uint32_t stored(uint32_t value, bool networkOrder)
{
    return networkOrder ? boost::endian::big_to_native(value) : value;
}
}  // namespace

IInputMediaBufferTouch::IInputMediaBufferTouch(uint8_t id, uint32_t x, uint32_t y, uint8_t type, bool networkOrder,
                                               int64_t timestamp)
    : m_timestamp(timestamp == -1 ? getNowTimestamp() : timestamp), m_networkOrder(networkOrder)
{
    // id and type are single bytes with three padding bytes after each (1 to 3 and 13 to 15),
    // which must read as zero.
    std::memset(&m_data, 0, sizeof m_data);
    m_data.id = id;
    m_data.x = stored(x, networkOrder);
    m_data.y = stored(y, networkOrder);
    m_data.type = type;
}

boost::shared_ptr<IMediaBuffer> IInputMediaBufferTouch::copy(uint8_t type, int64_t timestamp)
{
    return soft_copy(type, timestamp);
}

boost::shared_ptr<IMediaBuffer> IInputMediaBufferTouch::soft_copy(uint8_t, int64_t timestamp)
{
    // Passing false prevents a second swap: on a little-endian host, x = 0x0102 is held as
    // 0x02010000 and would turn back into 0x0102.
    auto frame =
        boost::make_shared<IInputMediaBufferTouch>(m_data.id, m_data.x, m_data.y, m_data.type, false, timestamp);
    frame->m_networkOrder = m_networkOrder;
    return frame;
}

uint8_t* IInputMediaBufferTouch::map() { return reinterpret_cast<uint8_t*>(&m_data); }
void IInputMediaBufferTouch::unmap() {}
uint8_t IInputMediaBufferTouch::getType() { return kTouchFrameType; }
int32_t IInputMediaBufferTouch::getSize() { return sizeof m_data; }
int64_t IInputMediaBufferTouch::getTimestamp() { return m_timestamp; }
uint8_t* IInputMediaBufferTouch::getRawBuffer() { return reinterpret_cast<uint8_t*>(&m_data); }
boost::shared_ptr<void> IInputMediaBufferTouch::getRawMediaContext() { return {}; }

}  // namespace brackenfold
