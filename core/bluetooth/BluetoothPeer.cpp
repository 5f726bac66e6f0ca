/*
 * Holds one device's record so that a worker can update it while other threads read it. All
 * constructors end in the four-argument one, which sets the last-seen time; touch and markStale
 * move that time, and isStale measures it against the current wall clock. The name is read through
 * nameCopy and its lock, while the other fields that change are atomics.
 */
#include "core/bluetooth/BluetoothPeer.h"

#include <chrono>
#include <ratio>

#include "core/common/Clock.h"

namespace brackenfold {
namespace {
// For example 'A' (0x41) becomes 0x0041 and the byte 0xE9 becomes 0xFFE9; nothing is decoded, so a
// multi-byte UTF-8 character ends up as several units.
std::wstring widenBytes(const std::string& narrow)
{
    std::wstring wide;
    wide.reserve(narrow.size());
    for (char c : narrow)
        wide.push_back(static_cast<wchar_t>(static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c)))));
    return wide;
}
}  // namespace

BluetoothPeer::BluetoothPeer(const CMacAddress& address, const std::wstring& name, uint32_t deviceClass, bool paired)
    : m_address(address), m_name(name), m_deviceClass(deviceClass), m_paired(paired), m_lastSeen(now())
{
}

BluetoothPeer::BluetoothPeer(const CMacAddress& address) : BluetoothPeer(address, std::wstring(), 0, false) {}

BluetoothPeer::BluetoothPeer(const std::string& name) : BluetoothPeer(CMacAddress(), widenBytes(name), 0, false) {}

const CMacAddress& BluetoothPeer::address() const { return m_address; }

std::wstring BluetoothPeer::name() const { return nameCopy(); }

uint32_t BluetoothPeer::deviceClass() const { return m_deviceClass.load(); }

int BluetoothPeer::deviceType() const
{
    // For 0x5A020C the mask leaves 0x0200, the shift gives 2 and the result is 3; a major class of
    // 31 gives 0.
    const uint32_t major = (m_deviceClass.load() & 0x1F00u) >> 8;
    return major <= 9 ? static_cast<int>(major) + 1 : 0;
}

bool BluetoothPeer::isPaired() const { return m_paired.load(); }

void BluetoothPeer::update(const std::wstring& name, uint32_t deviceClass, bool paired)
{
    {
        std::lock_guard<std::mutex> lock(m_nameLock);
        m_name = name;
    }
    m_deviceClass.store(deviceClass);
    m_paired.store(paired);
}

void BluetoothPeer::touch() { m_lastSeen.store(now()); }

// Time 0 is 1970, so the age that isStale computes is far beyond the 30 seconds.
void BluetoothPeer::markStale() { m_lastSeen.store(0); }

// An age of exactly 30 seconds already counts as stale.
bool BluetoothPeer::isStale() const { return now() - m_lastSeen.load() >= kStaleAfter; }

bool BluetoothPeer::operator==(const BluetoothPeer& other) const
{
    if (this == &other) return true;
    if (m_address != other.m_address || m_deviceClass.load() != other.m_deviceClass.load() ||
        m_paired.load() != other.m_paired.load())
        return false;
    // Each name is copied under its own lock; the two locks are never held together.
    return nameCopy() == other.nameCopy();
}

int64_t BluetoothPeer::now()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(WallClock::now().time_since_epoch()).count();
}

std::wstring BluetoothPeer::nameCopy() const
{
    std::lock_guard<std::mutex> lock(m_nameLock);
    return m_name;
}

}  // namespace brackenfold
