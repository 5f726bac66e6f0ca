// Sends single mouse and key actions to a phone: each call fills one reusable
// input frame, converts it into a report (relative mouse) and writes the report
// through the device client set with setDevice.
//
// Not synchronised: the host calls it from one thread at a time.
#pragma once

#include <boost/shared_ptr.hpp>

#include "core/common/KVStore.h"
#include "core/hid/HIDMediaReportConverter.h"
#include "core/hid/IHIDReportProvider.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IInputMediaBufferMouse.h"

namespace brackenfold {

class HIDReportProvider : public IHIDReportProvider {
public:
    explicit HIDReportProvider(const KVStore& config = KVStore());
    ~HIDReportProvider() override;

    void setDevice(boost::shared_ptr<IHIDDeviceClient> device) override;
    void sendMouseMove(int32_t x, int32_t y) override;
    // Event type 6 for a negative delta, else 5.
    void sendMouseScroll(int32_t delta) override;
    void sendMouseLeftClick(bool down) override;
    void sendMouseRightClick(bool down) override;
    // The low byte of the scan code.
    void sendKey(uint32_t scanCode, bool down) override;
    void resetState() override;

protected:
    void dispatchReport(const boost::shared_ptr<IMediaBuffer>& frame) override;

private:
    void sendMouse(int32_t x, int32_t y, uint8_t type);

    boost::shared_ptr<IHIDDeviceClient> device;
    boost::shared_ptr<HIDMediaReportConverter> converter;
    boost::shared_ptr<HIDReportState> state;
    boost::shared_ptr<IInputMediaBufferMouse> mouseFrame;
    boost::shared_ptr<IInputMediaBufferKeyboard> keyboardFrame;
};

}  // namespace brackenfold
