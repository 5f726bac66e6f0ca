/*
 * Converts one input frame into the bytes of one Bluetooth HID report. The public entry clears the
 * report, checks the frame's type and size, and passes the raw record on to the key or the mouse
 * path. A key is tried as a consumer key, then as a system-control key, and last as a plain
 * keyboard key; a mouse event is laid out by the caller's mouse type. Held buttons, modifiers, key
 * slots and the contact count live in the caller's state, so the frames of one link must arrive in
 * order and with the same state. Each path fills a layout struct and copies it into the report as
 * its last step, so a refused frame leaves size 0.
 */
#include "core/hid/HIDMediaReportConverter.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/OSALFactory.h"
#include "core/hid/HIDReportLayout.h"
#include "core/hid/LogTag.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"

namespace brackenfold {

namespace {

constexpr const char* kConvertName = "brackenfold::HIDMediaReportConverter::convertToReport";
constexpr const char* kParseKeyboardName = "brackenfold::HIDMediaReportConverter::parseKeyboardEvent";

constexpr uint8_t kKeyboardFrame = 9;
constexpr uint8_t kMouseFrame = 10;

// Bits of state.buttons, which the relative report sends unchanged: left and right held together
// give 0x03. The pointer reports use only the left bit, as the tip.
constexpr uint8_t kLeftButton = 0x01;
constexpr uint8_t kRightButton = 0x02;
constexpr uint8_t kMiddleButton = 0x04;

// The converter keeps the low byte of a keyboard usage: that of "none" means none.
constexpr uint8_t kNoKeyUsage = static_cast<uint8_t>(HIDTypes::USB_HID_KEY_NONE);

// Puts a report's bytes into the record and sets its size.
template <class Layout>
void store(const Layout& layout, HIDReport& report)
{
    // The copy below has no run-time length check; this assertion is what keeps a larger layout
    // from writing past the record's 24 bytes.
    static_assert(sizeof(Layout) <= HIDReport::kCapacity, "a report fits the record");
    std::memcpy(report.bytes, &layout, sizeof layout);
    report.size = sizeof layout;
}

// Reads a value in host byte order. The copy is needed because a raw record pointer need not be
// aligned for a 32-bit read.
inline uint32_t get32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

HIDMediaReportConverter::HIDMediaReportConverter(const KVStore& parameters)
{
    ScopeTrace trace("brackenfold::HIDMediaReportConverter::HIDMediaReportConverter");
    translator = OSALFactory::instance().create<IHIDKeyTranslator>(parameters, "");
}

HIDMediaReportConverter::HIDMediaReportConverter(boost::shared_ptr<IHIDKeyTranslator> keyTranslator)
    : translator(std::move(keyTranslator))
{
    // Tests the member, since the parameter has already been moved from. convertKey calls the
    // translator without a check and relies on this one.
    if (!translator) throw std::invalid_argument("HIDMediaReportConverter needs a key translator");
}

bool HIDMediaReportConverter::convertToReport(const boost::shared_ptr<IMediaBuffer>& frame, uint32_t mouseType,
                                              HIDReportState& state, HIDReport& report)
{
    // Runs before any return, so a caller that reuses a report never sees the previous bytes or
    // size after a false result.
    std::memset(report.bytes, 0, sizeof report.bytes);
    report.data = report.bytes;
    report.size = 0;
    if (!frame) return false;

    const uint8_t type = frame->getType();
    // Other frame types leave here without a log line; only a keyboard or mouse frame that lacks
    // its record is worth a warning.
    if (type != kKeyboardFrame && type != kMouseFrame) return false;

    // A frame made by the host may carry less than its kind's record.
    const uint32_t needed = type == kKeyboardFrame ? sizeof(IInputMediaBufferKeyboard::EventData)
                                                   : sizeof(IInputMediaBufferMouse::EventData);
    const uint8_t* record = frame->getRawBuffer();
    // A size of -1 (not given) is no record either.
    const int32_t size = frame->getSize();
    // The required size is cast to signed on purpose. In an unsigned comparison a size of -1 would
    // become 4294967295 and pass; as signed it is below 20 and the frame is dropped.
    if (!record || size < static_cast<int32_t>(needed)) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kHidTag, "%s() frame of type %u without its %u-byte record (%d bytes); dropped.",
                         kConvertName, static_cast<unsigned>(type), static_cast<unsigned>(needed),
                         record ? static_cast<int>(size) : 0);
        return false;
    }

    if (type == kKeyboardFrame) return convertKey(record, state, report);
    return convertMouse(record, mouseType, state, report);
}

