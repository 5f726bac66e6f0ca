// The platform side of the Bluetooth state machine: the PC's radio (name,
// address, discoverability), device searches, pairing, answers to the
// authentication requests of devices, unpairing, and the check of the virtual
// HID driver's version.
//
// Slow work (searches, pairing, unpairing, answers) runs on the
// implementation's own thread; each completion is called exactly once there
// and must not be empty (an empty one raises boost::bad_function_call on that
// thread). Queries and the discoverability switches run on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "core/common/CMacAddress.h"

namespace brackenfold {

class IBluetoothImpl {
public:
    using Completion = boost::function<void(const boost::system::error_code&)>;

    virtual ~IBluetoothImpl() = default;

    // Once per device a search returns, on the implementation's thread: address,
    // name, class of device (the 24-bit field Windows reports) and whether
    // Windows holds the device as paired (authenticated).
    boost::signals2::signal<void(const CMacAddress&, const std::wstring&, uint32_t, bool)> onPeerFound;
    // Once per authentication request of a device, on the thread on which the
    // system reports it: address, name, class of device.
    boost::signals2::signal<void(const CMacAddress&, const std::wstring&, uint32_t)> onAuthRequest;

    // Starts the implementation's thread; with registerIncoming also registers
    // for every device's authentication requests (only then is onAuthRequest
    // emitted). On failure nothing is left started.
    virtual boost::system::error_code start(bool registerIncoming) = 0;
    // Ends the registration, drops the slots of onAuthRequest and stops the thread.
    virtual void stop() = 0;

    virtual std::wstring getLocalName() = 0;
    virtual CMacAddress getLocalAddress() = 0;
    virtual boost::system::error_code verifyHidDriverVersion() = 0;
    virtual boost::system::error_code enableDiscoverable() = 0;
    virtual boost::system::error_code disableDiscoverable() = 0;
    virtual bool isDiscoverable() = 0;
    virtual bool isBluetoothOn() = 0;

    // The remembered and paired devices, through onPeerFound, then the completion.
    virtual void rescanPeers(Completion completion) = 0;
    // One inquiry (timeoutMultiplier x 1.28 s, low 8 bits) for devices not yet
    // remembered, through onPeerFound, then the completion; network_down when
    // there is no radio.
    virtual void discoverOnce(Completion completion, uint16_t timeoutMultiplier) = 0;
    // Pairs with the device; the completion gets the result.
    virtual void pair(const CMacAddress& address, Completion completion) = 0;
    // Accepts the pending authentication request of the device.
    virtual void authRemote(const CMacAddress& address, Completion completion) = 0;
    // Removes the device's pairing.
    virtual void unpair(const CMacAddress& address, Completion completion) = 0;
    // Refuses the pending authentication request of the device (a cancel or a
    // time-out on the caller's side).
    virtual void refuseRemote(const CMacAddress& address, Completion completion) = 0;
};

}  // namespace brackenfold
