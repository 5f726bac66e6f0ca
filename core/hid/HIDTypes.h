// Codes of the HID keyboard reports the PC sends to the phone.
#pragma once

#include <cstdint>

namespace brackenfold {
namespace HIDTypes {

// Keyboard-page usages (USB HID usage tables, page 0x07). Any 32-bit value may
// be held; USB_HID_KEY_NONE means "no translation". The usages 0xE8 to 0xFA are
// reserved on the keyboard page; the translator uses them for media and browser
// keys.
enum eUSBHIDKeyCodes : uint32_t {
    USB_HID_KEY_RESERVED = 0x00,
    USB_HID_KEY_LEFT_CTRL = 0xE0,
    USB_HID_KEY_LEFT_SHIFT = 0xE1,
    USB_HID_KEY_LEFT_ALT = 0xE2,
    USB_HID_KEY_LEFT_GUI = 0xE3,
    USB_HID_KEY_RIGHT_CTRL = 0xE4,
    USB_HID_KEY_RIGHT_SHIFT = 0xE5,
    USB_HID_KEY_RIGHT_ALT = 0xE6,
    USB_HID_KEY_RIGHT_GUI = 0xE7,
    USB_HID_KEY_NONE = 0xFFFFFFFFu,
};

}  // namespace HIDTypes
}  // namespace brackenfold
