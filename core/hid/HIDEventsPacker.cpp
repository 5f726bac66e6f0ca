/*
 * Turns one input frame into one HID report. onFrame picks a parser by the frame's type, the
 * parser folds the event into the held buttons, modifiers or keys and fills a full report on the
 * stack, and deliver wraps the bytes and passes them to the target. A frame that cannot be packed
 * changes no held state and is not delivered. The target is never null: a dummy element stands in
 * until one is registered and again after stop.
 */
#include "core/hid/HIDEventsPacker.h"

#include <arpa/inet.h>

#include <cstring>

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/OSALFactory.h"
#include "core/hid/IInputMediaBufferHID.h"
#include "core/hid/LogTag.h"
#include "core/hid/RawMediaBuffer.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"

namespace brackenfold {
namespace {

constexpr uint8_t kKeyboardFrame = 9;
constexpr uint8_t kMouseFrame = 10;
constexpr uint8_t kBtCode = 0xA1;
constexpr uint8_t kMouseReportId = 1;
constexpr uint8_t kKeyboardReportId = 2;

// The frame's record when it is at least `needed` bytes long, else null.
const uint8_t* recordOf(const boost::shared_ptr<IMediaBuffer>& frame, size_t needed)
{
    const uint8_t* record = frame->map();
    const int32_t size = frame->getSize();
    // The sign is tested before the cast, since -1 turned into size_t would be huge and pass the
    // length check.
    if (!record || size < 0 || static_cast<size_t>(size) < needed) return nullptr;
    return record;
}

// A 32-bit value of the record in network byte order, clamped to a signed byte.
int8_t axisAt(const uint8_t* record, size_t offset)
{
    uint32_t raw = 0;
    // Copied out because the offset need not be aligned for a 32-bit read.
    std::memcpy(&raw, record + offset, sizeof raw);
    const int32_t value = static_cast<int32_t>(ntohl(raw));
    // Clamping keeps a large movement in its direction: 300 becomes 127, where a bare cast would
    // give 44.
    if (value < -128) return -128;
    if (value > 127) return 127;
    return static_cast<int8_t>(value);
}

}  // namespace

HIDEventsPacker::HIDEventsPacker(const KVStore&, const InputFormat& inputFormat, bool btCode)
    : translator(OSALFactory::instance().create<IScancode2HID>(KVStore(), "")), format(inputFormat), withBtCode(btCode)
{
    // The held state is already zero from its initialisers; the call is needed for the dummy
    // target, without which deliver would call through a null pointer.
    reset();
}

HIDEventsPacker::~HIDEventsPacker() = default;

// Does not bring back the target that stop dropped; it has to be registered again.
void HIDEventsPacker::start() {}

void HIDEventsPacker::stop() { reset(); }

void HIDEventsPacker::reset()
{
    mouseButtons = 0;
    modifiers = 0;
    std::memset(keys, 0, sizeof keys);
    target = boost::make_shared<IMediaElement::Dummy>();
}

void HIDEventsPacker::registerTarget(const boost::shared_ptr<IMediaElement>& newTarget)
{
    ScopeTrace trace("brackenfold::HIDEventsPacker::registerTarget");
    target = newTarget ? newTarget : boost::make_shared<IMediaElement::Dummy>();
}

void HIDEventsPacker::onFrame(const boost::shared_ptr<IMediaBuffer>& frame)
{
    if (!frame) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "HIDEventsPacker::onFrame() - no frame, dropped.");
        return;
    }
    const uint8_t type = frame->getType();
    // Frames of other types are passed over silently, while a failed parse is logged as an error.
    if (type == kKeyboardFrame) {
        uint8_t report[kKeyboardReportSize];
        if (!parseKeyboardEvent(frame, report)) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "HIDEventsPacker::onFrame() - error parsing keyboard event.");
            return;
        }
        deliver(report, kKeyboardReportSize, IInputMediaBufferHID::HID_KEYBOARD, frame->getTimestamp());
    } else if (type == kMouseFrame) {
        uint8_t report[kMouseReportSize];
        if (!parseMouseEvent(frame, report)) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "HIDEventsPacker::onFrame() - error parsing mouse event.");
            return;
        }
        // What the user moves stays out of the ordinary log.
        bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kHidTag,
                                 "HIDEventsPacker::onFrame() sending hid mouse event rep.axisX:%d, rep.axisY:%d, "
                                 "rep.axisZ:%d, , mouse buttons:0x%x, rep.reportId:%d, rep.btCode:%x.",
                                 static_cast<int8_t>(report[3]), static_cast<int8_t>(report[4]),
                                 static_cast<int8_t>(report[5]), mouseButtons, kMouseReportId, kBtCode);
        deliver(report, kMouseReportSize, IInputMediaBufferHID::HID_MOUSE, frame->getTimestamp());
    }
}

void HIDEventsPacker::deliver(const uint8_t* report, uint32_t fullSize, uint32_t hidType, int64_t sourceTimestamp)
{
    // The parsers fill in the 0xA1 byte in either mode, and it is cut off here when not wanted: a
    // mouse report goes out as 6 or 5 bytes, a keyboard report as 11 or 10.
    const uint32_t length = withBtCode ? fullSize : fullSize - 1;
    auto bytes = boost::make_shared<RawMediaBuffer>(kReportBufferType, length);
    std::memcpy(bytes->map(), withBtCode ? report : report + 1, length);
    auto packed = boost::make_shared<IInputMediaBufferHID>(hidType, bytes, sourceTimestamp);
    // A target registered from inside its own onFrame must not free the one running.
    const boost::shared_ptr<IMediaElement> to = target;
    to->onFrame(packed);
}

