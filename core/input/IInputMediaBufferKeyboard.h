// A keyboard input frame: one key press or release. It carries no time stamp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/input/IMediaBuffer.h"

namespace brackenfold {

class IInputMediaBufferKeyboard : public IMediaBuffer {
public:
    enum : uint8_t { KEY_DOWN = 0, KEY_UP = 1 };

    // The payload the HID side reads as raw bytes (8 bytes, padding zero).
    struct EventData {
        uint8_t ch;      // scan code, or 0
        uint8_t type;    // KEY_DOWN or KEY_UP
        uint32_t extra;  // virtual-key code or UTF-16 character, 0xFFFFFFFF for none
    };

    // With networkOrder set, extra passes through the network-to-host conversion.
    IInputMediaBufferKeyboard(uint8_t ch, uint8_t type, uint32_t extra = 0xFFFFFFFFu, bool networkOrder = true);

    // Both copies reproduce the record byte for byte and keep the network-order
    // flag; both arguments are ignored (a keyboard frame has no time stamp).
    boost::shared_ptr<IMediaBuffer> copy(uint8_t type = 255, int64_t timestamp = -1) override;
    boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = 255, int64_t timestamp = -1) override;
    using IMediaBuffer::map;
    // The record: map() and getRawBuffer() give its address, getSize() its length.
    uint8_t* map() override;
    // Nothing to do: the record stays mapped.
    void unmap() override;
    uint8_t getType() override;
    int32_t getSize() override;
    // Always 0.
    int64_t getTimestamp() override;
    uint8_t* getRawBuffer() override;
    // An input frame has no media context: always empty.
    boost::shared_ptr<void> getRawMediaContext() override;

private:
    EventData m_data;
    bool m_networkOrder;
};

static_assert(sizeof(IInputMediaBufferKeyboard::EventData) == 8, "keyboard record layout");
static_assert(offsetof(IInputMediaBufferKeyboard::EventData, type) == 1, "keyboard record layout");
static_assert(offsetof(IInputMediaBufferKeyboard::EventData, extra) == 4, "keyboard record layout");

}  // namespace brackenfold
