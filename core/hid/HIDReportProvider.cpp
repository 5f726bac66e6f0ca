/*
 * Turns each mouse or key action into a HID report and hands it to the device client. The send
 * methods overwrite a reused frame and pass it to the virtual dispatchReport, which converts it
 * with the help of the shared HIDReportState. That state carries held buttons and keys from one
 * report to the next, so the order of the calls shapes the reports.
 */
#include "core/hid/HIDReportProvider.h"

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/hid/IHIDDeviceClient.h"
#include "core/hid/LogTag.h"

namespace brackenfold {

// The frames hold their values in host byte order, the order the converter reads.
HIDReportProvider::HIDReportProvider(const KVStore& config)
    : converter(boost::make_shared<HIDMediaReportConverter>(config)),
      state(boost::make_shared<HIDReportState>()),
      mouseFrame(boost::make_shared<IInputMediaBufferMouse>(0, 0, IInputMediaBufferMouse::MOVE, false)),
      keyboardFrame(boost::make_shared<IInputMediaBufferKeyboard>(0, IInputMediaBufferKeyboard::KEY_DOWN, 0xFFFFFFFFu,
                                                                  false))
{
}

HIDReportProvider::~HIDReportProvider() = default;

void HIDReportProvider::setDevice(boost::shared_ptr<IHIDDeviceClient> newDevice) { device = std::move(newDevice); }

// Writes all three fields, so nothing of the previous action stays in the frame. Negative values
// keep their two's-complement bits: -2 becomes 0xFFFFFFFE, whose low 16 bits go out as FE FF.
void HIDReportProvider::sendMouse(int32_t x, int32_t y, uint8_t type)
{
    auto* data = reinterpret_cast<IInputMediaBufferMouse::EventData*>(mouseFrame->map());
    data->x = static_cast<uint32_t>(x);
    data->y = static_cast<uint32_t>(y);
    data->type = type;
    dispatchReport(mouseFrame);
}

void HIDReportProvider::sendMouseMove(int32_t x, int32_t y) { sendMouse(x, y, IInputMediaBufferMouse::MOVE); }

void HIDReportProvider::sendMouseScroll(int32_t delta)
{
    // The delta travels as the second value, from which the wheel field is filled; zero counts as
    // WHEEL.
    sendMouse(0, delta, delta < 0 ? IInputMediaBufferMouse::WHEEL_ALT : IInputMediaBufferMouse::WHEEL);
}

void HIDReportProvider::sendMouseLeftClick(bool down)
{
    sendMouse(0, 0, down ? IInputMediaBufferMouse::LEFT_DOWN : IInputMediaBufferMouse::LEFT_UP);
}

void HIDReportProvider::sendMouseRightClick(bool down)
{
    sendMouse(0, 0, down ? IInputMediaBufferMouse::RIGHT_DOWN : IInputMediaBufferMouse::RIGHT_UP);
}

void HIDReportProvider::sendKey(uint32_t scanCode, bool down)
{
    auto* data = reinterpret_cast<IInputMediaBufferKeyboard::EventData*>(keyboardFrame->map());
    data->ch = static_cast<uint8_t>(scanCode);
    data->type = down ? IInputMediaBufferKeyboard::KEY_DOWN : IInputMediaBufferKeyboard::KEY_UP;
    dispatchReport(keyboardFrame);
}

// Sends no release: the next action's report is the first to show the emptied state.
void HIDReportProvider::resetState() { state = boost::make_shared<HIDReportState>(); }

void HIDReportProvider::dispatchReport(const boost::shared_ptr<IMediaBuffer>& frame)
{
    // Tested before the conversion, which records buttons and keys in the state, so an action
    // dropped here leaves no button held in later reports.
    if (!device) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "No device defined!");
        return;
    }
    HIDReport report;
    if (!converter->convertToReport(frame, HIDMediaReportConverter::MOUSE_RELATIVE, *state, report)) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kHidTag, "failed disptching report - conversion failed");
        return;
    }
    device->sendReport(report.data, report.size);
}

}  // namespace brackenfold
