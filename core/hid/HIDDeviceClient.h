// The L2CAP link to one phone, as a Bluetooth HID device: the control channel
// (PSM 0x11) and the interrupt channel (PSM 0x13), each carried by a handle on
// the virtual HID driver. Reports go out on the interrupt channel.
//
// Any thread may call. A recursive lock serialises the calls that touch the
// channels; isConnected does not take it. onDisconnected is emitted on the
// caller's thread after the lock is released, on the interface's signal and on
// this class's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "core/common/KVStore.h"
#include "core/hid/IHIDDeviceClient.h"
#include "core/hid/L2capSocket.h"

namespace brackenfold {

class HIDDeviceClient : public IHIDDeviceClient {
public:
    static constexpr uint16_t kControlPsm = 0x11;
    static constexpr uint16_t kInterruptPsm = 0x13;
    // Sent twice on the interrupt channel once both channels are up.
    static constexpr uint8_t kGreeting[3] = {0xA1, 0x13, 0x03};
    // HID_CONTROL with VIRTUAL_CABLE_UNPLUG.
    static constexpr uint8_t kVirtualCableUnplug = 0x15;
    // The unplug waits this long between probes, this many times.
    static constexpr uint32_t kUnplugProbeMillis = 500;
    static constexpr int kUnplugProbes = 10;

    // The record is not consulted.
    explicit HIDDeviceClient(const KVStore& config = KVStore());
    ~HIDDeviceClient() override;

    // HidErrors InvalidState when connected; else the error of the channel that
    // failed (nothing stays open), or of the second greeting.
    boost::system::error_code connect(const std::string& bluetoothAddress) override;
    void disconnect() override;
    bool isConnected() override;
    // A failed write tears the link down and emits onDisconnected with its error.
    void sendReport(const uint8_t* report, uint32_t length) override;
    // Asks the phone to unplug and probes the control channel every 500 ms, ten
    // times at most; success (and onDisconnected with success) once the link is
    // down, HidErrors TimeoutReached when it stays up (still connected).
    boost::system::error_code virtualCableUnplug() override;

    // The same notices as the interface's signal.
    boost::signals2::signal<void(boost::system::error_code)> onDisconnected;

private:
    void closeSockets();
    void emitDisconnected(const boost::system::error_code& ec);

    std::atomic<bool> connected{false};
    std::unique_ptr<l2cap::l2cap_socket> interruptSocket;
    std::unique_ptr<l2cap::l2cap_socket> controlSocket;
    l2cap::l2cap_service service;
    std::recursive_mutex lock;
};

}  // namespace brackenfold
