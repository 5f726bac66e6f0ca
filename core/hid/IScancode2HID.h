// Maps the scan codes of key events to HID keyboard usages. This module holds no
// implementation: one is registered by the product's other modules.
#pragma once

#include <cstdint>

namespace brackenfold {

class IScancode2HID {
public:
    static constexpr uint8_t kNoUsage = 0xFF;

    virtual ~IScancode2HID() = default;
    // The keyboard usage of a scan code, kNoUsage when it has none.
    virtual uint8_t translate(uint8_t scanCode) = 0;
};

}  // namespace brackenfold
