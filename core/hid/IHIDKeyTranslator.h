// Translates the key codes the input pipeline carries into HID report usages.
#pragma once

#include <cstdint>

#include "core/hid/BluetoothHIDClientTypes.h"
#include "core/hid/HIDTypes.h"

namespace brackenfold {

// Scan codes are the 8-bit codes of the input frames: the low seven bits of the
// hardware scan code, plus 0x80 for keys sent with the E0 prefix. Each lookup
// answers the "none" code of its enumeration when there is no translation.
//
// Objects are owned through shared pointers made from the concrete type, which
// destroy that type; the interface has no virtual destructor, so deleting
// through it is not allowed.
class IHIDKeyTranslator {
public:
    virtual HIDTypes::eUSBHIDKeyCodes translateKey(int32_t scanCode) = 0;
    virtual HIDTypes::eUSBHIDKeyCodes translateVirtualKey(int32_t vkCode) = 0;
    virtual BluetoothHIDClientTypes::eUSBHIDConsumerKeyCodes translateConsumerKey(int32_t scanCode) = 0;
    virtual BluetoothHIDClientTypes::eUSBHIDSystemControlKeyCodes translateSystemControlKey(int32_t scanCode) = 0;

protected:
    ~IHIDKeyTranslator() = default;
};

}  // namespace brackenfold
