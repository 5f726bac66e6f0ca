// The PC's side of the Bluetooth HID link: which pointing device the virtual HID
// driver presents to the phone, and the name under which the radio announces itself.
#pragma once

#include <cstdint>
#include <string>

namespace brackenfold {

class IBluetoothHIDDeviceClient {
public:
    class Dummy;

    // 0 absolute pointer, 1 digitizer, 2 relative mouse.
    virtual uint32_t getHidType() = 0;
    virtual bool setLocalDeviceName(const std::string& name) = 0;
    virtual void restoreLocalDeviceName() = 0;

protected:
    // Not virtual: a client is never deleted through this interface.
    ~IBluetoothHIDDeviceClient() = default;
};

// The registry's null client: a relative mouse whose radio name cannot be changed.
class IBluetoothHIDDeviceClient::Dummy final : public IBluetoothHIDDeviceClient {
public:
    ~Dummy() = default;
    uint32_t getHidType() override { return 2; }
    bool setLocalDeviceName(const std::string&) override { return false; }
    void restoreLocalDeviceName() override {}
};

}  // namespace brackenfold
