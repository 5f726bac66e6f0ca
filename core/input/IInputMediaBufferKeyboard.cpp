/*
 * Keeps one keyboard event as an 8-byte record and gives out its address for reading as raw bytes;
 * a copy is a new frame with its own record.
 */
#include "core/input/IInputMediaBufferKeyboard.h"

#include <cstring>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

namespace brackenfold {
namespace {
constexpr uint8_t kKeyboardFrameType = 9;
}  // namespace

IInputMediaBufferKeyboard::IInputMediaBufferKeyboard(uint8_t ch, uint8_t type, uint32_t extra, bool networkOrder)
    : m_networkOrder(networkOrder)
{
    // Also zeroes the two padding bytes at offsets 2 and 3, which readers of the raw record see.
    std::memset(&m_data, 0, sizeof m_data);
    m_data.ch = ch;
    m_data.type = type;
    m_data.extra = networkOrder ? boost::endian::big_to_native(extra) : extra;
}

boost::shared_ptr<IMediaBuffer> IInputMediaBufferKeyboard::copy(uint8_t type, int64_t timestamp)
{
    return soft_copy(type, timestamp);
}

boost::shared_ptr<IMediaBuffer> IInputMediaBufferKeyboard::soft_copy(uint8_t, int64_t)
{
    // extra is already converted, so the copy is built with false: a second conversion would swap
    // 0x41000000 back to 0x00000041 on a little-endian host. The flag is restored afterwards.
    auto frame = boost::make_shared<IInputMediaBufferKeyboard>(m_data.ch, m_data.type, m_data.extra, false);
    frame->m_networkOrder = m_networkOrder;
    return frame;
}

uint8_t* IInputMediaBufferKeyboard::map() { return reinterpret_cast<uint8_t*>(&m_data); }
void IInputMediaBufferKeyboard::unmap() {}
uint8_t IInputMediaBufferKeyboard::getType() { return kKeyboardFrameType; }
int32_t IInputMediaBufferKeyboard::getSize() { return sizeof m_data; }
int64_t IInputMediaBufferKeyboard::getTimestamp() { return 0; }
uint8_t* IInputMediaBufferKeyboard::getRawBuffer() { return reinterpret_cast<uint8_t*>(&m_data); }
boost::shared_ptr<void> IInputMediaBufferKeyboard::getRawMediaContext() { return {}; }

}  // namespace brackenfold
