// The L2CAP channels of the HID link. Each channel is carried by one handle on
// the virtual HID driver (BluetoothWindowsHIDDevice), not by a Winsock socket:
// connecting a socket opens a driver handle and asks the driver to connect the
// channel to the phone; sending writes the bytes to that handle.
//
// Errors are values in boost's system category: -1 (no driver, or the channel
// refused), -2 (the link is down), -3 (the driver could not be asked), 20 (a send
// on a socket without a device), 40 (a receive with a buffer), 136 (a driver
// version not spoken here), or the Windows code of a failed write.
//
// The service and its sockets are not synchronised: their owner serialises the
// calls. A removal of the driver's device closes that channel's handle on the
// driver's monitoring thread; the driver's own guard keeps that close off a
// write or query under way, and the next one then fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace brackenfold {

class BluetoothWindowsHIDDevice;

namespace l2cap {

class l2cap_protocol {
public:
    // The peer's address as text ("12:34:56:78:9A:BC") and a PSM.
    class endpoint {
    public:
        endpoint() = default;
        endpoint(std::string address, uint16_t psm) : m_address(std::move(address)), m_psm(psm) {}
        const std::string& address() const { return m_address; }
        uint16_t psm() const { return m_psm; }

    private:
        std::string m_address;
        uint16_t m_psm = 0;
    };
};

// One byte range to send.
struct const_buffer {
    const void* data;
    size_t size;
};

template <class Protocol>
class l2cap_socket_service {
public:
    // A socket's state: the driver handle that carries its channel, empty while
    // not connected.
    struct implementation_type {
        boost::shared_ptr<BluetoothWindowsHIDDevice> device;
    };
    typedef implementation_type* implementation_ptr;

    l2cap_socket_service() = default;
    // Closes every socket still registered.
    ~l2cap_socket_service();
    l2cap_socket_service(const l2cap_socket_service&) = delete;
    l2cap_socket_service& operator=(const l2cap_socket_service&) = delete;

    // A new socket registered with the service.
    implementation_ptr open();
    bool is_open(implementation_ptr impl) const;
    boost::system::error_code connect(implementation_ptr impl, const typename Protocol::endpoint& peer);
    // Every buffer in turn; stops at the first failed write. Returns the sum of
    // the sizes on success.
    size_t send(implementation_ptr impl, const std::vector<const_buffer>& buffers, boost::system::error_code& ec);
    // Only as a probe of the link, with no buffer: success while the channel is
    // connected.
    size_t receive(implementation_ptr impl, const std::vector<const_buffer>& buffers, boost::system::error_code& ec);
    // Closes the socket's device and unregisters the socket; impl is invalid after.
    void close(implementation_ptr impl);

    size_t socket_count() const { return m_sockets.size(); }

private:
    static void closeDevice(implementation_type& impl);

    std::list<implementation_type> m_sockets;
};

typedef l2cap_socket_service<l2cap_protocol> l2cap_service;

// A socket of the service: opened when made, closed when released.
class l2cap_socket {
public:
    explicit l2cap_socket(l2cap_service& service) : m_service(service), m_impl(service.open()) {}
    ~l2cap_socket() { close(); }
    l2cap_socket(const l2cap_socket&) = delete;
    l2cap_socket& operator=(const l2cap_socket&) = delete;

    bool is_open() const { return m_impl && m_service.is_open(m_impl); }
    boost::system::error_code connect(const l2cap_protocol::endpoint& peer)
    {
        return m_service.connect(m_impl, peer);
    }
    size_t send(const void* data, size_t size, boost::system::error_code& ec)
    {
        return m_service.send(m_impl, {const_buffer{data, size}}, ec);
    }
    size_t send(const std::vector<const_buffer>& buffers, boost::system::error_code& ec)
    {
        return m_service.send(m_impl, buffers, ec);
    }
    // The link probe: a receive with no buffer.
    boost::system::error_code probe()
    {
        boost::system::error_code ec;
        m_service.receive(m_impl, {}, ec);
        return ec;
    }
    size_t receive(const std::vector<const_buffer>& buffers, boost::system::error_code& ec)
    {
        return m_service.receive(m_impl, buffers, ec);
    }
    void close()
    {
        if (!m_impl) return;
        m_service.close(m_impl);
        m_impl = nullptr;
    }

private:
    l2cap_service& m_service;
    l2cap_service::implementation_ptr m_impl;
};

extern template class l2cap_socket_service<l2cap_protocol>;

}  // namespace l2cap
}  // namespace brackenfold
