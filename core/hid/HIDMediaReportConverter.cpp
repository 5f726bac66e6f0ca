#include "core/hid/HIDMediaReportConverter.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/OSALFactory.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"

namespace brackenfold {

namespace {

constexpr const char* kTag = "BFREMOTE";
constexpr const char* kConvertName = "brackenfold::HIDMediaReportConverter::convertToReport";
constexpr const char* kParseKeyboardName = "brackenfold::HIDMediaReportConverter::parseKeyboardEvent";

constexpr uint8_t kKeyboardFrame = 9;
constexpr uint8_t kMouseFrame = 10;

// Sizes of the reports, leading byte and report id included.
constexpr uint32_t kMouseReportSize = 9;
constexpr uint32_t kKeyboardReportSize = 10;
constexpr uint32_t kPointerReportSize = 9;
constexpr uint32_t kDigitizerReportSize = 21;
constexpr uint32_t kConsumerReportSize = 6;
constexpr uint32_t kSystemControlReportSize = 3;

constexpr uint8_t kLeftButton = 0x01;
constexpr uint8_t kRightButton = 0x02;
constexpr uint8_t kMiddleButton = 0x04;

constexpr uint32_t kNoTranslation = 0xFFFFFFFFu;

inline void put16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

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
    if (!translator) throw std::invalid_argument("HIDMediaReportConverter needs a key translator");
}

bool HIDMediaReportConverter::convertToReport(const boost::shared_ptr<IMediaBuffer>& frame, uint32_t mouseType,
                                              HIDReportState& state, HIDReport& report)
{
    std::memset(report.bytes, 0, sizeof report.bytes);
    report.data = report.bytes;
    report.size = 0;
    if (!frame) return false;

    const uint8_t type = frame->getType();
    if (type != kKeyboardFrame && type != kMouseFrame) return false;

    // A frame made by the host may carry less than its kind's record.
    const uint32_t needed = type == kKeyboardFrame ? sizeof(IInputMediaBufferKeyboard::EventData)
                                                   : sizeof(IInputMediaBufferMouse::EventData);
    const uint8_t* record = frame->getRawBuffer();
    // A size of -1 (not given) is no record either.
    const int32_t size = frame->getSize();
    if (!record || size < static_cast<int32_t>(needed)) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag, "%s() frame of type %u without its %u-byte record (%d bytes); dropped.",
                         kConvertName, static_cast<unsigned>(type), static_cast<unsigned>(needed),
                         record ? static_cast<int>(size) : 0);
        return false;
    }

    if (type == kKeyboardFrame) return convertKey(record, state, report);
    return convertMouse(record, mouseType, state, report);
}

bool HIDMediaReportConverter::convertKey(const uint8_t* record, HIDReportState& state, HIDReport& report)
{
    const uint8_t scanCode = record[offsetof(IInputMediaBufferKeyboard::EventData, ch)];
    const bool keyUp = record[offsetof(IInputMediaBufferKeyboard::EventData, type)] != 0;
    uint8_t* out = report.bytes;

    const uint32_t consumer = translator->translateConsumerKey(scanCode);
    if (consumer != kNoTranslation) {
        uint8_t reportId = 0;
        if (consumer >= 0x01 && consumer <= 0x36)
            reportId = REPORT_ID_CONSUMER_LOW;
        else if (consumer >= 0x60 && consumer <= 0x2CC)
            reportId = REPORT_ID_CONSUMER;

        if (reportId == 0) {
            bfremote_log_private_fmt(LOG_LEVEL_TRACE, kTag, "%s() %04x is out of range consumer key. discarding.",
                                     kConvertName, consumer);
        } else {
            const uint32_t usage = keyUp ? 0 : consumer;
            out[0] = BT_CODE_INPUT_DATA;
            out[1] = reportId;
            put16(out + 2, usage);
            put16(out + 4, 0);
            bfremote_log_private_fmt(LOG_LEVEL_TRACE, kTag, "%s() translated %02x to %04x", kConvertName, scanCode,
                                     consumer);
            bfremote_log_private_fmt(LOG_LEVEL_TRACE, kTag, "%s() BT report: btCode=%02x, reportId=%02x, keys=%04x%04x",
                                     kConvertName, out[0], out[1], usage, 0u);
            report.size = kConsumerReportSize;
            return true;
        }
    }

    const uint32_t system = translator->translateSystemControlKey(scanCode);
    if (system != kNoTranslation) {
        out[0] = BT_CODE_INPUT_DATA;
        out[1] = REPORT_ID_SYSTEM_CONTROL;
        out[2] = keyUp ? 0 : static_cast<uint8_t>(system);
        bfremote_log_private_fmt(LOG_LEVEL_TRACE, kTag,
                                 "%s() SystemControl - BT report: btCode=%02x, reportId=%02x, keys=0x%x", kConvertName,
                                 out[0], out[1], out[2]);
        report.size = kSystemControlReportSize;
        return true;
    }

    if (parseKeyboardEvent(scanCode, keyUp, state, report)) return true;
    bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() error parsing keyboard event.", kConvertName);
    return false;
}

