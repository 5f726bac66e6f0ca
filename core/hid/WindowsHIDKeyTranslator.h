// The key translator for the key codes of Windows: four fixed tables of 256
// entries, built once at construction and read-only afterwards, so any thread
// may translate at once.
#pragma once

#include <boost/shared_ptr.hpp>

#include "core/common/KVStore.h"
#include "core/hid/IHIDKeyTranslator.h"

namespace brackenfold {

class WindowsHIDKeyTranslator final : public IHIDKeyTranslator {
public:
    // Reads the Bool "apple" (default false, stored in the record when absent):
    // it switches the consumer-control and system-control tables to the variant
    // for Apple phones.
    explicit WindowsHIDKeyTranslator(KVStore& parameters);

    // Each lookup answers its "none" code for an index outside 0 to 255.
    HIDTypes::eUSBHIDKeyCodes translateKey(int32_t scanCode) override;
    HIDTypes::eUSBHIDKeyCodes translateVirtualKey(int32_t vkCode) override;
    BluetoothHIDClientTypes::eUSBHIDConsumerKeyCodes translateConsumerKey(int32_t scanCode) override;
    BluetoothHIDClientTypes::eUSBHIDSystemControlKeyCodes translateSystemControlKey(int32_t scanCode) override;

    static constexpr int32_t kTableSize = 256;

private:
    void buildKeyMaps(bool apple);
    void buildConsumerKeyMap(bool apple);
    void buildSystemControlKeyMap(bool apple);

    boost::shared_ptr<HIDTypes::eUSBHIDKeyCodes[]> keyMap;
    boost::shared_ptr<HIDTypes::eUSBHIDKeyCodes[]> virtualKeyMap;
    boost::shared_ptr<BluetoothHIDClientTypes::eUSBHIDConsumerKeyCodes[]> consumerKeyMap;
    boost::shared_ptr<BluetoothHIDClientTypes::eUSBHIDSystemControlKeyCodes[]> systemControlKeyMap;
};

}  // namespace brackenfold