// Asks the translator up to three times, and the first table with a usable answer decides the
// report. Consumer and system-control keys leave the state untouched; only the keyboard path
// records what is held.
bool HIDMediaReportConverter::convertKey(const uint8_t* record, HIDReportState& state, HIDReport& report)
{
    const uint8_t scanCode = record[offsetof(IInputMediaBufferKeyboard::EventData, ch)];
    // Any value other than zero counts as a release.
    const bool keyUp = record[offsetof(IInputMediaBufferKeyboard::EventData, type)] != 0;

    const uint32_t consumer = translator->translateConsumerKey(scanCode);
    if (consumer != BluetoothHIDClientTypes::USB_HID_CONSUMER_NONE) {
        uint8_t reportId = 0;
        // The whole 32-bit usage is compared, so 0x10060 is out of range and not taken for 0x60.
        // Usages from 0x37 to 0x5F fit neither report id.
        if (consumer >= 0x01 && consumer <= 0x36)
            reportId = REPORT_ID_CONSUMER_LOW;
        else if (consumer >= 0x60 && consumer <= 0x2CC)
            reportId = REPORT_ID_CONSUMER;

        // An out-of-range usage does not end the conversion: control goes on to the system-control
        // and keyboard tables, which may still know the scan code.
        if (reportId == 0) {
            bfremote_log_private_fmt(LOG_LEVEL_TRACE, kHidTag, "%s() %04x is out of range consumer key. discarding.",
                                     kConvertName, consumer);
        } else {
            // A release sends usage 0, but the report id above still comes from the real usage, so
            // the release reaches the same report that carried the press. For usage 0x223 both use
            // id 4.
            const uint32_t usage = keyUp ? 0 : consumer;
            HIDConsumerControlReport out{};
            out.btCode = BT_CODE_INPUT_DATA;
            out.reportId = reportId;
            out.usage.set(usage);
            out.usage2.set(0);
            bfremote_log_private_fmt(LOG_LEVEL_TRACE, kHidTag, "%s() translated %02x to %04x", kConvertName, scanCode,
                                     consumer);
            bfremote_log_private_fmt(LOG_LEVEL_TRACE, kHidTag,
                                     "%s() BT report: btCode=%02x, reportId=%02x, keys=%04x%04x", kConvertName,
                                     out.btCode, out.reportId, usage, 0u);
            store(out, report);
            return true;
        }
    }

    const uint32_t system = translator->translateSystemControlKey(scanCode);
    if (system != BluetoothHIDClientTypes::USB_HID_SYSTEM_NONE) {
        HIDSystemControlReport out{};
        out.btCode = BT_CODE_INPUT_DATA;
        out.reportId = REPORT_ID_SYSTEM_CONTROL;
        // The report has a single usage byte: a key translated to 0x81 sends 0x81 when pressed and
        // 0 when released.
        out.usage = keyUp ? 0 : static_cast<uint8_t>(system);
        bfremote_log_private_fmt(LOG_LEVEL_TRACE, kHidTag,
                                 "%s() SystemControl - BT report: btCode=%02x, reportId=%02x, keys=0x%x", kConvertName,
                                 out.btCode, out.reportId, out.usage);
        store(out, report);
        return true;
    }

    // The callee has already logged the reason for a failure; the line below adds that the whole
    // frame gave no report.
    if (parseKeyboardEvent(scanCode, keyUp, state, report)) return true;
    bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() error parsing keyboard event.", kConvertName);
    return false;
}

// Applies one key change to the state, then sends a full snapshot of it, not just the change. Both
// failure returns come before the first write to the state, so an untranslatable key cannot
// disturb the keys already held.
bool HIDMediaReportConverter::parseKeyboardEvent(uint8_t scanCode, bool keyUp, HIDReportState& state,
                                                 HIDReport& report)
{
    if (scanCode == 0) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kHidTag,
                         "%s() Currently not translating such keys because they usually have an effect on Windows so "
                         "they are not considered transferrable",
                         kParseKeyboardName);
        return false;
    }

    const uint8_t usage = static_cast<uint8_t>(translator->translateKey(scanCode));
    bfremote_log_private_fmt(LOG_LEVEL_TRACE, kHidTag, "%s() translated scan code 0x%02x to 0x%02x (%d to %d)",
                             kParseKeyboardName, scanCode, usage, scanCode, usage);
    if (usage == kNoKeyUsage) {
        bfremote_log_private_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() failed translating keycode: %d", kParseKeyboardName,
                                 scanCode);
        return false;
    }

    // Eight usages in a row map to the eight modifier bits: right Ctrl, 0xE4, is 4 above left Ctrl
    // and gives bit 0x10. There is no return here, so a modifier also takes a key slot below.
    if (usage >= HIDTypes::USB_HID_KEY_LEFT_CTRL && usage <= HIDTypes::USB_HID_KEY_RIGHT_GUI) {
        const uint8_t bit = static_cast<uint8_t>(1u << (usage - HIDTypes::USB_HID_KEY_LEFT_CTRL));
        state.modifiers = keyUp ? static_cast<uint8_t>(state.modifiers & ~bit) : static_cast<uint8_t>(state.modifiers | bit);
    }

    if (keyUp) {
        // Clears every match and does not stop at the first, because a repeated press may have put
        // the same usage into several slots.
        for (uint8_t& slot : state.keys)
            if (slot == usage) slot = 0;
    } else {
        // Takes the first free slot only. With all six in use the loop ends without a change, and
        // the report is still sent with the six earlier keys.
        for (uint8_t& slot : state.keys) {
            if (slot == 0) {
                slot = usage;
                break;
            }
        }
    }

    HIDKeyboardReport out{};
    static_assert(sizeof out.keys == sizeof state.keys, "one report slot per key slot");
    out.btCode = BT_CODE_INPUT_DATA;
    out.reportId = REPORT_ID_KEYBOARD;
    out.modifiers = state.modifiers;
    out.reserved = 0;
    std::memcpy(out.keys, state.keys, sizeof out.keys);
    bfremote_log_private_fmt(LOG_LEVEL_TRACE, kHidTag,
                             "%s() BT report: btCode=%02x, reportId=%02x, modify=%02x, keys=%02x%02x%02x%02x%02x%02x",
                             kParseKeyboardName, out.btCode, out.reportId, out.modifiers, out.keys[0], out.keys[1],
                             out.keys[2], out.keys[3], out.keys[4], out.keys[5]);
    store(out, report);
    return true;
}

