// The last element of the input pipeline: turns frames into HID reports and
// sends them over the Bluetooth HID link, whose state it also controls.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "core/input/IMediaElement.h"

namespace brackenfold {

class IBluetoothHIDClient : public IMediaElement {
public:
    class Dummy;

    ~IBluetoothHIDClient() override = default;

    virtual void disconnect() = 0;
    virtual boost::system::error_code connect(std::string address) = 0;
    virtual bool isConnected() = 0;
    virtual boost::system::error_code virtualCableUnplug() = 0;

    // Emitted when the link to the phone goes down by itself.
    boost::signals2::signal<void(boost::system::error_code)> onDisconnected;
};

// The registry's null client: drops frames, reports success and never a link.
class IBluetoothHIDClient::Dummy : public IBluetoothHIDClient {
public:
    void onFrame(const boost::shared_ptr<IMediaBuffer>&) override {}
    void disconnect() override {}
    boost::system::error_code connect(std::string) override
    {
        return boost::system::error_code(0, boost::system::system_category());
    }
    bool isConnected() override { return false; }
    boost::system::error_code virtualCableUnplug() override
    {
        return boost::system::error_code(0, boost::system::system_category());
    }
};

}  // namespace brackenfold
