// The engine behind BluetoothPeerManager: the list of known peers, discovery,
// periodic rescans, discoverability, pairing (started here or by the phone) and
// unpairing, run as states on the machine's worker thread
// ("BluetoothStateMachineThread"). Events called on the machine are posted to
// that thread and handled by the state that is current when they run; the
// Windows implementation's callbacks arrive on its own thread and are posted too.
//
// Everything below the event overrides runs on the worker thread only; the one
// field shared with other threads is `running`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "core/bluetooth/BluetoothPeer.h"
#include "core/bluetooth/IBluetoothImpl.h"
#include "core/bluetooth/StateMachine.h"
#include "core/common/CMacAddress.h"

namespace brackenfold {

class BluetoothPeerManager;

// The machine's events. Every default logs the event as not processed in the
// object it was called on and changes nothing.
class BluetoothState {
public:
    using PeerPtr = boost::shared_ptr<BluetoothPeer>;
    using ErrorCode = boost::system::error_code;

    virtual ~BluetoothState() = default;
    virtual void refreshPeers();
    virtual bool isBluetoothOn();                // default: true
    virtual ErrorCode enableDiscoverable();      // default: function_not_supported
    virtual ErrorCode disableDiscoverable();     // default: function_not_supported
    virtual void startDiscovery();
    virtual void stopDiscovery();
    virtual void discoverOnce();
    virtual void schedulePeerScan();
    virtual void enablePeerScans(bool enable);
    virtual void pair(const PeerPtr& peer);
    virtual void pairRequest(const PeerPtr& peer);
    virtual void pairedByUser(const PeerPtr& peer);
    virtual void authPair(const PeerPtr& peer);
    virtual void pairFinished(const PeerPtr& peer, const ErrorCode& error);
    virtual void cancelPair();
    virtual void unpair(const PeerPtr& peer);
    virtual void unpairFinished(const PeerPtr& peer, const ErrorCode& error);
    virtual std::string getName() const = 0;

protected:
    // "...: Event <event> not processed in <getName()>" at debug level.
    void onNotProcessed(const char* event) const;
};

class BluetoothStateMachine : public StateMachine<BluetoothStateMachine, BluetoothState> {
public:
    using Impl = std::unique_ptr<IBluetoothImpl>;
    using ImplFactory = std::function<Impl()>;

    // Starts the worker thread; the implementation is a new BluetoothWindows
    // (or what the test factory makes). No state is current until the owner
    // switches to BluetoothStateStart.
    explicit BluetoothStateMachine(BluetoothPeerManager* owner);
    // Stops the loop and joins the worker first (queued tasks never run), then
    // releases the peers and destroys the implementation.
    ~BluetoothStateMachine() override;

    // For tests: what later machines take as their implementation; an empty
    // factory restores BluetoothWindows.
    static void setImplementationFactoryForTesting(ImplFactory factory);

    // --- Events: posted (or waited for) on the worker thread ---
    void refreshPeers() override;
    bool isBluetoothOn() override;  // the radio check, whatever the state
    ErrorCode enableDiscoverable() override;
    ErrorCode disableDiscoverable() override;
    void startDiscovery() override;
    void stopDiscovery() override;
    void discoverOnce() override;
    void schedulePeerScan() override;
    void enablePeerScans(bool enable) override;
    void pair(const PeerPtr& peer) override;
    void pairRequest(const PeerPtr& peer) override;
    void authPair(const PeerPtr& peer) override;
    void pairFinished(const PeerPtr& peer, const ErrorCode& error) override;
    void cancelPair() override;
    void unpair(const PeerPtr& peer) override;
    void unpairFinished(const PeerPtr& peer, const ErrorCode& error) override;
    std::string getName() const override;

    // The owner lets go: from here on nothing is emitted to it and the
    // implementation's reports are dropped. Any thread.
    void detachOwner();

