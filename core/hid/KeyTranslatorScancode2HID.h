// Scan codes to HID keyboard usages through the key translator's key lookup:
// the low byte of the usage, so "no translation" (0xFFFFFFFF) gives 0xFF.
#pragma once

#include <boost/shared_ptr.hpp>

#include "core/common/KVStore.h"
#include "core/hid/IHIDKeyTranslator.h"
#include "core/hid/IScancode2HID.h"

namespace brackenfold {

class KeyTranslatorScancode2HID : public IScancode2HID {
public:
    // Gets the key translator from the registry for the record.
    explicit KeyTranslatorScancode2HID(const KVStore& config = KVStore());
    uint8_t translate(uint8_t scanCode) override;

private:
    boost::shared_ptr<IHIDKeyTranslator> m_translator;
};

}  // namespace brackenfold
