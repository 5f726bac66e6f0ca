/* BluetoothPeerManager, the host's handle on the PC's Bluetooth side, held through a
 * shared-pointer handle.
 *
 * - Peers cross as peer handles; a null handle is an empty peer (no report).
 * - getLocalAddress always answers an address (an empty one when the radio has
 *   none); getPeers a new vector whose elements share the manager's own peers.
 * - The six signals are members: a getter hands out the signal itself, whose proxy
 *   holds the manager's proxy (Signals.swg); the signal lives as long as the
 *   manager, across stop and start. stop disconnects every slot of all six.
 * - The signals fire on the manager's worker thread. A delegate there must not call
 *   a waiting operation, start or stop of the same manager (the call fails instead
 *   of waiting for its own thread), nor release the manager's last handle.
 */
#ifndef BF_BLUETOOTH_PEER_MANAGER_I
#define BF_BLUETOOTH_PEER_MANAGER_I

%{
#include "core/bluetooth/BluetoothPeerManager.h"
%}

%shared_ptr(brackenfold::BluetoothPeerManager)

namespace brackenfold {

class BluetoothPeerManager {
public:
  BluetoothPeerManager();
  virtual ~BluetoothPeerManager();

  virtual void start(bool incomingPairing);
  virtual void stop();
  virtual void refreshPeers();
  virtual bool isBluetoothOn();
  virtual std::wstring getLocalName();
  virtual CMacAddress getLocalAddress();
  virtual boost::system::error_code verifyHidDriverVersion();
  virtual boost::system::error_code enableDiscoverable();
  virtual boost::system::error_code disableDiscoverable();
  virtual void enablePeerScans(bool enable);
  virtual void startDiscovery();
  virtual void stopDiscovery();
  virtual void pairPeer(const boost::shared_ptr< brackenfold::BluetoothPeer > &peer);
  virtual void authPair(const boost::shared_ptr< brackenfold::BluetoothPeer > &peer);
  virtual void cancelPair();
  virtual void unpair(const boost::shared_ptr< brackenfold::BluetoothPeer > &peer);
  virtual std::vector< boost::shared_ptr< brackenfold::BluetoothPeer > > getPeers();

  %immutable;
  SignalErrorCodeCallback onStarted;
  SignalPeerListUpdateCallback onPeersUpdated;
  SignalPeerCallback onPairRequest;
  SignalPeerCallback onPairedByUser;
  SignalPeerCallbackError onPairFinished;
  SignalPeerCallbackError onUnpairFinished;
  %mutable;
};

}  // namespace brackenfold

#endif
