// The mixer's choice of the endpoint that a direction follows, and whether the
// direction counts as Bluetooth. Runs on the mixer's thread each time a direction
// is evaluated: at start and after every endpoint notification.
//
// Tracking off: follow the default endpoint; with "BtHeadsetCfg" 1 a Bluetooth
// default is replaced by the first active USB endpoint, else the first active
// non-Bluetooth one, else none. Tracking on: follow the first Bluetooth endpoint,
// active or disabled, and answer whether there is one; without one the direction
// follows its default endpoint.
#include <string>

#include "core/audio/AudioMixer.h"
#include "core/common/Logging.h"
#include "platform/text.h"

namespace brackenfold {

namespace {
const char* const kTag = "BFREMOTE";

// Shares its format id with the details key below; only the property id, 6 here and 2 there,
// separates the two texts.
const PROPERTYKEY kDeviceNameKey = {{0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}},
                                    6};
const PROPERTYKEY kDeviceDetailsKey = {
    {0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 2};

// The Bluetooth-headset setting: 0 report Bluetooth, 1 avoid a Bluetooth default,
// 2 follow the default unexamined. Anything else reads as 0.
const wchar_t* const kSettingsKey = L"Software\\Quarn\\Corvel";
const wchar_t* const kBtHeadsetCfg = L"BtHeadsetCfg";
constexpr DWORD kMaxBtHeadsetCfg = 2;

const char* dirName(bool isOut) { return isOut ? "out" : "in"; }
// HRESULT is a signed type, while the %x in the log formats expects an unsigned argument.
unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }
// The returned temporary lives to the end of the full expression, so utf8(x).c_str() is valid
// inside a log call but must not be kept beyond it.
std::string utf8(const std::wstring& text) { return bfp::wideToUtf8(text); }

// A wide-string property of the device's store, or empty (with the failure line)
// when the store or the value cannot be read or the value is not a text.
std::wstring readTextProperty(IMMDevice* device, const PROPERTYKEY& key, const char* reader, const char* found,
                              const char* failed)
{
    ComPtr<IPropertyStore> store;
    // A null device takes the same path as a store that fails to open: one error line and an empty
    // text.
    HRESULT hr = device ? device->OpenPropertyStore(STGM_READ, store.put()) : E_POINTER;
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to open property store. Error: 0x%x", reader, hex(hr));
        return std::wstring();
    }
    PROPVARIANT value;
    // Initialised before GetValue so that the PropVariantClear below is valid even when the read
    // fails.
    PropVariantInit(&value);
    hr = store->GetValue(key, &value);
    std::wstring text;
    // Success of GetValue is not enough: an absent property comes back as a success with type
    // VT_EMPTY. The failure line then shows a success code, so 0x0 there means that no text was
    // found.
    bool ok = SUCCEEDED(hr) && value.vt == VT_LPWSTR && value.pwszVal != nullptr;
    if (ok) {
        text = value.pwszVal;
        // The callers' strings serve as the formats here and below. Both get the reader's name
        // first, then "found" takes a narrow string and "failed" an unsigned number; a new caller
        // must keep these placeholders.
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, found, reader, utf8(text).c_str());
    } else {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, failed, reader, hex(hr));
    }
    // Frees the string the store allocated, which is why the text was copied out before.
    PropVariantClear(&value);
    return text;
}
}  // namespace

int32_t AudioMixer::readBtHeadsetCfg()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kBtHeadsetCfg, RRF_RT_REG_DWORD, nullptr, &value, &size);
    // A missing value, one that is not a DWORD, or one above 2 all end as 0. The value is
    // unsigned, so no lower bound needs checking; a stored 3 gives 0.
    if (status != ERROR_SUCCESS || value > kMaxBtHeadsetCfg) return 0;
    return static_cast<int32_t>(value);
}

std::wstring AudioMixer::getDeviceName(IMMDevice* device)
{
    return readTextProperty(device, kDeviceNameKey, "getDeviceName", "%s() Device name = '%s'",
                            "%s() Unable to get device name. Error: 0x%x");
}

std::wstring AudioMixer::getDeviceDetails(IMMDevice* device)
{
    return readTextProperty(device, kDeviceDetailsKey, "getDeviceDetails", "%s() Device details = '%s'",
                            "%s() Unable to get device details. Error: 0x%x");
}

std::wstring AudioMixer::getDeviceEnumeratorName(IMMDevice* device)
{
    return readTextProperty(device, PKEY_Device_EnumeratorName, "getDeviceEnumeratorName",
                            "%s() Device enumerator name = '%s'",
                            "%s() Unable to get device enumerator name. Error: 0x%x");
}

