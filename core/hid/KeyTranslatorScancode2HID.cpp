/*
 * Fetches a key translator from the registry once, at construction, then narrows each of its key
 * lookups to one byte.
 */
#include "core/hid/KeyTranslatorScancode2HID.h"

#include "core/common/OSALFactory.h"

namespace brackenfold {

KeyTranslatorScancode2HID::KeyTranslatorScancode2HID(const KVStore& config)
    : m_translator(OSALFactory::instance().create<IHIDKeyTranslator>(config, ""))
{
}

uint8_t KeyTranslatorScancode2HID::translate(uint8_t scanCode)
{
    return static_cast<uint8_t>(m_translator->translateKey(scanCode) & 0xFF);
}

}  // namespace brackenfold
