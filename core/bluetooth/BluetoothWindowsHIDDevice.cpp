/*
 * Carries HID traffic to a phone through the virtual HID driver, with synchronous control calls
 * and writes on the handle that BluetoothDriver owns. open comes first; checkVersion then tells
 * whether the driver speaks this interface, and connect asks for the channel before sendData
 * writes reports. The operations that touch the driver check a HandleUse first, so on a closed
 * device they log a line and fail without sending. Most report failure as 0, but sendData returns
 * a Win32 error code, where 0 is success.
 */
#include "core/bluetooth/BluetoothWindowsHIDDevice.h"

#include "core/bluetooth/LogTag.h"
#include "core/common/Logging.h"
#include "core/errors/ErrorAreas.h"

namespace brackenfold {
namespace {

constexpr ULONGLONG kSlowWriteMillis = 5;  // longer writes are logged at trace level
constexpr size_t kAddressLength = 17;      // "XX:XX:XX:XX:XX:XX"

// Returns -1 for anything that is not a hexadecimal digit, which no real digit gives, so the
// caller can test for a negative value. For example 'b' gives 'b' - 'a' + 10 = 11, the same as
// 'B'.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

const GUID BluetoothWindowsHIDDevice::kInterfaceClass = {
    0x4DF52311, 0x7AA8, 0x4D3C, {0xB5, 0x8B, 0x37, 0x49, 0x82, 0x6E, 0x10, 0xA6}};

BluetoothWindowsHIDDevice::BluetoothWindowsHIDDevice()
{
    ScopeTrace trace("brackenfold::BluetoothWindowsHIDDevice::BluetoothWindowsHIDDevice");
}

BluetoothWindowsHIDDevice::~BluetoothWindowsHIDDevice()
{
    ScopeTrace trace("brackenfold::BluetoothWindowsHIDDevice::~BluetoothWindowsHIDDevice");
}

boost::system::error_code BluetoothWindowsHIDDevice::open(RemovalCallback removalCallback)
{
    return BluetoothDriver::open(kInterfaceClass, 0, std::move(removalCallback));
}

boost::system::error_code BluetoothWindowsHIDDevice::checkVersion()
{
    static const char* const kName = "brackenfold::BluetoothWindowsHIDDevice::checkVersion";
    ScopeTrace trace(kName);
    {
        // This use covers only the check and ends with the block, before the version call below. A
        // device closed in between makes getVersion fail, and that error is returned like any
        // other.
        HandleUse use(*this);
        if (!use.valid()) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Device is not open", kName);
            uint16_t ignored = 0;
            return getVersion(kVersionCode, ignored);  // the not-open error, nothing sent
        }
    }
    // A driver that completes the call without writing reports -1.
    uint16_t raw = 0xFFFF;
    const boost::system::error_code error = getVersion(kVersionCode, raw);
    if (error) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Failed to get HID driver version", kName);
        return error;
    }
    // The signed reading matters for the unwritten value: 0xFFFF becomes -1 and falls below 4, so
    // it counts as old. Compared unsigned it would be 65535 and count as newer.
    const int version = static_cast<int16_t>(raw);
    if (version < kExpectedVersion) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag,
                         "%s() HID driver version older than expected: %d reported, %d expected", kName, version,
                         kExpectedVersion);
        return DriverErrors::VersionOld;
    }
    if (version > kExpectedVersion) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag,
                         "%s() HID driver version newer than expected: %d reported, %d expected", kName, version,
                         kExpectedVersion);
        return DriverErrors::VersionNew;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s() HID driver version is %d as expected", kName, version);
    return boost::system::error_code();
}

bool BluetoothWindowsHIDDevice::convertBthAddress(const std::string& text, uint8_t (&address)[6])
{
    static const char* const kName = "brackenfold::BluetoothWindowsHIDDevice::convertBthAddress";
    if (text.size() != kAddressLength) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Wrong size", kName);
        return false;
    }
    uint8_t bytes[6];
    // Pair i starts at character 3 * i and goes to byte 5 - i. With "12:34:56:78:9A:BC", pair 0 at
    // 0 gives bytes[5] = 0x12 and pair 5 at 15 gives bytes[0] = 0xBC.
    for (size_t pair = 0; pair < 6; ++pair) {
        const size_t at = pair * 3;
        const int high = hexDigit(text[at]);
        const int low = hexDigit(text[at + 1]);
        // The last pair has no separator after it; without the exception, the terminator at index
        // 17 would make every address fail.
        const bool separated = pair == 5 || text[at + 2] == ':' || text[at + 2] == '-';
        if (high < 0 || low < 0 || !separated) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Wrong format", kName);
            return false;
        }
        bytes[5 - pair] = static_cast<uint8_t>((high << 4) | low);
    }
    // The result is copied only after all six pairs have parsed, so a malformed text leaves the
    // caller's array as it was.
    for (size_t i = 0; i < 6; ++i) address[i] = bytes[i];
    return true;
}

