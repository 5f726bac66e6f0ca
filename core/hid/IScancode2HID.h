// Maps the scan codes of key events to HID keyboard usages. The module registers
// one implementation under the name "IScancode2HID": KeyTranslatorScancode2HID,
// over the key translator's key lookup.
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