bool HIDEventsPacker::parseMouseEvent(const boost::shared_ptr<IMediaBuffer>& frame,
                                      uint8_t (&report)[kMouseReportSize])
{
    ScopeTrace trace("brackenfold::HIDEventsPacker::parseMouseEvent");
    report[0] = kBtCode;
    report[1] = kMouseReportId;
    report[2] = report[3] = report[4] = report[5] = 0;
    const uint8_t* record = frame ? recordOf(frame, sizeof(IInputMediaBufferMouse::EventData)) : nullptr;
    if (!record) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "BluetoothHIDClientBase::parseMouseEvent - frame too short");
        return false;
    }
    const uint8_t event = record[offsetof(IInputMediaBufferMouse::EventData, type)];
    // Works on a copy, so an unknown event returns without touching the held buttons. Left is bit
    // 0x01, right 0x02 and middle 0x04; right and middle held together give 0x06, which later
    // moves repeat.
    uint8_t buttons = mouseButtons;
    switch (event) {
    case IInputMediaBufferMouse::MOVE:
        report[3] = static_cast<uint8_t>(axisAt(record, offsetof(IInputMediaBufferMouse::EventData, x)));
        report[4] = static_cast<uint8_t>(axisAt(record, offsetof(IInputMediaBufferMouse::EventData, y)));
        break;
    case IInputMediaBufferMouse::LEFT_UP: buttons &= ~0x01; break;
    case IInputMediaBufferMouse::LEFT_DOWN: buttons |= 0x01; break;
    case IInputMediaBufferMouse::RIGHT_UP: buttons &= ~0x02; break;
    case IInputMediaBufferMouse::RIGHT_DOWN: buttons |= 0x02; break;
    case IInputMediaBufferMouse::WHEEL:
    case IInputMediaBufferMouse::WHEEL_ALT:
        // The wheel amount comes in the y field; x is not read here.
        report[5] = static_cast<uint8_t>(axisAt(record, offsetof(IInputMediaBufferMouse::EventData, y)));
        break;
    case IInputMediaBufferMouse::MIDDLE_UP: buttons &= ~0x04; break;
    case IInputMediaBufferMouse::MIDDLE_DOWN: buttons |= 0x04; break;
    default:
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "BluetoothHIDClientBase::parseMouseEvent - unknown event type:%d",
                         event);
        return false;
    }
    mouseButtons = buttons;
    report[2] = mouseButtons;
    return true;
}

bool HIDEventsPacker::parseKeyboardEvent(const boost::shared_ptr<IMediaBuffer>& frame,
                                         uint8_t (&report)[kKeyboardReportSize])
{
    ScopeTrace trace("brackenfold::HIDEventsPacker::parseKeyboardEvent");
    // report is a reference to an array, so sizeof gives the full 11 bytes and not the size of a
    // pointer.
    std::memset(report, 0, sizeof report);
    report[0] = kBtCode;
    report[1] = kKeyboardReportId;
    const uint8_t* record = frame ? recordOf(frame, sizeof(IInputMediaBufferKeyboard::EventData)) : nullptr;
    if (!record) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "BluetoothHIDClientBase::parseKeyboardEvent - frame too short");
        return false;
    }
    const uint8_t scanCode = record[0];
    const bool released = record[1] != 0;
    const uint8_t usage = translator->translate(scanCode);
    // Returns before modifiers and keys are touched, which keeps the state as it was for a key
    // with no usage.
    if (usage == IScancode2HID::kNoUsage) {
        bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kHidTag,
                                 "BluetoothHIDClientBase::doOnFrame - failed translating keycode: %d", scanCode);
        return false;
    }
    // The eight modifier usages map to bits 0 to 7: 0xE1 gives bit 1, value 0x02. There is no
    // early exit, so a modifier also goes through the key slots below.
    if (usage >= 0xE0 && usage <= 0xE7) {
        const uint8_t bit = static_cast<uint8_t>(1u << (usage - 0xE0));
        if (released)
            modifiers &= static_cast<uint8_t>(~bit);
        else
            modifiers |= bit;
    }
    bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kHidTag,
                             "HIDEventsPacker::parseKeyboardEvent, scancode: %d --> hidCode:%d, modifiers:0x%x",
                             scanCode, usage, modifiers);
    // A press takes the first free slot and stops; with all eight taken it is not recorded, though
    // the report still goes out. A release walks through every slot without stopping, since a
    // press repeated without a release takes one more slot. Cleared slots are not closed up, so
    // the other keys keep their places.
    for (uint8_t& slot : keys) {
        if (released) {
            if (slot == usage) slot = 0;
        } else if (slot == 0) {
            slot = usage;
            break;
        }
    }
    report[2] = modifiers;
    std::memcpy(report + 3, keys, sizeof keys);
    return true;
}

}  // namespace brackenfold
