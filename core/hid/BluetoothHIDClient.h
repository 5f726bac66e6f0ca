// The last element of the input pipeline: converts each keyboard or mouse frame
// into a HID report for the mouse type the driver presents and writes it on the
// link. The link operations pass to the device client.
//
// Not synchronised: its owner calls it from one thread. onDisconnected is
// emitted on the thread on which the device client noticed the link go down.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "core/common/KVStore.h"
#include "core/hid/HIDMediaReportConverter.h"
#include "core/hid/IBluetoothHIDClient.h"
#include "core/hid/IBluetoothHIDDeviceClient.h"
#include "core/hid/IHIDDeviceClient.h"

namespace brackenfold {

class BluetoothHIDClient : public IBluetoothHIDClient {
public:
    // Gets the converter, the driver's device information and the device client
    // from the registry, in that order.
    explicit BluetoothHIDClient(const KVStore& config = KVStore());
    ~BluetoothHIDClient() override;

    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override;
    // Also forgets every held button and key.
    void disconnect() override;
    boost::system::error_code connect(std::string address) override;
    bool isConnected() override;
    boost::system::error_code virtualCableUnplug() override;

private:
    boost::shared_ptr<HIDReportState> state;
    boost::shared_ptr<IBluetoothHIDDeviceClient> hidDeviceInfo;
    boost::shared_ptr<HIDMediaReportConverter> converter;
    boost::shared_ptr<IHIDDeviceClient> device;
    boost::signals2::scoped_connection deviceDown;
};

}  // namespace brackenfold
