// A mouse input frame: one move, button or wheel event, with its time stamp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/input/IMediaBuffer.h"

namespace brackenfold {

class IInputMediaBufferMouse : public IMediaBuffer {
public:
    // Event codes in EventData::type.
    enum : uint8_t {
        MOVE = 0,
        LEFT_UP = 1,
        LEFT_DOWN = 2,
        RIGHT_UP = 3,
        RIGHT_DOWN = 4,
        WHEEL = 5,
        WHEEL_ALT = 6,
        MIDDLE_UP = 7,
        MIDDLE_DOWN = 8,
    };

    // The payload the HID side reads as raw bytes (20 bytes, padding zero).
    struct EventData {
        uint32_t x;     // position or horizontal delta
        uint32_t y;     // position, vertical delta or wheel amount
        uint8_t type;   // event code
        uint32_t maxX;  // extent of the x range, 0 when not given
        uint32_t maxY;  // extent of the y range, 0 when not given
    };

    // With networkOrder set, each 32-bit argument passes through the
    // network-to-host conversion before it is stored. A timestamp of -1 means now.
    IInputMediaBufferMouse(uint32_t x, uint32_t y, uint8_t type, bool networkOrder = true, int64_t timestamp = -1,
                           uint32_t maxX = 0, uint32_t maxY = 0);

    // Both copies reproduce the record byte for byte and keep the network-order
    // flag; the copy's time stamp is the argument (-1: now). The type is ignored.
    boost::shared_ptr<IMediaBuffer> copy(uint8_t type = 255, int64_t timestamp = -1) override;
    boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = 255, int64_t timestamp = -1) override;
    using IMediaBuffer::map;
    // The record: map() and getRawBuffer() give its address, getSize() its length.
    uint8_t* map() override;
    // Nothing to do: the record stays mapped.
    void unmap() override;
    uint8_t getType() override;
    int32_t getSize() override;
    int64_t getTimestamp() override;
    uint8_t* getRawBuffer() override;
    // An input frame has no media context: always empty.
    boost::shared_ptr<void> getRawMediaContext() override;

private:
    EventData m_data;
    int64_t m_timestamp;
    bool m_networkOrder;
};

static_assert(sizeof(IInputMediaBufferMouse::EventData) == 20, "mouse record layout");
static_assert(offsetof(IInputMediaBufferMouse::EventData, type) == 8, "mouse record layout");
static_assert(offsetof(IInputMediaBufferMouse::EventData, maxX) == 12, "mouse record layout");
static_assert(offsetof(IInputMediaBufferMouse::EventData, maxY) == 16, "mouse record layout");

}  // namespace brackenfold
