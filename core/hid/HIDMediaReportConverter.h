// Turns one keyboard or mouse input frame into one Bluetooth HID input report
// (byte layouts in core/hid/HIDReportLayout.h).
#pragma once

#include <cstdint>
#include <cstring>

#include <boost/shared_ptr.hpp>

#include "core/common/KVStore.h"
#include "core/hid/IHIDKeyTranslator.h"
#include "core/input/IMediaBuffer.h"

namespace brackenfold {

// What a HID device repeats in every report. Owned by the caller, one per link;
// a new one holds nothing pressed.
struct HIDReportState {
    uint8_t buttons = 0;       // bit 0 left (the tip of the pointer reports), bit 1 right, bit 2 middle
    uint16_t contactCount = 0; // written into every digitizer report, then increased (wraps)
    uint8_t modifiers = 0;     // bit n: keyboard usage 0xE0 + n held
    uint8_t keys[6] = {};      // key slots, 0 = free
};

// One report: send size bytes from data. data always points at this record's
// own bytes, also in a copy.
struct HIDReport {
    static constexpr uint32_t kCapacity = 24;

    uint8_t bytes[kCapacity] = {};
    uint8_t* data = bytes;
    uint32_t size = 0;

    HIDReport() = default;
    HIDReport(const HIDReport& other) : size(other.size) { std::memcpy(bytes, other.bytes, sizeof bytes); }
    HIDReport& operator=(const HIDReport& other)
    {
        std::memcpy(bytes, other.bytes, sizeof bytes);
        data = bytes;
        size = other.size;
        return *this;
    }
};

class HIDMediaReportConverter {
public:
    // Mouse types the caller gives.
    enum : uint32_t { MOUSE_ABSOLUTE = 0, MOUSE_DIGITIZER = 1, MOUSE_RELATIVE = 2 };

    // Report ids, after the leading DATA | input byte.
    enum : uint8_t {
        BT_CODE_INPUT_DATA = 0xA1,
        REPORT_ID_MOUSE = 1,
        REPORT_ID_KEYBOARD = 2,
        REPORT_ID_POINTER = 3,
        REPORT_ID_CONSUMER = 4,        // consumer usages 0x60 to 0x2CC
        REPORT_ID_CONSUMER_LOW = 5,    // consumer usages 0x01 to 0x36
        REPORT_ID_SYSTEM_CONTROL = 6,
    };

    // Gets its key translator for the record.
    explicit HIDMediaReportConverter(const KVStore& parameters);
    // Uses the given translator, which must not be empty.
    explicit HIDMediaReportConverter(boost::shared_ptr<IHIDKeyTranslator> translator);
    virtual ~HIDMediaReportConverter() = default;

    // Builds the report for a keyboard frame (type 9) or a mouse frame (type 10)
    // and updates state. False, with report.size 0, when no report is made: an
    // empty or short frame, another frame type, an unknown mouse type or a key
    // without translation. Allocates nothing; the caller serialises calls that
    // share one state.
    virtual bool convertToReport(const boost::shared_ptr<IMediaBuffer>& frame, uint32_t mouseType,
                                 HIDReportState& state, HIDReport& report);

private:
    bool convertKey(const uint8_t* record, HIDReportState& state, HIDReport& report);
    bool parseKeyboardEvent(uint8_t scanCode, bool keyUp, HIDReportState& state, HIDReport& report);
    static bool convertMouse(const uint8_t* record, uint32_t mouseType, HIDReportState& state, HIDReport& report);

    boost::shared_ptr<IHIDKeyTranslator> translator;
};

}  // namespace brackenfold
