// Codes of the consumer-control and system-control reports the PC sends to the phone.
#pragma once

#include <cstdint>

namespace brackenfold {
namespace BluetoothHIDClientTypes {

// Consumer-page usages (USB HID usage tables, page 0x0C). Any 32-bit value may
// be held; USB_HID_CONSUMER_NONE means "no translation".
enum eUSBHIDConsumerKeyCodes : uint32_t {
    USB_HID_CONSUMER_POWER = 0x30,
    USB_HID_CONSUMER_EJECT = 0xB8,
    USB_HID_CONSUMER_AL_SELECT_TASK = 0x1A2,
    USB_HID_CONSUMER_AC_SEARCH = 0x221,
    USB_HID_CONSUMER_AC_HOME = 0x223,
    USB_HID_CONSUMER_NONE = 0xFFFFFFFFu,
};

// System-control usages of the generic-desktop page (0x01). Any 32-bit value may
// be held; USB_HID_SYSTEM_NONE means "no translation".
enum eUSBHIDSystemControlKeyCodes : uint32_t {
    USB_HID_SYSTEM_POWER_DOWN = 0x81,
    USB_HID_SYSTEM_SLEEP = 0x82,
    USB_HID_SYSTEM_WAKE_UP = 0x83,
    USB_HID_SYSTEM_NONE = 0xFFFFFFFFu,
};

}  // namespace BluetoothHIDClientTypes
}  // namespace brackenfold
