// A frame that carries one packed HID report: the report's bytes (a media
// buffer), whether it is a mouse or a keyboard report, and the time stamp of the
// input frame it was made from.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "core/input/IMediaBuffer.h"

namespace brackenfold {

class IInputMediaBufferHID : public IMediaBuffer {
public:
    enum : uint32_t { HID_MOUSE = 0, HID_KEYBOARD = 1 };

    // The payload that map() and getRawBuffer() give.
    struct Payload {
        boost::shared_ptr<IMediaBuffer> report;
        uint32_t hidType;
        int64_t sourceTimestamp;
    };

    // A creation time of -1 means now.
    IInputMediaBufferHID(uint32_t hidType, boost::shared_ptr<IMediaBuffer> report, int64_t sourceTimestamp,
                         int64_t created = -1);

    // Copy (or soft-copy) the report into a new frame of the same kind, whose
    // source time stamp is the argument or, for -1, this frame's creation time.
    boost::shared_ptr<IMediaBuffer> copy(uint8_t type = 255, int64_t timestamp = -1) override;
    boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = 255, int64_t timestamp = -1) override;
    using IMediaBuffer::map;
    uint8_t* map() override;
    void unmap() override;
    // The report's type (12 for the packer's reports); 0 without a report.
    uint8_t getType() override;
    // The payload record's size.
    int32_t getSize() override;
    // The creation time.
    int64_t getTimestamp() override;
    uint8_t* getRawBuffer() override;
    boost::shared_ptr<void> getRawMediaContext() override;

    const Payload& payload() const { return m_payload; }

private:
    Payload m_payload;
    int64_t m_created;
};

}  // namespace brackenfold
