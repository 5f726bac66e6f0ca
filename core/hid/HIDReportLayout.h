// Byte layouts of the Bluetooth HID input reports that HIDMediaReportConverter
// writes. Every report starts with the byte 0xA1 (DATA | input report) and its
// report id; multi-byte values are little-endian, whatever the host's order.
// The layouts hold bytes only, so they have no padding and any alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brackenfold {

#pragma pack(push, 1)

// A 16-bit little-endian field.
struct HIDLe16 {
    uint8_t low;
    uint8_t high;

    // Stores the low 16 bits of value.
    void set(uint32_t value)
    {
        low = static_cast<uint8_t>(value);
        high = static_cast<uint8_t>(value >> 8);
    }
    uint16_t get() const { return static_cast<uint16_t>(low | (high << 8)); }
};
static_assert(sizeof(HIDLe16) == 2, "HIDLe16 is two bytes");

// Relative mouse, report id 1.
struct HIDRelativeMouseReport {
    uint8_t btCode;    // 0xA1
    uint8_t reportId;  // 1
    uint8_t buttons;   // bit 0 left, bit 1 right, bit 2 middle (HIDReportState::buttons)
    HIDLe16 x;         // movement: the low 16 bits of the frame's first value
    HIDLe16 y;         // movement: the low 16 bits of the frame's second value
    HIDLe16 wheel;     // wheel events: the low 16 bits of the frame's second value
};
static_assert(sizeof(HIDRelativeMouseReport) == 9, "relative mouse report is 9 bytes");
static_assert(offsetof(HIDRelativeMouseReport, wheel) == 7, "wheel at byte 7");

// Keyboard, report id 2.
struct HIDKeyboardReport {
    uint8_t btCode;     // 0xA1
    uint8_t reportId;   // 2
    uint8_t modifiers;  // bit n: usage 0xE0 + n held (HIDReportState::modifiers)
    uint8_t reserved;   // always 0
    uint8_t keys[6];    // the key slots in slot order, 0 = free (HIDReportState::keys)
};
static_assert(sizeof(HIDKeyboardReport) == 10, "keyboard report is 10 bytes");
static_assert(offsetof(HIDKeyboardReport, keys) == 4, "key slots from byte 4");

// Absolute pointer (mouse type 0), report id 3.
struct HIDAbsolutePointerReport {
    uint8_t btCode;    // 0xA1
    uint8_t reportId;  // 3
    uint8_t flags;     // always kAbsolutePointerFlags
    HIDLe16 x;         // the low 16 bits of the frame's first value
    HIDLe16 y;         // the low 16 bits of the frame's second value
    HIDLe16 tip;       // 1 while the left button (the tip) is down, else 0
};
static_assert(sizeof(HIDAbsolutePointerReport) == 9, "absolute pointer report is 9 bytes");
static_assert(offsetof(HIDAbsolutePointerReport, tip) == 7, "tip at byte 7");
constexpr uint8_t kAbsolutePointerFlags = 0x21;

// Digitizer (mouse type 1), report id 3.
struct HIDDigitizerReport {
    uint8_t btCode;        // 0xA1
    uint8_t reportId;      // 3
    uint8_t tip;           // 1 while the left button (the tip) is down, else 0
    uint8_t reserved;      // always 0
    HIDLe16 x;             // the low 16 bits of the frame's first value
    HIDLe16 xHigh;         // always 0
    HIDLe16 y;             // the low 16 bits of the frame's second value
    HIDLe16 yHigh;         // always 0
    HIDLe16 width;         // always kDigitizerContactExtent
    HIDLe16 height;        // always kDigitizerContactExtent
    HIDLe16 reserved2;     // always 0
    HIDLe16 contactCount;  // HIDReportState::contactCount, which each report then increases
    uint8_t contacts;      // always 1: one contact
};
static_assert(sizeof(HIDDigitizerReport) == 21, "digitizer report is 21 bytes");
static_assert(offsetof(HIDDigitizerReport, width) == 12, "width at byte 12");
static_assert(offsetof(HIDDigitizerReport, contactCount) == 18, "contact count at byte 18");
static_assert(offsetof(HIDDigitizerReport, contacts) == 20, "contacts at byte 20");
constexpr uint16_t kDigitizerContactExtent = 0x0FFF;

// Consumer control: report id 4 for usages 0x60 to 0x2CC, 5 for usages 0x01 to 0x36.
struct HIDConsumerControlReport {
    uint8_t btCode;    // 0xA1
    uint8_t reportId;  // 4 or 5, by the usage
    HIDLe16 usage;     // the key's consumer usage; 0 on release
    HIDLe16 usage2;    // always 0
};
static_assert(sizeof(HIDConsumerControlReport) == 6, "consumer control report is 6 bytes");

// System control, report id 6.
struct HIDSystemControlReport {
    uint8_t btCode;    // 0xA1
    uint8_t reportId;  // 6
    uint8_t usage;     // the low byte of the key's system-control usage; 0 on release
};
static_assert(sizeof(HIDSystemControlReport) == 3, "system control report is 3 bytes");

#pragma pack(pop)

}  // namespace brackenfold
