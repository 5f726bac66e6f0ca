/*
 * Default bodies for services that add nothing of their own; both do their work on the caller's
 * thread before returning.
 */
#include "core/bluetooth/IBluetoothService.h"

namespace brackenfold {

IBluetoothService::~IBluetoothService() = default;

void IBluetoothService::forceDisconnect(Callback callback)
{
    callback(boost::system::error_code());
}

void IBluetoothService::dispatchOnDisconnected(const boost::system::error_code& ec)
{
    boost::system::error_code copy = ec;
    onDisconnected(copy);
}

}  // namespace brackenfold
