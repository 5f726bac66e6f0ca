// A touch input frame: one contact's move, press or release, with its time stamp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/input/IMediaBuffer.h"

namespace brackenfold {

class IInputMediaBufferTouch : public IMediaBuffer {
public:
    enum : uint8_t { MOVE = 0, RELEASE = 1, PRESS = 2 };

    // The payload the HID side reads as raw bytes (16 bytes, padding zero).
    struct EventData {
        uint8_t id;    // contact identifier (low byte of the pointer id)
        uint32_t x;    // position
        uint32_t y;    // position
        uint8_t type;  // MOVE, RELEASE or PRESS
    };

    // With networkOrder set, x and y pass through the network-to-host conversion.
    // A timestamp of -1 means now.
    IInputMediaBufferTouch(uint8_t id, uint32_t x, uint32_t y, uint8_t type, bool networkOrder = true,
                           int64_t timestamp = -1);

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

static_assert(sizeof(IInputMediaBufferTouch::EventData) == 16, "touch record layout");
static_assert(offsetof(IInputMediaBufferTouch::EventData, x) == 4, "touch record layout");
static_assert(offsetof(IInputMediaBufferTouch::EventData, y) == 8, "touch record layout");
static_assert(offsetof(IInputMediaBufferTouch::EventData, type) == 12, "touch record layout");

}  // namespace brackenfold
