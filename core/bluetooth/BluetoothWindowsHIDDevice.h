// The user-mode side of the virtual HID driver's protocol: checks the driver's
// interface version, connects an L2CAP channel to a phone, reads the device type
// and the connection state, and writes HID reports. One object carries one channel.
#pragma once

#include <cstdint>
#include <string>

#include "core/bluetooth/BluetoothDriver.h"

namespace brackenfold {

class BluetoothWindowsHIDDevice : public BluetoothDriver {
public:
    // The driver's device interface class.
    static const GUID kInterfaceClass;
    // Control codes: buffered, FILE_DEVICE_UNKNOWN, any access, functions 0 to 3.
    static constexpr DWORD kConnectCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);
    static constexpr DWORD kDeviceTypeCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);
    static constexpr DWORD kVersionCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
    static constexpr DWORD kConnectionStateCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 3, METHOD_BUFFERED, FILE_ANY_ACCESS);
    // The interface version this module speaks.
    static constexpr int16_t kExpectedVersion = 4;
    // HID interrupt channel; every other PSM (0x11 is HID control) is kind 1.
    static constexpr uint16_t kInterruptPsm = 0x13;

    BluetoothWindowsHIDDevice();
    ~BluetoothWindowsHIDDevice() override;

    // Opens the driver's interface for synchronous I/O; the callback runs on the
    // monitoring thread when Windows asks to remove the device.
    boost::system::error_code open(RemovalCallback removalCallback);
    // Success for version 4; DriverErrors VersionOld below it (a driver that
    // writes nothing reads as -1), VersionNew above; the control call's error otherwise.
    boost::system::error_code checkVersion();
    // Asks the driver to connect a channel to the phone at `address` ("12:34:56:78:9A:BC",
    // '-' also between pairs, either case). Returns the channel kind sent (2 for the
    // interrupt PSM, 1 otherwise), 0 on failure.
    int connect(const std::string& address, uint16_t psm);
    // Six pairs of hexadecimal digits with ':' or '-' between; byte 5 - i from pair i
    // (least significant byte first). False, with an error line, for anything else.
    static bool convertBthAddress(const std::string& text, uint8_t (&address)[6]);
    // The driver's device type into `type`; 1 on success, 0 on failure (type unchanged).
    int getType(uint32_t& type);
    // 1 on success with `connected` set to 1 when the driver reports 1, else 0;
    // 0 on failure (connected unchanged).
    int isConnected(uint32_t& connected);
    // One synchronous write of one report: 0, ERROR_INVALID_HANDLE when not open,
    // or the write's error. Logs nothing and allocates nothing on success, unless
    // the write took more than 5 ms of tick count.
    uint32_t sendData(const void* buffer, uint32_t length);
};

// The 10-byte input of the connect code.
struct HidConnectRequest {
    uint8_t address[6];  // remote address, least significant byte first
    uint8_t psm[2];      // L2CAP PSM, little-endian
    uint8_t kind[2];     // channel kind, little-endian: 2 interrupt, 1 control
};
static_assert(sizeof(HidConnectRequest) == 10, "the driver reads 10 bytes without padding");

}  // namespace brackenfold
