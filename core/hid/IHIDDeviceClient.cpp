/*
 * Null link that logs calls and tracks a connected flag without touching any driver: connect sets
 * the flag for whatever address it gets, disconnect clears it, and reports are accepted in either
 * state.
 */
#include "core/hid/IHIDDeviceClient.h"

#include "core/common/Logging.h"
#include "core/hid/LogTag.h"

namespace brackenfold {

boost::system::error_code IHIDDeviceClient::Dummy::connect(const std::string& bluetoothAddress)
{
    // A peer's address goes to the private log only.
    bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() bluetoothAddress=%s",
                             "brackenfold::IHIDDeviceClient::Dummy::connect", bluetoothAddress.c_str());
    m_connected = true;
    return boost::system::error_code(0, boost::system::system_category());
}

void IHIDDeviceClient::Dummy::disconnect()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() ", "brackenfold::IHIDDeviceClient::Dummy::disconnect");
    m_connected = false;
}

// Only the length is used, for the log. The report pointer is never read, and the caller gets no
// sign that the bytes were dropped.
void IHIDDeviceClient::Dummy::sendReport(const uint8_t*, uint32_t length)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kHidTag, "%s() length=%llu", "brackenfold::IHIDDeviceClient::Dummy::sendReport",
                     static_cast<unsigned long long>(length));
}

// Leaves m_connected as it was, so only disconnect ends the connected state.
boost::system::error_code IHIDDeviceClient::Dummy::virtualCableUnplug()
{
    return boost::system::error_code(0, boost::system::system_category());
}

}  // namespace brackenfold
