// Packs keyboard and mouse input frames into Bluetooth HID input reports (mouse
// report id 1, keyboard report id 2) and hands each one, as an
// IInputMediaBufferHID frame of a RawMediaBuffer of type 12, to its target. It
// keeps what a HID device repeats in every report: held buttons, modifiers and
// keys.
//
// Not synchronised: frames come from one thread at a time.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "core/common/KVStore.h"
#include "core/hid/IScancode2HID.h"
#include "core/input/IMediaElement.h"
#include "core/input/InputFormat.h"

namespace brackenfold {

class HIDEventsPacker : public IMediaElement {
public:
    // Mouse report: btCode, report id, buttons, X, Y, wheel.
    static constexpr uint32_t kMouseReportSize = 6;
    // Keyboard report: btCode, report id, modifiers, eight key slots.
    static constexpr uint32_t kKeyboardReportSize = 11;
    static constexpr uint8_t kReportBufferType = 12;

    // Gets a scan-code translator from the registry; with withBtCode every
    // report starts with 0xA1.
    HIDEventsPacker(const KVStore& config, const InputFormat& format, bool withBtCode = false);
    ~HIDEventsPacker() override;

    using IMediaElement::start;
    void start() override;
    // Forgets buttons, modifiers and keys and drops the target.
    void stop() override;
    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override;

    // Fill a full report (with btCode); false when the frame cannot be packed,
    // with the state unchanged.
    bool parseMouseEvent(const boost::shared_ptr<IMediaBuffer>& frame, uint8_t (&report)[kMouseReportSize]);
    bool parseKeyboardEvent(const boost::shared_ptr<IMediaBuffer>& frame, uint8_t (&report)[kKeyboardReportSize]);

private:
    void reset();
    void deliver(const uint8_t* report, uint32_t fullSize, uint32_t hidType, int64_t sourceTimestamp);

    boost::shared_ptr<IMediaElement> target;
    boost::shared_ptr<IScancode2HID> translator;
    InputFormat format;
    uint8_t mouseButtons = 0;
    uint8_t modifiers = 0;
    uint8_t keys[8] = {};
    bool withBtCode;
};

}  // namespace brackenfold