int BluetoothWindowsHIDDevice::connect(const std::string& address, uint16_t psm)
{
    static const char* const kName = "brackenfold::BluetoothWindowsHIDDevice::connect";
    ScopeTrace trace(kName);
    HandleUse use(*this);
    if (!use.valid()) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Device is not open", kName);
        return 0;
    }
    HidConnectRequest request;
    if (!convertBthAddress(address, request.address)) return 0;
    // The kind is both sent to the driver and returned, and it is never 0, so 0 stays free to mean
    // failure. PSM 0x13 gives 2; 0x11 gives 1, as does 0x1001.
    const uint16_t kind = psm == kInterruptPsm ? 2 : 1;
    // The bytes are split by hand so that the layout does not depend on the host's byte order: PSM
    // 0x1001 is sent as 0x01, 0x10.
    request.psm[0] = static_cast<uint8_t>(psm & 0xFF);
    request.psm[1] = static_cast<uint8_t>(psm >> 8);
    request.kind[0] = static_cast<uint8_t>(kind);
    request.kind[1] = 0;
    DWORD returned = 0;
    if (!DeviceIoControl(use.get(), kConnectCode, &request, sizeof request, nullptr, 0, &returned, nullptr)) {
        // The error is saved before logging, because calls made while logging may overwrite the
        // thread's last error.
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() DeviceIoControl failed with error %d", kName,
                         static_cast<int>(error));
        return 0;
    }
    return kind;
}

int BluetoothWindowsHIDDevice::getType(uint32_t& type)
{
    static const char* const kName = "brackenfold::BluetoothWindowsHIDDevice::getType";
    ScopeTrace trace(kName);
    HandleUse use(*this);
    if (!use.valid()) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Device is not open", kName);
        return 0;
    }
    // The call works on a copy, so a failure cannot disturb the caller's value. Starting from that
    // value also means that a driver which succeeds without writing leaves type as it was.
    uint32_t value = type;
    DWORD returned = 0;
    if (!DeviceIoControl(use.get(), kDeviceTypeCode, nullptr, 0, &value, sizeof value, &returned, nullptr)) {
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() DeviceIoControl failed with error %d", kName,
                         static_cast<int>(error));
        return 0;
    }
    type = value;
    return 1;
}

int BluetoothWindowsHIDDevice::isConnected(uint32_t& connected)
{
    static const char* const kName = "brackenfold::BluetoothWindowsHIDDevice::isConnected";
    ScopeTrace trace(kName);
    HandleUse use(*this);
    if (!use.valid()) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Device is not open", kName);
        return 0;
    }
    // Starting at 0 makes a driver that completes the call without writing read as not connected.
    uint32_t state = 0;
    DWORD returned = 0;
    if (!DeviceIoControl(use.get(), kConnectionStateCode, nullptr, 0, &state, sizeof state, &returned, nullptr)) {
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() DeviceIoControl failed with error %d", kName,
                         static_cast<int>(error));
        return 0;
    }
    connected = state == 1 ? 1 : 0;
    return 1;
}

uint32_t BluetoothWindowsHIDDevice::sendData(const void* buffer, uint32_t length)
{
    static const char* const kName = "brackenfold::BluetoothWindowsHIDDevice::sendData";
    HandleUse use(*this);
    if (!use.valid()) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() Device is not open", kName);
        return ERROR_INVALID_HANDLE;
    }
    // The tick count usually moves in steps of 10 to 16 ms, so a short write that spans a step can
    // be traced as slow, and one of a few milliseconds over the limit can go unseen.
    const ULONGLONG start = GetTickCount64();
    DWORD written = 0;
    if (!WriteFile(use.get(), buffer, length, &written, nullptr)) {
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s() WriteFile failed with error %lu", kName,
                         static_cast<unsigned long>(error));
        return error;
    }
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed > kSlowWriteMillis)
        bfremote_log_fmt(LOG_LEVEL_TRACE, kBluetoothTag, "%s() WriteFile took %llu ms!!!", kName,
                         static_cast<unsigned long long>(elapsed));
    return ERROR_SUCCESS;
}

}  // namespace brackenfold