// An enumerator name that cannot be read is empty and matches neither, so such an endpoint counts
// as non-Bluetooth and can be picked as a substitute.
bool AudioMixer::isBluetoothDevice(IMMDevice* device)
{
    std::wstring name = getDeviceEnumeratorName(device);
    return bfp::equalsIgnoreCase(name, L"BTHENUM") || bfp::equalsIgnoreCase(name, L"BTHHFENUM");
}

bool AudioMixer::isUsbDevice(IMMDevice* device) { return bfp::equalsIgnoreCase(getDeviceEnumeratorName(device), L"USB"); }

// Slots run inside this call and may stop or destroy the mixer. On false a caller has to return
// without using any member, nor a Direction reference it took earlier.
bool AudioMixer::emitDeviceInfo(const std::wstring& name, const std::wstring& enumeratorName,
                                const std::wstring& details, bool isOut, AudioDeviceInfoType type)
{
    onDeviceInfo(name, enumeratorName, details, isOut, type);
    return !halted(this);
}

// The result says whether the search ended with a device to follow; isBluetooth is a separate
// answer and describes the default when tracking is off. With setting 1 and a BTHENUM default, a
// USB endpoint becomes the followed device, yet isBluetooth stays true; it is also true when no
// substitute exists and the result is false.
bool AudioMixer::doFindAudioDevice(bool isOut, bool& isBluetooth)
{
    isBluetooth = false;
    bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Looking for %s audio devices", __func__, dirName(isOut));
    Direction& d = direction(isOut);
    // The default goes straight into the direction's own device slot, which the later searches
    // overwrite.
    HRESULT hr = m_enumerator->GetDefaultAudioEndpoint(isOut ? eRender : eCapture, static_cast<ERole>(m_role),
                                                       d.device.put());
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() No default audio device for %s. Error = 0x%08x", __func__,
                         dirName(isOut), hex(hr));
        // The emit result can be ignored because both outcomes leave at once with false.
        emitDeviceInfo(std::wstring(), L"No device", std::wstring(), isOut, DefaultDevice);
        return false;
    }
    const std::wstring name = getDeviceName(d.device.get());
    const std::wstring enumeratorName = getDeviceEnumeratorName(d.device.get());
    const std::wstring details = getDeviceDetails(d.device.get());
    if (!emitDeviceInfo(name, enumeratorName, details, isOut, DefaultDevice)) return false;

    if (m_trackBtDevice) {
        // Without a Bluetooth endpoint (none, or the listing failed) the direction
        // follows its default endpoint instead of whatever the search left behind.
        ComPtr<IMMDevice> defaultDevice = d.device;
        isBluetooth = doFindBtDevice(isOut);
        if (halted(this)) return false;
        if (!isBluetooth) d.device = defaultDevice;
        // True even without a Bluetooth endpoint, since the default was found; only isBluetooth
        // tells the two cases apart.
        return true;
    }

    // With setting 2 a Bluetooth default is followed with isBluetooth false, and no substitute
    // report is sent.
    if (m_btHeadsetCfg != 2) {
        bool bluetooth = bfp::equalsIgnoreCase(enumeratorName, L"BTHENUM") ||
                         bfp::equalsIgnoreCase(enumeratorName, L"BTHHFENUM");
        if (!bluetooth) {
            // Empty texts report that no substitute was needed, unlike the "No device" sent when
            // one was needed and not found.
            if (!emitDeviceInfo(std::wstring(), std::wstring(), std::wstring(), isOut, SubstituteDevice)) return false;
        } else {
            isBluetooth = true;
            bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Default %s audio device '%s' is BT", __func__,
                             dirName(isOut), utf8(name).c_str());
            if (m_btHeadsetCfg == 1) return doFindNonBtDevice(isOut);
            bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() BT headset workaround disabled", __func__);
        }
    }
    bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Found %s audio device '%s'", __func__, dirName(isOut),
                     utf8(getDeviceName(d.device.get())).c_str());
    return true;
}