bool HIDMediaReportConverter::parseKeyboardEvent(uint8_t scanCode, bool keyUp, HIDReportState& state,
                                                 HIDReport& report)
{
    if (scanCode == 0) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kTag,
                         "%s() Currently not translating such keys because they usually have an effect on Windows so "
                         "they are not considered transferrable",
                         kParseKeyboardName);
        return false;
    }

    const uint8_t usage = static_cast<uint8_t>(translator->translateKey(scanCode));
    bfremote_log_private_fmt(LOG_LEVEL_TRACE, kTag, "%s() translated scan code 0x%02x to 0x%02x (%d to %d)",
                             kParseKeyboardName, scanCode, usage, scanCode, usage);
    if (usage == 0xFF) {
        bfremote_log_private_fmt(LOG_LEVEL_ERROR, kTag, "%s() failed translating keycode: %d", kParseKeyboardName,
                                 scanCode);
        return false;
    }

    if (usage >= HIDTypes::USB_HID_KEY_LEFT_CTRL && usage <= HIDTypes::USB_HID_KEY_RIGHT_GUI) {
        const uint8_t bit = static_cast<uint8_t>(1u << (usage - HIDTypes::USB_HID_KEY_LEFT_CTRL));
        state.modifiers = keyUp ? static_cast<uint8_t>(state.modifiers & ~bit) : static_cast<uint8_t>(state.modifiers | bit);
    }

    if (keyUp) {
        for (uint8_t& slot : state.keys)
            if (slot == usage) slot = 0;
    } else {
        for (uint8_t& slot : state.keys) {
            if (slot == 0) {
                slot = usage;
                break;
            }
        }
    }

    uint8_t* out = report.bytes;
    out[0] = BT_CODE_INPUT_DATA;
    out[1] = REPORT_ID_KEYBOARD;
    out[2] = state.modifiers;
    out[3] = 0;
    std::memcpy(out + 4, state.keys, sizeof state.keys);
    bfremote_log_private_fmt(LOG_LEVEL_TRACE, kTag,
                             "%s() BT report: btCode=%02x, reportId=%02x, modify=%02x, keys=%02x%02x%02x%02x%02x%02x",
                             kParseKeyboardName, out[0], out[1], out[2], out[4], out[5], out[6], out[7], out[8], out[9]);
    report.size = kKeyboardReportSize;
    return true;
}

bool HIDMediaReportConverter::convertMouse(const uint8_t* record, uint32_t mouseType, HIDReportState& state,
                                           HIDReport& report)
{
    const uint32_t first = get32(record + offsetof(IInputMediaBufferMouse::EventData, x));
    const uint32_t second = get32(record + offsetof(IInputMediaBufferMouse::EventData, y));
    const uint8_t event = record[offsetof(IInputMediaBufferMouse::EventData, type)];
    uint8_t* out = report.bytes;

    switch (mouseType) {
    case MOUSE_RELATIVE: {
        out[0] = BT_CODE_INPUT_DATA;
        out[1] = REPORT_ID_MOUSE;
        switch (event) {
        case IInputMediaBufferMouse::MOVE:
            put16(out + 3, first);
            put16(out + 5, second);
            break;
        case IInputMediaBufferMouse::LEFT_UP: state.buttons &= static_cast<uint8_t>(~kLeftButton); break;
        case IInputMediaBufferMouse::LEFT_DOWN: state.buttons |= kLeftButton; break;
        case IInputMediaBufferMouse::RIGHT_UP: state.buttons &= static_cast<uint8_t>(~kRightButton); break;
        case IInputMediaBufferMouse::RIGHT_DOWN: state.buttons |= kRightButton; break;
        case IInputMediaBufferMouse::MIDDLE_UP: state.buttons &= static_cast<uint8_t>(~kMiddleButton); break;
        case IInputMediaBufferMouse::MIDDLE_DOWN: state.buttons |= kMiddleButton; break;
        case IInputMediaBufferMouse::WHEEL:
        case IInputMediaBufferMouse::WHEEL_ALT: put16(out + 7, second); break;
        default: break;
        }
        out[2] = state.buttons;
        report.size = kMouseReportSize;
        return true;
    }
    case MOUSE_ABSOLUTE:
    case MOUSE_DIGITIZER: {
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
        out[0] = BT_CODE_INPUT_DATA;
        out[1] = REPORT_ID_POINTER;
        if (mouseType == MOUSE_ABSOLUTE) {
            out[2] = 0x21;
            put16(out + 3, first);
            put16(out + 5, second);
            put16(out + 7, tip);
            report.size = kPointerReportSize;
        } else {
            out[2] = tip;
            out[3] = 0;
            put16(out + 4, first);
            put16(out + 6, 0);
            put16(out + 8, second);
            put16(out + 10, 0);
            put16(out + 12, 0x0FFF);
            put16(out + 14, 0x0FFF);
            put16(out + 16, 0);
            put16(out + 18, state.contactCount);
            out[20] = 1;
            ++state.contactCount;
            report.size = kDigitizerReportSize;
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace brackenfold
