// The Windows side of the HID path's questions about the PC's end of the link:
// the device type the virtual HID driver presents, and the radio's local name,
// set through the registry value the radio reads and a reload of its USB device.
#pragma once

#include <cstdint>
#include <string>

#include "core/hid/IBluetoothHIDDeviceClient.h"

namespace brackenfold {

class WindowsBluetoothHIDDeviceClient : public IBluetoothHIDDeviceClient {
public:
    // Asks the driver for its device type once; 2 (relative mouse) when the
    // driver cannot be opened or asked. No handle on the driver stays open.
    WindowsBluetoothHIDDeviceClient();
    virtual ~WindowsBluetoothHIDDeviceClient();

    uint32_t getHidType() override;
    // Writes the name's bytes as REG_BINARY "Local Name" under the radio's
    // "Device Parameters" key and tells the radio's USB device to reload it.
    // False, with one error line, on any failure; false without a line when
    // no radio on USB is present.
    bool setLocalDeviceName(const std::string& name) override;
    // Gives the radio the computer's name again (as UTF-8), only when the
    // driver's type is 0 (absolute pointer).
    void restoreLocalDeviceName() override;

private:
    void queryHidType();
    // The instance id of the first present Bluetooth radio on USB.
    bool getInstanceID(std::wstring& instanceId);

    uint32_t driverHidType;
};

}  // namespace brackenfold
