#include "core/bluetooth/BluetoothPeerManager.h"

namespace brackenfold {

class BluetoothStateMachine {};

BluetoothPeerManager::BluetoothPeerManager() = default;
BluetoothPeerManager::~BluetoothPeerManager() = default;
void BluetoothPeerManager::start(bool) {}
void BluetoothPeerManager::stop() {}
void BluetoothPeerManager::refreshPeers() {}
bool BluetoothPeerManager::isBluetoothOn() { return false; }
std::wstring BluetoothPeerManager::getLocalName() { return {}; }
CMacAddress BluetoothPeerManager::getLocalAddress() { return CMacAddress(); }
boost::system::error_code BluetoothPeerManager::verifyHidDriverVersion()
{
    return boost::system::errc::make_error_code(boost::system::errc::function_not_supported);
}
boost::system::error_code BluetoothPeerManager::enableDiscoverable()
{
    return boost::system::errc::make_error_code(boost::system::errc::function_not_supported);
}
boost::system::error_code BluetoothPeerManager::disableDiscoverable()
{
    return boost::system::errc::make_error_code(boost::system::errc::function_not_supported);
}
void BluetoothPeerManager::enablePeerScans(bool) {}
void BluetoothPeerManager::startDiscovery() {}
void BluetoothPeerManager::stopDiscovery() {}
void BluetoothPeerManager::pairPeer(const PeerPtr&) {}
void BluetoothPeerManager::authPair(const PeerPtr&) {}
void BluetoothPeerManager::cancelPair() {}
void BluetoothPeerManager::unpair(const PeerPtr&) {}
BluetoothPeerManager::PeerVector BluetoothPeerManager::getPeers() { return {}; }
std::shared_ptr<BluetoothStateMachine> BluetoothPeerManager::currentMachine() { return {}; }
void BluetoothPeerManager::disconnectAllSlots() {}

}  // namespace brackenfold