// Needs no translator, only the record and the state. The event byte selects what changes; the
// mouse type selects the report layout.
bool HIDMediaReportConverter::convertMouse(const uint8_t* record, uint32_t mouseType, HIDReportState& state,
                                           HIDReport& report)
{
    const uint32_t first = get32(record + offsetof(IInputMediaBufferMouse::EventData, x));
    const uint32_t second = get32(record + offsetof(IInputMediaBufferMouse::EventData, y));
    const uint8_t event = record[offsetof(IInputMediaBufferMouse::EventData, type)];

    switch (mouseType) {
    case MOUSE_RELATIVE: {
        HIDRelativeMouseReport out{};
        out.btCode = BT_CODE_INPUT_DATA;
        out.reportId = REPORT_ID_MOUSE;
        switch (event) {
        // Only a move carries coordinates. A click's position is left out, since in a relative
        // report it would shift the pointer.
        case IInputMediaBufferMouse::MOVE:
            out.x.set(first);
            out.y.set(second);
            break;
        case IInputMediaBufferMouse::LEFT_UP: state.buttons &= static_cast<uint8_t>(~kLeftButton); break;
        case IInputMediaBufferMouse::LEFT_DOWN: state.buttons |= kLeftButton; break;
        case IInputMediaBufferMouse::RIGHT_UP: state.buttons &= static_cast<uint8_t>(~kRightButton); break;
        case IInputMediaBufferMouse::RIGHT_DOWN: state.buttons |= kRightButton; break;
        case IInputMediaBufferMouse::MIDDLE_UP: state.buttons &= static_cast<uint8_t>(~kMiddleButton); break;
        case IInputMediaBufferMouse::MIDDLE_DOWN: state.buttons |= kMiddleButton; break;
        case IInputMediaBufferMouse::WHEEL:
        // Both wheel events take the amount from the second value and ignore the first.
        case IInputMediaBufferMouse::WHEEL_ALT: out.wheel.set(second); break;
        default: break;
        }
        // Read after the switch, so a press or release already shows in its own report. An unknown
        // event still sends the held buttons with zero movement.
        out.buttons = state.buttons;
        store(out, report);
        return true;
    }
    case MOUSE_ABSOLUTE:
    case MOUSE_DIGITIZER: {
        // Stays 0 for events other than a move or a left press. A move repeats the held left
        // button, which is bit 0 and so gives 0 or 1 directly.
        uint8_t tip = 0;
        switch (event) {
        case IInputMediaBufferMouse::MOVE: tip = state.buttons & kLeftButton; break;
        case IInputMediaBufferMouse::LEFT_UP: state.buttons &= static_cast<uint8_t>(~kLeftButton); break;
        case IInputMediaBufferMouse::LEFT_DOWN:
            state.buttons |= kLeftButton;
            tip = 1;
            break;
        default: break;
        }
        if (mouseType == MOUSE_ABSOLUTE) {
            HIDAbsolutePointerReport out{};
            out.btCode = BT_CODE_INPUT_DATA;
            out.reportId = REPORT_ID_POINTER;
            out.flags = kAbsolutePointerFlags;
            out.x.set(first);
            out.y.set(second);
            out.tip.set(tip);
            store(out, report);
        } else {
            HIDDigitizerReport out{};
            out.btCode = BT_CODE_INPUT_DATA;
            out.reportId = REPORT_ID_POINTER;
            out.tip = tip;
            out.reserved = 0;
            out.x.set(first);
            out.xHigh.set(0);
            out.y.set(second);
            out.yHigh.set(0);
            out.width.set(kDigitizerContactExtent);
            out.height.set(kDigitizerContactExtent);
            out.reserved2.set(0);
            // The count goes out before it is increased, so the first report of a new state
            // carries 0. It rises with every digitizer report, moves included, and wraps from
            // 0xFFFF to 0.
            out.contactCount.set(state.contactCount);
            out.contacts = 1;
            ++state.contactCount;
            store(out, report);
        }
        return true;
    }
    default:
        // No button case ran for an unknown mouse type, so the state is as it was.
        return false;
    }
}

}  // namespace brackenfold
