/*
 * Opens, uses and closes the two L2CAP channels to a phone. connect brings up control, then
 * interrupt, then writes the greeting, and sets connected last; sendReport and virtualCableUnplug
 * rely on that flag to know that both sockets exist. A failed write and a confirmed unplug go
 * through disconnect and then emit the notice once the lock is released, while a plain disconnect
 * emits nothing.
 */
#include "core/hid/HIDDeviceClient.h"

#include "core/common/Logging.h"
#include "core/errors/ErrorAreas.h"
#include "core/hid/LogTag.h"
#include "platform/windows.h"

namespace brackenfold {
namespace {

boost::system::error_code success() { return boost::system::error_code(0, boost::system::system_category()); }

}  // namespace

constexpr uint8_t HIDDeviceClient::kGreeting[3];

HIDDeviceClient::HIDDeviceClient(const KVStore&)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", "brackenfold::HIDDeviceClient::HIDDeviceClient");
}

HIDDeviceClient::~HIDDeviceClient()
{
    ScopeTrace trace("brackenfold::HIDDeviceClient::~HIDDeviceClient");
    std::lock_guard<std::recursive_mutex> guard(lock);
    // disconnect takes the lock a second time, which works because the mutex is recursive. No
    // notice goes out from here.
    if (connected) HIDDeviceClient::disconnect();
    closeSockets();
}

boost::system::error_code HIDDeviceClient::connect(const std::string& bluetoothAddress)
{
    static const char* const kName = "brackenfold::HIDDeviceClient::connect";
    ScopeTrace trace(kName);
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (connected) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() can only connect while disconnected", kName);
        return HidErrors::InvalidState;
    }
    bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() bt address: %s", kName, bluetoothAddress.c_str());

    // A fresh socket for each attempt. When a step fails both pointers are reset, so a later
    // connect starts from nothing.
    controlSocket.reset(new l2cap::l2cap_socket(service));
    boost::system::error_code ec = controlSocket->connect(l2cap::l2cap_protocol::endpoint(bluetoothAddress, kControlPsm));
    if (ec) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() failed connecting ctrl socket: %d", kName, ec.value());
        closeSockets();
        return ec;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() Connected ctrl socket", kName);

    interruptSocket.reset(new l2cap::l2cap_socket(service));
    ec = interruptSocket->connect(l2cap::l2cap_protocol::endpoint(bluetoothAddress, kInterruptPsm));
    if (ec) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() failed connecting interrupt socket: %d", kName, ec.value());
        closeSockets();
        return ec;
    }
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() Connected interrupt socket", kName);

    // The greeting is an input report (DATA, input): it goes on the interrupt channel.
    interruptSocket->send(kGreeting, sizeof kGreeting, ec);
    interruptSocket->send(kGreeting, sizeof kGreeting, ec);
    if (ec) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() failed sending the greeting: %d", kName, ec.value());
        closeSockets();
        return ec;
    }
    // Set after the last step that can fail, because sendReport uses interruptSocket without a
    // null check once this is true.
    connected = true;
    return success();
}

void HIDDeviceClient::disconnect()
{
    static const char* const kName = "brackenfold::HIDDeviceClient::disconnect";
    ScopeTrace trace(kName);
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!connected) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() can only disconnect while connected/connecting.", kName);
        return;
    }
    closeSockets();
    connected = false;
}

bool HIDDeviceClient::isConnected() { return connected; }

void HIDDeviceClient::sendReport(const uint8_t* report, uint32_t length)
{
    static const char* const kName = "brackenfold::HIDDeviceClient::sendReport";
    boost::system::error_code ec;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!connected) {
            bfremote_log_fmt(LOG_LEVEL_WARNING, kHidTag, "%s() already disconnected", kName);
            return;
        }
        interruptSocket->send(report, length, ec);
        if (!ec) return;
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() Failed sending buffer - socket failure, err: %d", kName,
                         ec.value());
        // Done under the lock, so callers waiting for it find connected false and leave with a
        // warning. That keeps one lost link to one notice.
        disconnect();
    }
    // Outside the lock: a slot may wait for another thread that itself calls into this object,
    // which would deadlock if the lock were still held.
    emitDisconnected(ec);
}

boost::system::error_code HIDDeviceClient::virtualCableUnplug()
{
    static const char* const kName = "brackenfold::HIDDeviceClient::virtualCableUnplug";
    ScopeTrace trace(kName);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!connected) return HidErrors::InvalidState;
        // A true probe result means the channel is down, here and in the loop below.
        if (interruptSocket->probe()) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() called virtual cable unplug while disconnected.", kName);
            return HidErrors::SocketIsDisconnected;
        }
        boost::system::error_code ec;
        controlSocket->send(&kVirtualCableUnplug, 1, ec);
        if (ec) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() failed sending the unplug request: %d", kName,
                             ec.value());
            return ec;
        }
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() virtual unplug request sent, waiting for socket disconnection...",
                         kName);
        bool down = false;
        // Each round sleeps before it probes, so success takes at least 500 ms, and a phone that
        // stays connected is given up after 10 x 500 = 5000 ms.
        for (int attempt = 0; attempt < kUnplugProbes && !down; ++attempt) {
            Sleep(kUnplugProbeMillis);  // the steady clock, which tests drive
            if (controlSocket->probe()) {
                bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag,
                                 "%s() socket is disconnected, we must assume virtual cable unplug worked!!", kName);
                disconnect();
                down = true;
            } else {
                bfremote_log_fmt(LOG_LEVEL_WARNING, kHidTag,
                                 "%s() socket is still not disconnected... let's wait a bit more...", kName);
            }
        }
        // The request went out but the channel stayed up: connected is still true and no notice is
        // sent.
        if (!down) return HidErrors::TimeoutReached;
    }
    emitDisconnected(success());
    return success();
}

void HIDDeviceClient::closeSockets()
{
    // Closes in the reverse of the opening order. Resetting an empty pointer does nothing, so this
    // also serves a connect that failed with just the control socket made.
    interruptSocket.reset();
    controlSocket.reset();
}

void HIDDeviceClient::emitDisconnected(const boost::system::error_code& ec)
{
    // This class's onDisconnected hides the interface's signal of the same name, so the base has
    // to be named. Listeners on the interface are called first, and a listener on both is called
    // twice.
    IHIDDeviceClient::onDisconnected(ec);
    onDisconnected(ec);
}

}  // namespace brackenfold
