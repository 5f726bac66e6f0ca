// One known remote Bluetooth device (a phone): address, name, class of device,
// paired flag and when it was last seen. Peers are shared, never copied: every
// holder sees the same object. The state machine's worker updates a peer while
// the host may read it: the address never changes, the class of device, paired
// flag and last-seen time are atomic, and the name is read and written under the
// peer's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/common/CMacAddress.h"

namespace brackenfold {

class BluetoothPeer {
public:
    // Not seen for this long (100-nanosecond units: 30 seconds), a peer is stale.
    static constexpr int64_t kStaleAfter = 300000000;

    // Each constructor stamps the peer as seen now.
    BluetoothPeer(const CMacAddress& address, const std::wstring& name, uint32_t deviceClass, bool paired);
    explicit BluetoothPeer(const CMacAddress& address);
    // No address; each byte of the name becomes one 16-bit unit, bytes above 0x7F
    // sign-extended (0xFF00 with the byte).
    explicit BluetoothPeer(const std::string& name);
    virtual ~BluetoothPeer() = default;

    BluetoothPeer(const BluetoothPeer&) = delete;
    BluetoothPeer& operator=(const BluetoothPeer&) = delete;

    virtual const CMacAddress& address() const;
    // A copy of the name, taken under the peer's lock.
    virtual std::wstring name() const;
    virtual uint32_t deviceClass() const;
    // The major device class (bits 12 to 8) plus one for the classes 0 to 9, else 0.
    virtual int deviceType() const;
    virtual bool isPaired() const;
    // Replaces name, class of device and paired flag; the last-seen time stays.
    virtual void update(const std::wstring& name, uint32_t deviceClass, bool paired);
    virtual void touch();
    // Stale from now on, until the next touch.
    virtual void markStale();
    virtual bool isStale() const;

    // Same address, name, class of device and paired flag; the last-seen time is not compared.
    bool operator==(const BluetoothPeer& other) const;

private:
    // Wall-clock time in 100-nanosecond units since 1 January 1970.
    static int64_t now();
    std::wstring nameCopy() const;

    const CMacAddress m_address;
    mutable std::mutex m_nameLock;
    std::wstring m_name;
    std::atomic<uint32_t> m_deviceClass;
    std::atomic<bool> m_paired;
    std::atomic<int64_t> m_lastSeen;
};

}  // namespace brackenfold
