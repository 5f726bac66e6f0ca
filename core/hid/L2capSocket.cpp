/*
 * Gives L2CAP sockets an open, connect, send, receive and close interface on top of the virtual
 * HID driver. A handle is the address of an element in m_sockets, so it stays usable only until
 * close erases that element. open creates an entry without a device; connect attaches one only
 * once the driver is opened, its version accepted and the channel connected, and send and receive
 * work through it. Nothing here locks m_sockets, so calls on one service must not overlap.
 */
#include "core/hid/L2capSocket.h"

#include <boost/make_shared.hpp>

#include "core/bluetooth/BluetoothWindowsHIDDevice.h"
#include "core/common/Logging.h"
#include "core/errors/ErrorAreas.h"
#include "core/hid/LogTag.h"

namespace brackenfold {
namespace l2cap {
namespace {

#define BF_L2CAP_SERVICE "brackenfold::l2cap::l2cap_socket_service<class brackenfold::l2cap::l2cap_protocol>::"
const char* const kOpen = BF_L2CAP_SERVICE "open";
const char* const kIsOpen = BF_L2CAP_SERVICE "is_open";
const char* const kConnect = BF_L2CAP_SERVICE "connect";
const char* const kSend = BF_L2CAP_SERVICE "send";
const char* const kReceive = BF_L2CAP_SERVICE "receive";
const char* const kClose = BF_L2CAP_SERVICE "close";
#undef BF_L2CAP_SERVICE

constexpr int kNoDevice = -1;       // no driver, channel refused, or a probe without a device
constexpr int kLinkDown = -2;       // the driver reports the channel not connected
constexpr int kQueryFailed = -3;    // the driver could not be asked
constexpr int kSendNoDevice = 20;   // a send on a socket without a device
constexpr int kBufferGiven = 40;    // a receive is only a probe
constexpr int kBadVersion = 136;    // a driver version this module does not speak

// The module's own codes share the system category with the driver's results, so callers have to
// compare values; the category's message text does not describe them.
boost::system::error_code systemError(int value) { return boost::system::error_code(value, boost::system::system_category()); }

}  // namespace

template <class Protocol>
l2cap_socket_service<Protocol>::~l2cap_socket_service()
{
    for (auto& impl : m_sockets) closeDevice(impl);
}

template <class Protocol>
typename l2cap_socket_service<Protocol>::implementation_ptr l2cap_socket_service<Protocol>::open()
{
    m_sockets.emplace_back();
    implementation_ptr impl = &m_sockets.back();
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() Opening new socket, impl:%p", kOpen, static_cast<void*>(impl));
    return impl;
}

// Compares addresses without dereferencing the handle, so a closed handle can be asked about. True
// means open was called and close was not; it says nothing about a connected device.
template <class Protocol>
bool l2cap_socket_service<Protocol>::is_open(implementation_ptr impl) const
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() Checking if socket is open, impl:%p", kIsOpen,
                     static_cast<void*>(impl));
    for (const auto& socket : m_sockets)
        if (&socket == impl) return true;
    return false;
}

template <class Protocol>
boost::system::error_code l2cap_socket_service<Protocol>::connect(implementation_ptr impl,
                                                                  const typename Protocol::endpoint& peer)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() Connecting socket, impl:%p", kConnect, static_cast<void*>(impl));
    // Reconnecting drops the old device first, so a failure below leaves the socket open but
    // without a device.
    closeDevice(*impl);

    auto device = boost::make_shared<BluetoothWindowsHIDDevice>();
    // Runs on the driver's monitoring thread. It only closes the handle: the
    // device object stays with the socket and is released on the owner's thread.
    BluetoothWindowsHIDDevice* const raw = device.get();
    // The callback owns nothing, so the device must outlive it. After a removal impl->device is
    // still set: send and receive keep calling the closed device and report its answers, not the
    // no-device codes.
    const boost::system::error_code opened = device->open([raw] {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kHidTag, "%s() System initiated device removal", kConnect);
        raw->close();
    });
    if (opened) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() Failed opening the socket. Error: %d", kConnect,
                         opened.value());
        // The driver's own error goes only to the log; the caller sees the same -1 as for a
        // refused channel.
        return systemError(kNoDevice);
    }
    const boost::system::error_code version = device->checkVersion();
    // An old but compatible version is reported as a non-zero code too, so it has to be let
    // through by name.
    if (version && version != DriverErrors::VersionOldButCompatible) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() Invalid HID driver version", kConnect);
        device->close();
        return systemError(kBadVersion);
    }
    // Only a positive result counts as connected, and only then does the socket take the device.
    // On every other path it is closed here and released on return.
    if (device->connect(peer.address(), peer.psm()) > 0) {
        impl->device = device;
        return boost::system::error_code(0, boost::system::system_category());
    }
    device->close();
    bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() Failed connecting to socket", kConnect);
    return systemError(kNoDevice);
}

