/*
 * Joins three objects from the registry into the output end for input frames. A frame goes through
 * the converter, together with the driver's mouse type and the held-key state, and the resulting
 * report goes to the device client. The link operations pass straight through, and a loss of the
 * link comes back through the device's signal and is emitted again from here.
 */
#include "core/hid/BluetoothHIDClient.h"

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/OSALFactory.h"
#include "core/hid/LogTag.h"

namespace brackenfold {

BluetoothHIDClient::BluetoothHIDClient(const KVStore& config) : state(boost::make_shared<HIDReportState>())
{
    static const char* const kName = "brackenfold::BluetoothHIDClient::BluetoothHIDClient";
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", kName);
    OSALFactory& registry = OSALFactory::instance();
    converter = registry.create<HIDMediaReportConverter>(config, "");
    hidDeviceInfo = registry.create<IBluetoothHIDDeviceClient>(config, "");
    device = registry.create<IHIDDeviceClient>(config, "");
    deviceDown = device->onDisconnected.connect([this](boost::system::error_code ec) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() onDisconnected", kName);
        onDisconnected(ec);
    });
}

BluetoothHIDClient::~BluetoothHIDClient()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", "brackenfold::BluetoothHIDClient::~BluetoothHIDClient");
    // The slot holds a bare this, so it is cut off before the members are released.
    deviceDown.disconnect();
}

void BluetoothHIDClient::onFrame(const boost::shared_ptr<IMediaBuffer>& frame)
{
    // Asked for with each frame, so a changed type takes effect from the next frame.
    const uint32_t mouseType = hidDeviceInfo->getHidType();
    HIDReport report;
    // The state goes in by reference and carries over from frame to frame; when conversion fails,
    // no report is sent.
    if (!converter->convertToReport(frame, mouseType, *state, report)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() error parsing event.", "brackenfold::BluetoothHIDClient::onFrame");
        return;
    }
    device->sendReport(report.data, report.size);
}

void BluetoothHIDClient::disconnect()
{
    ScopeTrace trace("brackenfold::BluetoothHIDClient::disconnect");
    device->disconnect();
    // A fresh object, so that a key held when the link went down does not count as held in the
    // first report of the next link.
    state = boost::make_shared<HIDReportState>();
}

boost::system::error_code BluetoothHIDClient::connect(std::string address)
{
    ScopeTrace trace("brackenfold::BluetoothHIDClient::connect");
    return device->connect(address);
}

bool BluetoothHIDClient::isConnected() { return device->isConnected(); }

boost::system::error_code BluetoothHIDClient::virtualCableUnplug() { return device->virtualCableUnplug(); }

}  // namespace brackenfold
