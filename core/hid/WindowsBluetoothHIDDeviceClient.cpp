/*
 * Asks the virtual HID driver once, at construction, which device type it presents, and changes
 * the name the Bluetooth radio announces. A rename finds the radio's instance id, derives from it
 * both a device path and a registry key, writes the name there and then tells the radio to reload.
 * Restoring takes the same path with the computer's name, but only if the stored driver type is
 * the absolute pointer.
 */
#include "core/hid/WindowsBluetoothHIDDeviceClient.h"

#include <cstring>

#include "core/bluetooth/BluetoothWindowsHIDDevice.h"
#include "core/common/Logging.h"
#include "core/hid/LogTag.h"
#include "platform/windows.h"

namespace brackenfold {
namespace {

// The Bluetooth device setup class, where the radio is listed.
const GUID kBluetoothSetupClass = {0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};
// The radio's reload code: FILE_DEVICE_BLUETOOTH, function 0x402, buffered, any access.
constexpr DWORD kReloadLocalNameCode = CTL_CODE(FILE_DEVICE_BLUETOOTH, 0x402, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr uint32_t kRelativeMouse = 2;
constexpr uint32_t kAbsolutePointer = 0;
constexpr ULONG kInstanceIdChars = 200;    // MAX_DEVICE_ID_LEN
constexpr DWORD kComputerNameChars = 1024;

std::string utf8(const std::wstring& text) { return bfp::wideToUtf8(text); }

// The three guards release their handle in the destructor, so every early return cleans up. Make
// one only after the call that gave the handle has succeeded, and don't copy it, or the handle
// would be released twice.
struct InfoSetGuard {
    HDEVINFO set;
    ~InfoSetGuard() { SetupDiDestroyDeviceInfoList(set); }
};

struct HandleGuard {
    HANDLE handle;
    ~HandleGuard() { CloseHandle(handle); }
};

struct KeyGuard {
    HKEY key;
    ~KeyGuard() { RegCloseKey(key); }
};

}  // namespace

WindowsBluetoothHIDDeviceClient::WindowsBluetoothHIDDeviceClient() : driverHidType(0)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ",
                     "brackenfold::WindowsBluetoothHIDDeviceClient::WindowsBluetoothHIDDeviceClient");
    queryHidType();
}

WindowsBluetoothHIDDeviceClient::~WindowsBluetoothHIDDeviceClient()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ",
                     "brackenfold::WindowsBluetoothHIDDeviceClient::~WindowsBluetoothHIDDeviceClient");
}

uint32_t WindowsBluetoothHIDDeviceClient::getHidType() { return driverHidType; }

void WindowsBluetoothHIDDeviceClient::queryHidType()
{
    // The fallback is set first, so each early exit below leaves it in place.
    driverHidType = kRelativeMouse;
    // The device object lives only for the question: no handle stays open.
    BluetoothWindowsHIDDevice device;
    const boost::system::error_code opened = device.open([] {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kHidTag, "%s() System initiated device removal",
                         "brackenfold::WindowsBluetoothHIDDeviceClient::queryHidType");
    });
    if (opened) return;
    // The driver answers into a local, so a failed query cannot disturb the fallback.
    uint32_t type = driverHidType;
    if (device.getType(type)) {
        device.close();
        driverHidType = type;
    }
}

// Walks the present devices of the Bluetooth class and takes the first whose id starts with USB.
// instanceId is written only on success.
bool WindowsBluetoothHIDDeviceClient::getInstanceID(std::wstring& instanceId)
{
    static const char* const kName = "brackenfold::WindowsBluetoothHIDDeviceClient::getInstanceID";
    HDEVINFO set = SetupDiGetClassDevsW(&kBluetoothSetupClass, nullptr, nullptr, DIGCF_PRESENT);
    // Failure is INVALID_HANDLE_VALUE here, not null.
    if (set == INVALID_HANDLE_VALUE) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() SetupDiGetClassDevs failed with error %d", kName,
                         static_cast<int>(GetLastError()));
        return false;
    }
    // Released on every way out.
    InfoSetGuard setGuard{set};
    SP_DEVINFO_DATA device;
    for (DWORD index = 0;; ++index) {
        std::memset(&device, 0, sizeof device);
        // SetupAPI checks cbSize, so it has to be set before the call.
        device.cbSize = sizeof device;
        // The end of the list and a failed enumeration both end here, without a log line.
        if (!SetupDiEnumDeviceInfo(set, index, &device)) return false;
        WCHAR id[kInstanceIdChars] = {};
        // A device whose id cannot be read is passed over and the search goes on.
        if (CM_Get_Device_IDW(device.DevInst, id, kInstanceIdChars, 0) != CR_SUCCESS) continue;
        id[kInstanceIdChars - 1] = L'\0';
        const std::wstring text(id);
        // The match is at the start and case-sensitive: "USB\VID_1234..." passes, while
        // "BTHUSB\..." does not, as its first three letters are BTH.
        if (text.compare(0, 3, L"USB") == 0) {
            instanceId = text;
            return true;
        }
    }
}