template <class Protocol>
size_t l2cap_socket_service<Protocol>::send(implementation_ptr impl, const std::vector<const_buffer>& buffers,
                                            boost::system::error_code& ec)
{
    if (!impl->device) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() Unable to get HID device", kSend);
        ec = systemError(kSendNoDevice);
        return 0;
    }
    size_t written = 0;
    // Each buffer is a separate driver call, and the first failure ends the loop. With buffers of
    // 10 and 5 bytes, a second call failing with 31 returns 10 and sets ec to 31. An empty list
    // succeeds with 0.
    for (const auto& buffer : buffers) {
        const uint32_t result = impl->device->sendData(buffer.data, static_cast<uint32_t>(buffer.size));
        if (result != 0) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() Unable to send data. error=%lu", kSend,
                             static_cast<unsigned long>(result));
            ec = systemError(static_cast<int>(result));
            return written;
        }
        written += buffer.size;
    }
    bfremote_log_fmt(LOG_LEVEL_TRACE, kHidTag, "%s() Sending data on socket bytes written:%zd, impl_socket:%d.", kSend,
                     static_cast<ssize_t>(written), 0);
    ec = boost::system::error_code(0, boost::system::system_category());
    return written;
}

// Never delivers data: it returns 0 on every path and the link state is in ec alone. The buffer
// check comes first, so passing a buffer gives 40 even on a socket without a device.
template <class Protocol>
size_t l2cap_socket_service<Protocol>::receive(implementation_ptr impl, const std::vector<const_buffer>& buffers,
                                               boost::system::error_code& ec)
{
    if (!buffers.empty()) {
        ec = systemError(kBufferGiven);
        return 0;
    }
    if (!impl->device) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kHidTag, "%s() Unable to get HID device", kReceive);
        ec = systemError(kNoDevice);
        return 0;
    }
    uint32_t connected = 0;
    // Here a return of 0 means the query failed, the reverse of sendData, where 0 is success. The
    // connected value is meaningful only after a non-zero return.
    if (impl->device->isConnected(connected) == 0)
        ec = systemError(kQueryFailed);
    else if (connected == 0)
        ec = systemError(kLinkDown);
    else
        ec = boost::system::error_code(0, boost::system::system_category());
    return 0;
}

template <class Protocol>
void l2cap_socket_service<Protocol>::close(implementation_ptr impl)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() Closing socket, impl:%p", kClose, static_cast<void*>(impl));
    for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it) {
        // Matching by address makes an unknown handle a no-op. Once erased, both the iterator and
        // the handle are dead, hence the immediate return.
        if (&*it != impl) continue;
        closeDevice(*it);
        m_sockets.erase(it);
        return;
    }
}

// Can be called repeatedly: the reset makes a second call do nothing and makes later sends fail
// with the no-device code.
template <class Protocol>
void l2cap_socket_service<Protocol>::closeDevice(implementation_type& impl)
{
    if (!impl.device) return;
    impl.device->close();
    impl.device.reset();
}

// The member templates are defined only in this source file, so this instantiation is what other
// files link against; another protocol would need its own line.
template class l2cap_socket_service<l2cap_protocol>;

}  // namespace l2cap
}  // namespace brackenfold
