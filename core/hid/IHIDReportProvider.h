// Sends single mouse and key actions to a phone as HID reports, without an input
// pipeline.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "core/input/IMediaBuffer.h"

namespace brackenfold {

class IHIDDeviceClient;

class IHIDReportProvider {
public:
    virtual ~IHIDReportProvider() = default;

    // The link that receives the reports; a later call replaces it.
    virtual void setDevice(boost::shared_ptr<IHIDDeviceClient> device) = 0;
    virtual void sendMouseMove(int32_t x, int32_t y) = 0;
    virtual void sendMouseScroll(int32_t delta) = 0;
    virtual void sendMouseLeftClick(bool down) = 0;
    virtual void sendMouseRightClick(bool down) = 0;
    virtual void sendKey(uint32_t scanCode, bool down) = 0;
    // Forgets held buttons, modifiers and keys; sends nothing.
    virtual void resetState() = 0;

protected:
    // Converts one frame into a report and sends it to the device.
    virtual void dispatchReport(const boost::shared_ptr<IMediaBuffer>& frame) = 0;
};

}  // namespace brackenfold