    // --- Worker thread only ---
    ErrorCode doInit();
    void doFini(const ErrorCode& error);
    bool radioCheck();
    PeerPtr findPeer(const PeerPtr& key);
    std::vector<PeerPtr> peerList() const;
    void doUpdatePeer(const CMacAddress& address, const std::wstring& name, uint32_t classOfDevice, bool paired);
    void doRescanCachedPeers();
    void onRescanFinished(const ErrorCode& error, uint64_t generation);
    void doNotifyUpdatedPeersList(bool btOn);
    void doDiscoverOnce();
    void onDiscoveryFinished(const ErrorCode& error);
    ErrorCode doEnableDiscoverable();
    ErrorCode doDisableDiscoverable();
    void cancelPeerScan();
    ErrorCode doPair();
    void doSetPairingRequestDevice(const PeerPtr& peer);
    ErrorCode doPairRequest();
    ErrorCode doAuthPair();
    // Sends the refusal of the pending request unless an answer went already.
    void doRefusePairRequest();
    ErrorCode doPairFinished(const ErrorCode& error);
    ErrorCode doUnpair();
    ErrorCode doUnpairFinished(const ErrorCode& error);
    // Calls emit with the owner when there still is one.
    void emitToOwner(const std::function<void(BluetoothPeerManager&)>& emit);

    std::atomic<BluetoothPeerManager*> peerManager;
    Impl impl;
    bool peerScansEnabled = true;
    TimerHandle peerScanTimer;
    std::map<uint64_t, PeerPtr> peers;
    bool peersUpdated = false;
    bool previousBtOn = false;
    bool incomingPairing = false;
    std::atomic<bool> running{false};
    PeerPtr localPeer;
    PeerPtr remotePeer;
    ErrorCode lastError;
    // Counts the rescans started; only the latest one's completion removes stale
    // peers (an older one would see the stale marks of a newer one before its reports).
    uint64_t rescanGeneration = 0;
    // The pending request got its answer (acceptance or refusal).
    bool pairAnswerSent = false;
};

// The machine's states. Each is made by the transition that enters it.
using BluetoothStateBase = StateMachine<BluetoothStateMachine, BluetoothState>::State;

#define BF_BLUETOOTH_STATE_COMMON(Name)                    \
    explicit Name(BluetoothStateMachine* owner) : BluetoothStateBase(owner) {} \
    std::string getName() const override { return #Name; } \
    void onEnter() override;                               \
    void onExit() override;

class BluetoothStateStart : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStateStart)
};

class BluetoothStateIdle : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStateIdle)
    void refreshPeers() override;
    ErrorCode enableDiscoverable() override;
    ErrorCode disableDiscoverable() override;
    void startDiscovery() override;
    void schedulePeerScan() override;
    void enablePeerScans(bool enable) override;
    void pair(const PeerPtr& peer) override;
    void pairRequest(const PeerPtr& peer) override;
    void unpair(const PeerPtr& peer) override;
};

class BluetoothStateDiscovery : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStateDiscovery)
    void stopDiscovery() override;
    void discoverOnce() override;
    void pair(const PeerPtr& peer) override;
    void pairRequest(const PeerPtr& peer) override;
    void unpair(const PeerPtr& peer) override;
};

class BluetoothStatePair : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStatePair)
    void pairRequest(const PeerPtr& peer) override;
    void cancelPair() override;

private:
    BluetoothStateMachine::TimerHandle timeoutTimer;
};

class BluetoothStatePairRequest : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStatePairRequest)
    void pairedByUser(const PeerPtr& peer) override;
    void authPair(const PeerPtr& peer) override;
    void pairFinished(const PeerPtr& peer, const ErrorCode& error) override;
    void cancelPair() override;

private:
    BluetoothStateMachine::TimerHandle timeoutTimer;
};

class BluetoothStatePairCompleted : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStatePairCompleted)
};

class BluetoothStatePairFailed : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStatePairFailed)
};

class BluetoothStateUnpair : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStateUnpair)
    void unpairFinished(const PeerPtr& peer, const ErrorCode& error) override;
};

class BluetoothStateUnpairCompleted : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStateUnpairCompleted)
};

class BluetoothStateUnpairFailed : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStateUnpairFailed)
};

class BluetoothStateFini : public BluetoothStateBase {
public:
    BF_BLUETOOTH_STATE_COMMON(BluetoothStateFini)
};

#undef BF_BLUETOOTH_STATE_COMMON

}  // namespace brackenfold