// On success the match is left in the direction's device. No device report is sent from here, so
// while tracking, slots hear only of the default endpoint.
bool AudioMixer::doFindBtDevice(bool isOut)
{
    ComPtr<IMMDeviceCollection> devices;
    HRESULT hr = m_enumerator->EnumAudioEndpoints(isOut ? eRender : eCapture,
                                                  DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, devices.put());
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to enumerate audio devices for %s. Error = 0x%08x",
                         __func__, dirName(isOut), hex(hr));
        return false;
    }
    if (!doFindDeviceOfType(isOut, devices.get(), &AudioMixer::isBluetoothDevice)) {
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Could not find BT audio %s device", __func__, dirName(isOut));
        return false;
    }
    IMMDevice* device = direction(isOut).device.get();
    DWORD state = 0;
    // The state serves the log line alone: 0x1 is active, 0x2 disabled. If it cannot be read, 0x0
    // is logged and the device is still followed.
    hr = device->GetState(&state);
    if (FAILED(hr))
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to get %s audio device state. Error = 0x%08x", __func__,
                         dirName(isOut), hex(hr));
    bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Found BT %s device '%s', state=0x%01x", __func__, dirName(isOut),
                     utf8(getDeviceName(device)).c_str(), static_cast<unsigned>(state));
    return true;
}

// Searches the same list twice, so a USB endpoint wins wherever it stands. For BTHENUM, HDAUDIO,
// USB the first pass stops at index 2; without the USB entry the second pass stops at index 1.
bool AudioMixer::doFindNonBtDevice(bool isOut)
{
    ComPtr<IMMDeviceCollection> devices;
    HRESULT hr = m_enumerator->EnumAudioEndpoints(isOut ? eRender : eCapture, DEVICE_STATE_ACTIVE, devices.put());
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to enumerate audio devices for %s. Error = 0x%08x",
                         __func__, dirName(isOut), hex(hr));
        return false;
    }
    Direction& d = direction(isOut);
    if (doFindDeviceOfType(isOut, devices.get(), &AudioMixer::isUsbDevice)) {
        const std::wstring name = getDeviceName(d.device.get());
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Found usb %s device '%s'", __func__, dirName(isOut),
                         utf8(name).c_str());
        // The device is already in place, so false here means that the mixer stopped or went
        // during the report, not that the search failed.
        return emitDeviceInfo(name, getDeviceEnumeratorName(d.device.get()), getDeviceDetails(d.device.get()), isOut,
                              SubstituteDevice);
    }
    if (doFindDeviceOfType(isOut, devices.get(), [](IMMDevice* device) { return !isBluetoothDevice(device); })) {
        const std::wstring name = getDeviceName(d.device.get());
        const std::wstring enumeratorName = getDeviceEnumeratorName(d.device.get());
        bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Found %s %s device '%s'", __func__, utf8(enumeratorName).c_str(),
                         dirName(isOut), utf8(name).c_str());
        return emitDeviceInfo(name, enumeratorName, getDeviceDetails(d.device.get()), isOut, SubstituteDevice);
    }
    bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() Could not find non-BT audio %s device", __func__, dirName(isOut));
    // Checked before the reset below, because d refers into the mixer, which a slot may have
    // destroyed.
    if (!emitDeviceInfo(std::wstring(), L"No device", std::wstring(), isOut, SubstituteDevice)) return false;
    // The failed searches leave the default or the last endpoint tested in the slot; clearing it
    // keeps the direction from following a Bluetooth device.
    d.device.reset();
    return false;
}

// Uses the direction's device as its cursor: each step overwrites it, so on true it holds the
// first match in list order. On false it holds whatever was there last, and the caller must
// restore or clear it.
bool AudioMixer::doFindDeviceOfType(bool isOut, IMMDeviceCollection* devices,
                                    const std::function<bool(IMMDevice*)>& test)
{
    UINT count = 0;
    HRESULT hr = devices->GetCount(&count);
    if (FAILED(hr)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to get devices count for %s. Error = 0x%08x", __func__,
                         dirName(isOut), hex(hr));
        return false;
    }
    Direction& d = direction(isOut);
    for (UINT i = 0; i < count; ++i) {
        hr = devices->Item(i, d.device.put());
        // One unreadable entry ends the whole search, even if a later one would have matched.
        if (FAILED(hr)) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to get device %d/%d for %s. Error = 0x%08x", __func__,
                             static_cast<int>(i), static_cast<int>(count), dirName(isOut), hex(hr));
            return false;
        }
        if (test(d.device.get())) {
            // The logged index counts from zero: a match on the first of three endpoints reads
            // (0/3).
            bfremote_log_fmt(LOG_LEVEL_INFO, kTag, "%s() Found device (%d/%d) for %s", __func__, static_cast<int>(i),
                             static_cast<int>(count), dirName(isOut));
            return true;
        }
    }
    return false;
}

}  // namespace brackenfold
