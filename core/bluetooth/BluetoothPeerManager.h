// The host's handle on the PC's Bluetooth side: starts and stops the support,
// switches discovery, discoverability and periodic peer scans, pairs, answers a
// phone's pairing request, unpairs, and reads the radio, the HID driver check and
// the known peers. The work runs on the worker thread of a BluetoothStateMachine
// that start builds anew each time; every change reaches the host through the six
// signals below, emitted on that thread ("BluetoothStateMachineThread").
//
// Operations may come from any host thread. start and stop are serialised with
// each other and with the destructor. The waiting operations (start, stop,
// isBluetoothOn, getLocalName, getLocalAddress, verifyHidDriverVersion,
// enableDiscoverable, disableDiscoverable, getPeers) must not be called from a
// slot of these signals: there they throw (the machine's refusal to wait for
// itself), and start and stop change nothing. Without a machine (before start,
// after stop) every operation but start and stop logs a warning and does
// nothing: errors are function_not_supported, flags false, texts, addresses and
// lists empty.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "core/bluetooth/BluetoothPeer.h"
#include "core/common/CMacAddress.h"

namespace brackenfold {

class BluetoothStateMachine;

class BluetoothPeerManager {
public:
    using PeerPtr = boost::shared_ptr<BluetoothPeer>;
    using PeerVector = std::vector<PeerPtr>;

    BluetoothPeerManager();
    virtual ~BluetoothPeerManager();
    BluetoothPeerManager(const BluetoothPeerManager&) = delete;
    BluetoothPeerManager& operator=(const BluetoothPeerManager&) = delete;

    // Builds a new machine (destroying a previous one without its shutdown) and
    // waits until it has initialised: onStarted has been emitted once when this returns.
    virtual void start(bool incomingPairing);
    // Brings the machine to its end and destroys it, then disconnects every slot
    // of the six signals. Also without a machine.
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
    virtual void pairPeer(const PeerPtr& peer);
    virtual void authPair(const PeerPtr& peer);
    virtual void cancelPair();
    virtual void unpair(const PeerPtr& peer);
    // The known peers in ascending address order.
    virtual PeerVector getPeers();

    // Result of a start: success once initialised, else the initialisation error.
    boost::signals2::signal<void(boost::system::error_code)> onStarted;
    // The peer list changed or the radio went on or off; the whole list.
    boost::signals2::signal<void(bool, PeerVector)> onPeersUpdated;
    // A device asks to pair; answer with authPair or cancelPair.
    boost::signals2::signal<void(PeerPtr)> onPairRequest;
    // The requesting device became paired while its request waited for an answer.
    boost::signals2::signal<void(PeerPtr)> onPairedByUser;
    // End of a pairing whose request was received, with its result.
    boost::signals2::signal<void(PeerPtr, boost::system::error_code)> onPairFinished;
    // End of an unpairing, with its result.
    boost::signals2::signal<void(PeerPtr, boost::system::error_code)> onUnpairFinished;

private:
    std::shared_ptr<BluetoothStateMachine> currentMachine();
    // stop's work, with lifecycleLock held.
    void stopLocked();

    std::mutex lifecycleLock;  // serialises start, stop and the destructor
    std::mutex machineLock;    // guards machine; never held while waiting
    std::shared_ptr<BluetoothStateMachine> machine;
};

}  // namespace brackenfold
