// The HID device link to one phone: sends HID reports over the Bluetooth HID
// channels.
#pragma once

#include <cstdint>
#include <string>

#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

namespace brackenfold {

class IHIDDeviceClient {
public:
    class Dummy;

    virtual ~IHIDDeviceClient() = default;

    virtual boost::system::error_code connect(const std::string& bluetoothAddress) = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() = 0;
    virtual void sendReport(const uint8_t* report, uint32_t length) = 0;
    virtual boost::system::error_code virtualCableUnplug() = 0;

    boost::signals2::signal<void(boost::system::error_code)> onDisconnected;
};

// The registry's null link: remembers whether it was connected and sends nothing.
class IHIDDeviceClient::Dummy : public IHIDDeviceClient {
public:
    boost::system::error_code connect(const std::string& bluetoothAddress) override;
    void disconnect() override;
    bool isConnected() override { return m_connected; }
    void sendReport(const uint8_t* report, uint32_t length) override;
    boost::system::error_code virtualCableUnplug() override;

private:
    bool m_connected = false;
};

}  // namespace brackenfold