bool WindowsBluetoothHIDDeviceClient::setLocalDeviceName(const std::string& name)
{
    static const char* const kName = "brackenfold::WindowsBluetoothHIDDeviceClient::setLocalDeviceName";
    std::wstring instanceId;
    if (!getInstanceID(instanceId)) return false;

    // The radio's USB device interface.
    std::wstring devicePath = L"\\\\.\\";
    // A device path has # where the instance id has backslashes: USB\VID_1234&PID_5678\6&0 becomes
    // USB#VID_1234&PID_5678#6&0. The interface class GUID follows.
    for (wchar_t c : instanceId) devicePath.push_back(c == L'\\' ? L'#' : c);
    devicePath += L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    // The radio is opened before the registry is touched, so a radio that cannot be reached leaves
    // the stored name as it was. Share mode 0 makes the open fail while another handle on the
    // device is open.
    HANDLE radio = CreateFileW(devicePath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (radio == INVALID_HANDLE_VALUE) {
        // Read at once, because the conversion and logging below may change the last error.
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() CreateFile(%s) failed with error %d", kName,
                         utf8(devicePath).c_str(), static_cast<int>(error));
        return false;
    }
    HandleGuard radioGuard{radio};

    // The registry calls return their error; they do not set the thread's last error.
    const std::wstring keyPath = L"SYSTEM\\CurrentControlSet\\Enum\\" + instanceId + L"\\Device Parameters";
    // Opening this machine-wide key for writing normally takes administrator rights; without them
    // the call returns error 5.
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE, &key);
    if (opened != ERROR_SUCCESS) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() RegOpenKeyEx(%s) failed with error %d", kName,
                         utf8(keyPath).c_str(), static_cast<int>(opened));
        return false;
    }
    KeyGuard keyGuard{key};
    // The length is the byte count without a terminator, so an empty name stores an empty value.
    const LSTATUS written = RegSetValueExW(key, L"Local Name", 0, REG_BINARY,
                                           reinterpret_cast<const BYTE*>(name.data()), static_cast<DWORD>(name.size()));
    if (written != ERROR_SUCCESS) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() RegSetValueEx(%s) failed with error %d", kName, name.c_str(),
                         static_cast<int>(written));
        return false;
    }

    // The reload comes last so that the radio finds the new value. If it fails, the result is
    // false but the name stays in the registry.
    DWORD reload = 4;
    DWORD returned = 0;
    if (!DeviceIoControl(radio, kReloadLocalNameCode, &reload, sizeof reload, nullptr, 0, &returned, nullptr)) {
        const DWORD error = GetLastError();
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() DeviceIoControl failed with error %d", kName,
                         static_cast<int>(error));
        return false;
    }
    return true;
}

void WindowsBluetoothHIDDeviceClient::restoreLocalDeviceName()
{
    static const char* const kName = "brackenfold::WindowsBluetoothHIDDeviceClient::restoreLocalDeviceName";
    // A driver that could not be asked counts as type 2, so nothing is restored then either.
    if (driverHidType != kAbsolutePointer) return;
    WCHAR computer[kComputerNameChars] = {};
    // In: the buffer's size in characters. Out: the name's length without the terminator.
    DWORD size = kComputerNameChars;
    if (!GetComputerNameW(computer, &size)) return;
    // UTF-8, as the radio announces its name; ASCII names keep their bytes.
    const std::string name = utf8(std::wstring(computer, size < kComputerNameChars ? size : kComputerNameChars - 1));
    if (setLocalDeviceName(name))
        bfremote_log_fmt(LOG_LEVEL_INFO, kHidTag, "%s() Reset device name back to %s", kName, name.c_str());
    else
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() Failed to reset device name to %s", kName, name.c_str());
}

}  // namespace brackenfold
