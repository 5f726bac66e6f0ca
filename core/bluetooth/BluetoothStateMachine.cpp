/*
 * Runs peer discovery, pairing and unpairing as a state machine on a thread of its own. The event
 * methods post closures that call the same event on whichever state is current when they run; a
 * state that does not override the event just logs it. The states decide on transitions, while the
 * do... actions work on the shared fields (peers, localPeer, remotePeer, lastError) and drive
 * impl. Reports and results from impl come back as posted tasks, and the owner hears of them
 * through emitToOwner(). Start leads to Idle or, on failure, to Fini; pairing and unpairing flows
 * end in a completed or failed state that returns to Idle.
 */
#include "core/bluetooth/BluetoothStateMachine.h"

#include <mutex>
#include <utility>

#include "core/bluetooth/BluetoothPeerManager.h"
#include "core/bluetooth/BluetoothWindows.h"
#include "core/bluetooth/LogTag.h"
#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"

namespace brackenfold {
namespace {

using boost::system::errc::make_error_code;
namespace errc = boost::system::errc;
using PeerPtr = BluetoothState::PeerPtr;
using ErrorCode = BluetoothState::ErrorCode;

constexpr int64_t kPairingTimeoutSeconds = 20;
// Counted from the end of one rescan to the start of the next, so the full period is five seconds
// plus the time the rescan takes.
constexpr int64_t kPeerScanSeconds = 5;
constexpr uint16_t kInquiryMultiplier = 3;
const char* const kThreadName = "BluetoothStateMachineThread";

// These log labels are plain literals: renaming a method does not change them, so they have to be
// edited along with it.
const char* const kDoInit = "brackenfold::BluetoothStateMachine::doInit";
const char* const kDoFini = "brackenfold::BluetoothStateMachine::doFini";
const char* const kDoUpdatePeer = "brackenfold::BluetoothStateMachine::doUpdatePeer";
const char* const kDoRescan = "brackenfold::BluetoothStateMachine::doRescanCachedPeers";
const char* const kRescanFinished = "brackenfold::BluetoothStateMachine::doRescanCachedPeers::<lambda_1>::operator ()";
const char* const kDoNotify = "brackenfold::BluetoothStateMachine::doNotifyUpdatedPeersList";
const char* const kDiscoveryFinished = "brackenfold::BluetoothStateMachine::doDiscoverOnce::<lambda_1>::operator ()";
const char* const kDoEnableDiscoverable = "brackenfold::BluetoothStateMachine::doEnableDiscoverable";
const char* const kDoDisableDiscoverable = "brackenfold::BluetoothStateMachine::doDisableDiscoverable";
const char* const kDoPair = "brackenfold::BluetoothStateMachine::doPair";
const char* const kDoSetPairingRequestDevice = "brackenfold::BluetoothStateMachine::doSetPairingRequestDevice";
const char* const kDoPairRequest = "brackenfold::BluetoothStateMachine::doPairRequest";
const char* const kDoAuthPair = "brackenfold::BluetoothStateMachine::doAuthPair";
const char* const kDoRefuse = "brackenfold::BluetoothStateMachine::doRefusePairRequest";
const char* const kDoPairFinished = "brackenfold::BluetoothStateMachine::doPairFinished";
const char* const kDoUnpair = "brackenfold::BluetoothStateMachine::doUnpair";
const char* const kDoUnpairFinished = "brackenfold::BluetoothStateMachine::doUnpairFinished";
const char* const kPairRequestAuthPair = "brackenfold::BluetoothStatePairRequest::authPair";
const char* const kPairRequestPairFinished = "brackenfold::BluetoothStatePairRequest::pairFinished";

// Success is tested by value() alone throughout, so a zero in another category passes as success
// too.
ErrorCode success() { return ErrorCode(0, boost::system::generic_category()); }

// The radio is gone only for network_down as this module reports it; Windows
// values travel in their own category and may share the number.
bool meansRadioOff(const ErrorCode& error)
{
    return error.value() == errc::network_down && error.category() == boost::system::generic_category();
}

std::mutex& factoryLock()
{
    static std::mutex lock;
    return lock;
}

// Touch the returned reference only with factoryLock() held. As a function-local static it is
// constructed on first use, so it does not depend on the initialisation order of other files.
BluetoothStateMachine::ImplFactory& testFactory()
{
    static BluetoothStateMachine::ImplFactory factory;
    return factory;
}

BluetoothStateMachine::Impl makeImplementation()
{
    BluetoothStateMachine::ImplFactory factory;
    {
        std::lock_guard<std::mutex> guard(factoryLock());
        // The factory is copied under the lock and called after its release, so a factory that
        // itself calls setImplementationFactoryForTesting() does not deadlock.
        factory = testFactory();
    }
    if (factory) return factory();
    return std::make_unique<BluetoothWindows>();
}

}  // namespace

// --- BluetoothState: the defaults ---------------------------------------------

void BluetoothState::onNotProcessed(const char* event) const
{
    // The event is dropped here, not kept for a later state. The state's own getName() tells in
    // the log which state ignored it.
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: Event %s not processed in %s",
                     "brackenfold::BluetoothState::onNotProcessed", event, getName().c_str());
}

void BluetoothState::refreshPeers() { onNotProcessed("brackenfold::BluetoothState::refreshPeers"); }
bool BluetoothState::isBluetoothOn()
{
    onNotProcessed("brackenfold::BluetoothState::isBluetoothOn");
    return true;
}
ErrorCode BluetoothState::enableDiscoverable()
{
    onNotProcessed("brackenfold::BluetoothState::enableDiscoverable");
    // A caller blocked in the machine's enableDiscoverable() receives this code when the current
    // state has no override, for example during discovery.
    return make_error_code(errc::function_not_supported);
}
ErrorCode BluetoothState::disableDiscoverable()
{
    onNotProcessed("brackenfold::BluetoothState::disableDiscoverable");
    return make_error_code(errc::function_not_supported);
}
void BluetoothState::startDiscovery() { onNotProcessed("brackenfold::BluetoothState::startDiscovery"); }
void BluetoothState::stopDiscovery() { onNotProcessed("brackenfold::BluetoothState::stopDiscovery"); }
void BluetoothState::discoverOnce() { onNotProcessed("brackenfold::BluetoothState::discoverOnce"); }
void BluetoothState::schedulePeerScan() { onNotProcessed("brackenfold::BluetoothState::schedulePeerScan"); }
void BluetoothState::enablePeerScans(bool) { onNotProcessed("brackenfold::BluetoothState::enablePeerScans"); }
void BluetoothState::pair(const PeerPtr&) { onNotProcessed("brackenfold::BluetoothState::pair"); }
void BluetoothState::pairRequest(const PeerPtr&) { onNotProcessed("brackenfold::BluetoothState::pairRequest"); }
void BluetoothState::pairedByUser(const PeerPtr&) { onNotProcessed("brackenfold::BluetoothState::pairedByUser"); }
void BluetoothState::authPair(const PeerPtr&) { onNotProcessed("brackenfold::BluetoothState::authPair"); }
void BluetoothState::pairFinished(const PeerPtr&, const ErrorCode&)
{
    onNotProcessed("brackenfold::BluetoothState::pairFinished");
}
void BluetoothState::cancelPair() { onNotProcessed("brackenfold::BluetoothState::cancelPair"); }
void BluetoothState::unpair(const PeerPtr&) { onNotProcessed("brackenfold::BluetoothState::unpair"); }
void BluetoothState::unpairFinished(const PeerPtr&, const ErrorCode&)
{
    onNotProcessed("brackenfold::BluetoothState::unpairFinished");
}

// --- The machine: construction and the event overrides -------------------------

BluetoothStateMachine::BluetoothStateMachine(BluetoothPeerManager* owner)
    : peerManager(owner), impl(makeImplementation())
{
}

BluetoothStateMachine::~BluetoothStateMachine()
{
    // No task may run while the fields go.
    stopAndJoin();
    // The implementation is released last. The callbacks it was given hold a plain pointer to this
    // machine, so it must not outlive the machine.
    remotePeer.reset();
    localPeer.reset();
    peers.clear();
    peerScanTimer.reset();
    impl.reset();
}

// Affects machines constructed afterwards, since the factory is consulted once in the constructor.
// An empty factory brings BluetoothWindows back.
void BluetoothStateMachine::setImplementationFactoryForTesting(ImplFactory factory)
{
    std::lock_guard<std::mutex> guard(factoryLock());
    testFactory() = std::move(factory);
}

namespace {
// A posted event runs on the state current then; before the first switch there is none.
template <class F>
BluetoothStateMachine::Task onState(F f)
{
    // The closure owns its captures, so a PeerPtr taken by an event keeps the peer alive until the
    // task has run.
    return [f = std::move(f)](const BluetoothStateMachine::StatePtr& state) {
        if (state) f(*state);
    };
}
}  // namespace

void BluetoothStateMachine::refreshPeers() { post(onState([](State& s) { s.refreshPeers(); })); }

// Goes past the current state and asks the radio itself, on the machine's thread, while the caller
// waits. When the answer differs from the last known one, the call also starts a rescan.
bool BluetoothStateMachine::isBluetoothOn()
{
    return postAndWait([this](const StatePtr&) { return radioCheck(); });
}

// The caller waits for the real result. Before the first state exists it gets
// function_not_supported, the same answer as from a state that does not handle the event.
ErrorCode BluetoothStateMachine::enableDiscoverable()
{
    return postAndWait([](const StatePtr& state) {
        return state ? state->enableDiscoverable() : make_error_code(errc::function_not_supported);
    });
}

ErrorCode BluetoothStateMachine::disableDiscoverable()
{
    return postAndWait([](const StatePtr& state) {
        return state ? state->disableDiscoverable() : make_error_code(errc::function_not_supported);
    });
}

void BluetoothStateMachine::startDiscovery() { post(onState([](State& s) { s.startDiscovery(); })); }
void BluetoothStateMachine::stopDiscovery() { post(onState([](State& s) { s.stopDiscovery(); })); }
void BluetoothStateMachine::discoverOnce() { post(onState([](State& s) { s.discoverOnce(); })); }
// Since this is posted, the state current at that later moment decides. Idle arms the timer; if a
// pairing has begun meanwhile, the event is just logged and no scan is planned.
void BluetoothStateMachine::schedulePeerScan() { post(onState([](State& s) { s.schedulePeerScan(); })); }
void BluetoothStateMachine::enablePeerScans(bool enable)
{
    post(onState([enable](State& s) { s.enablePeerScans(enable); }));
}
void BluetoothStateMachine::pair(const PeerPtr& peer) { post(onState([peer](State& s) { s.pair(peer); })); }
void BluetoothStateMachine::pairRequest(const PeerPtr& peer)
{
    post(onState([peer](State& s) { s.pairRequest(peer); }));
}
void BluetoothStateMachine::authPair(const PeerPtr& peer) { post(onState([peer](State& s) { s.authPair(peer); })); }
void BluetoothStateMachine::pairFinished(const PeerPtr& peer, const ErrorCode& error)
{
    post(onState([peer, error](State& s) { s.pairFinished(peer, error); }));
}
void BluetoothStateMachine::cancelPair() { post(onState([](State& s) { s.cancelPair(); })); }
void BluetoothStateMachine::unpair(const PeerPtr& peer) { post(onState([peer](State& s) { s.unpair(peer); })); }
void BluetoothStateMachine::unpairFinished(const PeerPtr& peer, const ErrorCode& error)
{
    post(onState([peer, error](State& s) { s.unpairFinished(peer, error); }));
}

std::string BluetoothStateMachine::getName() const { return "BluetoothStateMachine"; }

// Clearing running makes the handlers of impl's signals drop further reports, and the null owner
// turns each later emitToOwner() into a no-op.
void BluetoothStateMachine::detachOwner()
{
    running.exchange(false);
    peerManager.store(nullptr);
}

void BluetoothStateMachine::emitToOwner(const std::function<void(BluetoothPeerManager&)>& emit)
{
    // The pointer is loaded once, so the test and the call use the same value even if
    // detachOwner() runs in between.
    if (BluetoothPeerManager* owner = peerManager.load()) emit(*owner);
}

// --- Actions ---------------------------------------------------------------------

ErrorCode BluetoothStateMachine::doInit()
{
    // The handlers are connected before impl->start(), but they discard whatever arrives until
    // running is set. The rescan on entering Idle then asks for the peers afresh.
    ScopeTrace trace(kDoInit);
    if (incomingPairing) {
        impl->onAuthRequest.connect(
            [this](const CMacAddress& address, const std::wstring& name, uint32_t classOfDevice) {
                // Checked here to avoid posting after shutdown, and again inside the task because
                // shutdown may come while the task waits in the queue.
                if (!running.load()) return;
                post([this, address, name, classOfDevice](const StatePtr&) {
                    if (!running.load()) return;
                    // The device is entered as not paired, as it is only asking. pairRequest()
                    // posts once more, so the state sees the request one task later.
                    pairRequest(boost::make_shared<BluetoothPeer>(address, name, classOfDevice, false));
                });
            },
            boost::signals2::at_back);
    }
    // Found peers go into the list whatever state is current; no state handles this report.
    impl->onPeerFound.connect(
        [this](const CMacAddress& address, const std::wstring& name, uint32_t classOfDevice, bool paired) {
            if (!running.load()) return;
            post([this, address, name, classOfDevice, paired](const StatePtr&) {
                if (running.load()) doUpdatePeer(address, name, classOfDevice, paired);
            });
        },
        boost::signals2::at_back);

    // Requests of devices reach us only when registered for them.
    ErrorCode error = impl->start(incomingPairing);
    // A failed registration costs only the incoming requests: the start is tried again without
    // them, and the failure of that second try ends the startup. When registration was not wanted,
    // the first error is final.
    if (error.value() != 0 && incomingPairing) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag,
                         "%s: unable to register for pairing requests (%d = %s), starting without them", kDoInit,
                         error.value(), error.message().c_str());
        error = impl->start(false);
    }
    if (error.value() != 0) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to initialize bluetooth implementation", kDoInit);
        return error;
    }
    // Makes the first finished rescan send a list to the owner even if no peer was found and the
    // radio state is unchanged.
    peersUpdated = true;
    peerScansEnabled = true;
    // Has to be set before the first rescan: its completion returns early while running is false,
    // so no list would go out and no further scan would be planned.
    running.exchange(true);
    emitToOwner([](BluetoothPeerManager& m) { m.onStarted(success()); });
    return success();
}

// Also runs after a failed start, so impl->isDiscoverable() and impl->stop() are called then as
// well. Discoverability is turned off while the implementation is still up. A startup error
// reaches the owner through onStarted(), the same call that reports success; a zero error sends
// nothing.
void BluetoothStateMachine::doFini(const ErrorCode& error)
{
    ScopeTrace trace(kDoFini);
    // Comes first so that reports arriving during the steps below are not posted any more.
    running.exchange(false);
    cancelAllDelayed();
    peerScanTimer.reset();
    if (impl->isDiscoverable()) impl->disableDiscoverable();
    impl->stop();
    if (error.value() != 0) emitToOwner([error](BluetoothPeerManager& m) { m.onStarted(error); });
}

bool BluetoothStateMachine::radioCheck()
{
    const bool on = impl->isBluetoothOn();
    if (on != previousBtOn) {
        previousBtOn = on;
        // previousBtOn already holds the new value, so doNotifyUpdatedPeersList() would see no
        // change of the radio. The flag makes the notice go out all the same.
        peersUpdated = true;
        doRescanCachedPeers();
    }
    return on;
}

PeerPtr BluetoothStateMachine::findPeer(const PeerPtr& key)
{
    // The key need not be the listed object: callers may pass a peer built from a name or an
    // address alone and get the entry from the list back.
    if (!key) return PeerPtr();
    PeerPtr found;
    if (key->address().isEmpty()) {
        // Any device can take a name: only a name that one peer alone has identifies it.
        const std::wstring name = key->name();
        int matches = 0;
        for (const auto& entry : peers) {
            if (entry.second->name() == name) {
                if (++matches == 1) found = entry.second;
            }
        }
        // With peers named A, B and B, the key A gives its peer, while B counts two matches and
        // gives null, as does an unknown name.
        if (matches != 1) found.reset();
    } else {
        // With an address the name plays no part, so a renamed device is still found.
        auto it = peers.find(key->address().getUllAddress());
        if (it != peers.end()) found = it->second;
    }
    // A hit counts as a sighting and lifts a stale mark, so a peer looked up during a rescan is
    // not removed when that rescan ends.
    if (found) found->touch();
    return found;
}

// Copies the pointers, not the peers: the receiver shares the live objects, and a later
// doUpdatePeer() changes what it sees through them.
std::vector<PeerPtr> BluetoothStateMachine::peerList() const
{
    std::vector<PeerPtr> list;
    list.reserve(peers.size());
    for (const auto& entry : peers) list.push_back(entry.second);
    return list;
}

void BluetoothStateMachine::doUpdatePeer(const CMacAddress& address, const std::wstring& name, uint32_t classOfDevice,
                                         bool paired)
{
    auto candidate = boost::make_shared<BluetoothPeer>(address, name, classOfDevice, paired);
    // For a new address operator[] inserts a null pointer. No path may return before it is filled
    // below, as the loops over peers dereference each entry unchecked.
    PeerPtr& entry = peers[address.getUllAddress()];
    if (entry) {
        // Done before the comparison, because an unchanged report still has to confirm the peer.
        // Otherwise a paired peer marked by doRescanCachedPeers() would be removed although it was
        // reported.
        entry->touch();
        // Equality leaves out the last-seen time, so a repeated identical report does not set
        // peersUpdated and causes no notice to the owner.
        if (*entry == *candidate) return;
        // Changed in place rather than replaced, so localPeer, remotePeer and lists already handed
        // out keep pointing at the current entry.
        entry->update(name, classOfDevice, paired);
        bfremote_log_private_fmt(LOG_LEVEL_TRACE, kBluetoothTag, "%s: Existing peer updated: %ls (%ls), %spaired",
                                 kDoUpdatePeer, name.c_str(), address.getStdStringAddress().c_str(),
                                 paired ? "" : "not ");
        peersUpdated = true;
        return;
    }
    entry = candidate;
    bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: New peer added: %ls (%ls), %spaired", kDoUpdatePeer,
                             name.c_str(), address.getStdStringAddress().c_str(), paired ? "" : "not ");
    peersUpdated = true;
}

// Works by mark and sweep. Paired peers are marked stale, reports from impl touch those that still
// exist, and onRescanFinished() removes what stayed stale. Peers that are not paired get no mark
// and drop out by age alone.
void BluetoothStateMachine::doRescanCachedPeers()
{
    ScopeTrace trace(kDoRescan);
    // A timer that is still waiting would start a second rescan on top of this one.
    cancelPeerScan();
    for (const auto& entry : peers) {
        if (entry.second->isPaired()) entry.second->markStale();
    }
    // Gives this rescan a number so its completion can tell whether it is still the latest. If
    // rescan 2 starts before rescan 1 ends, the completion carrying 1 no longer matches and
    // removes nothing.
    const uint64_t generation = ++rescanGeneration;
    // Peer reports and this completion pass through the same task queue, so reports made before
    // the completion are already in the list when stale peers are removed.
    impl->rescanPeers([this, generation](const ErrorCode& error) {
        if (!running.load()) return;
        post([this, error, generation](const StatePtr&) { onRescanFinished(error, generation); });
    });
}

void BluetoothStateMachine::onRescanFinished(const ErrorCode& error, uint64_t generation)
{
    ScopeTrace trace(kRescanFinished);
    if (!running.load()) return;
    // A newer rescan marked the paired peers again after this one's reports:
    // they are still to be confirmed by that rescan, so nothing is removed here.
    const bool latest = generation == rescanGeneration;
    // With latest false the loop does not run at all. erase() returns the next entry, so the
    // iterator moves on by itself only when a peer is kept.
    for (auto it = peers.begin(); latest && it != peers.end();) {
        if (it->second->isStale()) {
            bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: Removing peer: %ls (%ls)", kRescanFinished,
                                     it->second->name().c_str(),
                                     it->second->address().getStdStringAddress().c_str());
            it = peers.erase(it);
            peersUpdated = true;
        } else {
            ++it;
        }
    }
    // remotePeer is set while a device's request is pending. If the rescan shows that device as
    // paired, the pairing was made outside this flow.
    if (remotePeer) {
        PeerPtr found = findPeer(remotePeer);
        if (found && found->isPaired()) {
            remotePeer = found;
            // Posted rather than called, so the owner gets the updated list below before the
            // notice that the user has paired the device.
            post([this, found](const StatePtr& state) {
                if (state) state->pairedByUser(found);
            });
        }
    }
    // Any error other than network_down still counts as radio on: a failed rescan alone does not
    // report Bluetooth as off.
    doNotifyUpdatedPeersList(!meansRadioOff(error));
    schedulePeerScan();
}

void BluetoothStateMachine::doNotifyUpdatedPeersList(bool btOn)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s() peers updated=%d btOn=%d, previous btOn=%d", kDoNotify,
                     peersUpdated ? 1 : 0, btOn ? 1 : 0, previousBtOn ? 1 : 0);
    // The owner is told only of a change. For example, a periodic rescan that finds the same peers
    // with the radio still on ends here.
    if (!peersUpdated && btOn == previousBtOn) return;
    peersUpdated = false;
    previousBtOn = btOn;
    std::vector<PeerPtr> list = peerList();
    // Capturing the list by reference works because emitToOwner() runs the function before it
    // returns.
    emitToOwner([btOn, &list](BluetoothPeerManager& m) { m.onPeersUpdated(btOn, list); });
}

// Starts a single inquiry round. The devices it finds arrive through onPeerFound; the callback
// only reports the end of the round.
void BluetoothStateMachine::doDiscoverOnce()
{
    impl->discoverOnce(
        [this](const ErrorCode& error) { post([this, error](const StatePtr&) { onDiscoveryFinished(error); }); },
        kInquiryMultiplier);
}

void BluetoothStateMachine::onDiscoveryFinished(const ErrorCode& error)
{
    const bool btOn = !meansRadioOff(error);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: impl->discoverOnce() has funished, bluetooth is %s",
                     kDiscoveryFinished, btOn ? "ON" : "OFF");
    doNotifyUpdatedPeersList(btOn);
    // Keeps discovery going: the posted event starts another round if Discovery is still current.
    // After stopDiscovery() it meets Idle, which only logs it, and the cycle ends.
    discoverOnce();
}

ErrorCode BluetoothStateMachine::doEnableDiscoverable()
{
    const ErrorCode error = impl->enableDiscoverable();
    if (error.value() != 0) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to enable discoverability", kDoEnableDiscoverable);
        return error;
    }
    return success();
}

ErrorCode BluetoothStateMachine::doDisableDiscoverable()
{
    const ErrorCode error = impl->disableDiscoverable();
    if (error.value() != 0) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to disable discoverability",
                         kDoDisableDiscoverable);
        return error;
    }
    return success();
}

void BluetoothStateMachine::cancelPeerScan()
{
    // Calling without a timer is harmless. The timer's own task also gets here through
    // doRescanCachedPeers(), so the handle may belong to a timer that has already fired.
    if (!peerScanTimer) return;
    cancelDelayed(peerScanTimer);
    peerScanTimer.reset();
}

// Success means only that the request was handed to the implementation. An unknown peer and one
// that is already paired are turned down before impl is called.
ErrorCode BluetoothStateMachine::doPair()
{
    if (!localPeer) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: no peer information", kDoPair);
        return make_error_code(errc::destination_address_required);
    }
    PeerPtr found = findPeer(localPeer);
    if (!found) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to find discovered peer to pair", kDoPair);
        return make_error_code(errc::destination_address_required);
    }
    if (found->isPaired()) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: peer is already paired", kDoPair);
        return make_error_code(errc::already_connected);
    }
    // Replaces the caller's key by the listed object, which doPairRequest() later compares with
    // the requesting device.
    localPeer = found;
    // The outcome goes only to the log. The flow moves on when the device's own request arrives,
    // on cancelPair() or at the time-out.
    impl->pair(found->address(), [](const ErrorCode& error) {
        if (error.value() == 0)
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: impl->pair() has finished successfully", kDoPair);
        else
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to pair the device", kDoPair);
    });
    return success();
}

// Puts an unknown device into the list and sends that list out, so the owner knows the peer before
// onPairRequest() names it. A null peer clears remotePeer, and doPairRequest() then fails.
void BluetoothStateMachine::doSetPairingRequestDevice(const PeerPtr& peer)
{
    remotePeer = peer;
    if (peer && !findPeer(remotePeer)) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: remote peer not in the list - adding",
                         kDoSetPairingRequestDevice);
        doUpdatePeer(peer->address(), peer->name(), peer->deviceClass(), false);
        // A device that is asking to pair implies a working radio, hence the fixed true.
        doNotifyUpdatedPeersList(true);
    }
}

ErrorCode BluetoothStateMachine::doPairRequest()
{
    if (!remotePeer) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: no remote peer information", kDoPairRequest);
        return make_error_code(errc::destination_address_required);
    }
    PeerPtr found = findPeer(remotePeer);
    if (!found) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to find remote peer", kDoPairRequest);
        return make_error_code(errc::destination_address_required);
    }
    remotePeer = found;
    // localPeer is set when this side began the pairing, so the device's request is the answer to
    // it and needs no question to the user. Without a localPeer, or with a different one, the
    // owner is asked. The comparison covers name, class and paired flag as well as the address.
    if (localPeer && *remotePeer == *localPeer) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: local and remote peers match: auto-approving",
                         kDoPairRequest);
        const ErrorCode error = doAuthPair();
        if (error.value() != 0) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: peer authorization error", kDoPairRequest);
            return error;
        }
        return success();
    }
    PeerPtr requesting = remotePeer;
    emitToOwner([requesting](BluetoothPeerManager& m) { m.onPairRequest(requesting); });
    return success();
}

ErrorCode BluetoothStateMachine::doAuthPair()
{
    if (!remotePeer) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: no remote peer information", kDoAuthPair);
        return make_error_code(errc::destination_address_required);
    }
    PeerPtr found = findPeer(remotePeer);
    if (!found) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to find remote peer", kDoAuthPair);
        return make_error_code(errc::destination_address_required);
    }
    // Set before the call because PairRequest ignores a result while this is false. It also stops
    // a second answer and keeps the time-out from refusing a request that was approved.
    pairAnswerSent = true;
    impl->authRemote(found->address(), [this, found](const ErrorCode& error) {
        if (error.value() == 0)
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: impl->authRemote() has finished successfully",
                             kDoAuthPair);
        else
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to pair the device", kDoAuthPair);
        // Only posts, so the state handles the result on the machine's thread. The captured peer
        // travels with it and lets PairRequest recognise a late result for another device.
        pairFinished(found, error);
    });
    return success();
}

void BluetoothStateMachine::doRefusePairRequest()
{
    // One request gets one answer. If the user approved and the 20 seconds then run out, no
    // refusal follows; the flow just fails with timed_out.
    if (pairAnswerSent || !remotePeer) return;
    pairAnswerSent = true;
    impl->refuseRemote(remotePeer->address(), [](const ErrorCode& error) {
        if (error.value() != 0)
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to refuse the pairing request: %d = %s",
                             kDoRefuse, error.value(), error.message().c_str());
    });
}

ErrorCode BluetoothStateMachine::doPairFinished(const ErrorCode& error)
{
    // Whatever the outcome, this pairing flow is over: a later request of the
    // same device must not be taken for this side's attempt.
    PeerPtr requesting = std::move(remotePeer);
    remotePeer.reset();
    localPeer.reset();
    // Without a remote peer the owner gets no onPairFinished(), as there is no device to name in
    // it.
    if (!requesting) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: no remote peer information", kDoPairFinished);
        return make_error_code(errc::destination_address_required);
    }
    // Looked up again because a rescan may have removed the peer while the flow was running.
    PeerPtr found = findPeer(requesting);
    if (!found) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to find remote peer", kDoPairFinished);
        return make_error_code(errc::destination_address_required);
    }
    emitToOwner([found, error](BluetoothPeerManager& m) { m.onPairFinished(found, error); });
    return success();
}

ErrorCode BluetoothStateMachine::doUnpair()
{
    if (!localPeer) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: no peer information", kDoUnpair);
        return make_error_code(errc::destination_address_required);
    }
    PeerPtr found = findPeer(localPeer);
    if (!found) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to find peer to unpair", kDoUnpair);
        return make_error_code(errc::destination_address_required);
    }
    // Mirrors the check in doPair(): only a paired peer can be unpaired, and not_connected reports
    // the opposite case.
    if (!found->isPaired()) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: peer is not paired", kDoUnpair);
        return make_error_code(errc::not_connected);
    }
    localPeer = found;
    impl->unpair(found->address(), [this, found](const ErrorCode& error) {
        if (error.value() == 0)
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s: impl->unpair() has finished successfully",
                             kDoUnpair);
        else
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: unable to unpair the device", kDoUnpair);
        // Posts the result, which the Unpair state turns into its completed or failed state.
        unpairFinished(found, error);
    });
    return success();
}

ErrorCode BluetoothStateMachine::doUnpairFinished(const ErrorCode& error)
{
    PeerPtr peer = std::move(localPeer);
    localPeer.reset();
    remotePeer.reset();
    if (!peer) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: no remote peer information", kDoUnpairFinished);
        return make_error_code(errc::destination_address_required);
    }
    // The peer is passed on without a new lookup, so the owner is told even if it has left the
    // list. When doUnpair() did not find it, this is still the object the caller passed to
    // unpair().
    emitToOwner([peer, error](BluetoothPeerManager& m) { m.onUnpairFinished(peer, error); });
    return success();
}

// --- States ----------------------------------------------------------------------

namespace {
// The pairing time-out of Pair and PairRequest; it runs whatever state is current.
BluetoothStateMachine::TimerHandle armPairingTimeout(BluetoothStateMachine* machine, bool refuse)
{
    // Because the task ignores the current state, the state that armed it must cancel it in
    // onExit(); otherwise it would break off a later flow.
    return machine->postDelayed(
        [machine, refuse](const BluetoothStateMachine::StatePtr&) {
            // The refusal needs remotePeer, which doPairFinished() clears on entering PairFailed,
            // so it is sent first.
            if (refuse) machine->doRefusePairRequest();
            machine->lastError = make_error_code(errc::timed_out);
            machine->transitionTo<BluetoothStatePairFailed>();
        },
        kPairingTimeoutSeconds);
}
}  // namespace

void BluetoothStateStart::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStateStart::onEnter");
    // Names the thread that runs the states; entering the first state is the earliest code here
    // that runs on it.
    setThreadName(kThreadName);
    BluetoothStateMachine* m = owner();
    const ErrorCode error = m->doInit();
    if (error.value() != 0) {
        // Fini reads lastError on entry and passes it to the owner, so it is stored before the
        // transition.
        m->lastError = error;
        m->transitionTo<BluetoothStateFini>();
    } else {
        m->transitionTo<BluetoothStateIdle>();
    }
}
void BluetoothStateStart::onExit() { ScopeTrace trace("brackenfold::BluetoothStateStart::onExit"); }

void BluetoothStateIdle::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStateIdle::onEnter");
    // Every return to Idle refreshes the list, also after a pairing or unpairing. The end of this
    // rescan arms the timer for the next one.
    owner()->doRescanCachedPeers();
}
void BluetoothStateIdle::onExit()
{
    ScopeTrace trace("brackenfold::BluetoothStateIdle::onExit");
    // Stops only the waiting timer. A rescan already under way still finishes and updates the list
    // in the next state.
    owner()->cancelPeerScan();
}
void BluetoothStateIdle::refreshPeers()
{
    // Guarantees an answer to an explicit refresh: the owner gets a list even if the rescan finds
    // nothing new.
    owner()->peersUpdated = true;
    owner()->doRescanCachedPeers();
}
ErrorCode BluetoothStateIdle::enableDiscoverable() { return owner()->doEnableDiscoverable(); }
ErrorCode BluetoothStateIdle::disableDiscoverable() { return owner()->doDisableDiscoverable(); }
void BluetoothStateIdle::startDiscovery() { owner()->transitionTo<BluetoothStateDiscovery>(); }
void BluetoothStateIdle::schedulePeerScan()
{
    BluetoothStateMachine* m = owner();
    if (!m->peerScansEnabled) return;
    // At most one scan timer may wait; overwriting the handle would leave the old one running with
    // no way to cancel it.
    m->cancelPeerScan();
    m->peerScanTimer = m->postDelayed([m](const BluetoothStateMachine::StatePtr&) { m->doRescanCachedPeers(); },
                                      kPeerScanSeconds);
}
void BluetoothStateIdle::enablePeerScans(bool enable)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "%s() enable=%d",
                     "brackenfold::BluetoothStateIdle::enablePeerScans", enable ? 1 : 0);
    BluetoothStateMachine* m = owner();
    // Kept in the machine, so the setting outlives this state. A rescan in progress when scans are
    // turned off still completes, but schedulePeerScan() then plans no further one.
    m->peerScansEnabled = enable;
    if (enable)
        m->schedulePeerScan();
    else
        m->cancelPeerScan();
}
void BluetoothStateIdle::pair(const PeerPtr& peer)
{
    // Set before the transition because Pair reads localPeer in doPair() as soon as it is entered.
    owner()->localPeer = peer;
    owner()->transitionTo<BluetoothStatePair>();
}
void BluetoothStateIdle::pairRequest(const PeerPtr& peer)
{
    owner()->doSetPairingRequestDevice(peer);
    owner()->transitionTo<BluetoothStatePairRequest>();
}
void BluetoothStateIdle::unpair(const PeerPtr& peer)
{
    owner()->localPeer = peer;
    owner()->transitionTo<BluetoothStateUnpair>();
}

void BluetoothStateDiscovery::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStateDiscovery::onEnter");
    owner()->doDiscoverOnce();
}
void BluetoothStateDiscovery::onExit() { ScopeTrace trace("brackenfold::BluetoothStateDiscovery::onExit"); }
// The current round is not cancelled; its completion arrives in Idle and starts no new one.
void BluetoothStateDiscovery::stopDiscovery() { owner()->transitionTo<BluetoothStateIdle>(); }
void BluetoothStateDiscovery::discoverOnce() { owner()->doDiscoverOnce(); }
// Pairing ends discovery: the flow returns to Idle, so startDiscovery() has to be called again to
// go on searching.
void BluetoothStateDiscovery::pair(const PeerPtr& peer)
{
    owner()->localPeer = peer;
    owner()->transitionTo<BluetoothStatePair>();
}
void BluetoothStateDiscovery::pairRequest(const PeerPtr& peer)
{
    owner()->doSetPairingRequestDevice(peer);
    owner()->transitionTo<BluetoothStatePairRequest>();
}
void BluetoothStateDiscovery::unpair(const PeerPtr& peer)
{
    owner()->localPeer = peer;
    owner()->transitionTo<BluetoothStateUnpair>();
}

void BluetoothStatePair::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStatePair::onEnter");
    BluetoothStateMachine* m = owner();
    const ErrorCode error = m->doPair();
    if (error.value() != 0) {
        m->lastError = error;
        m->transitionTo<BluetoothStatePairFailed>();
        // Returns before the timer is armed, since no attempt is under way that could time out.
        return;
    }
    // Passes false because this side is the one asking, so there is no request to refuse.
    timeoutTimer = armPairingTimeout(m, false);
}
void BluetoothStatePair::onExit()
{
    ScopeTrace trace("brackenfold::BluetoothStatePair::onExit");
    if (timeoutTimer) {
        owner()->cancelDelayed(timeoutTimer);
        timeoutTimer.reset();
    }
}
// Usually the device's reply to this side's attempt. localPeer is left as it is, so
// doPairRequest() can match the two and approve without asking. The time-out of Pair is cancelled
// on exit and PairRequest arms a full new one.
void BluetoothStatePair::pairRequest(const PeerPtr& peer)
{
    owner()->doSetPairingRequestDevice(peer);
    owner()->transitionTo<BluetoothStatePairRequest>();
}
void BluetoothStatePair::cancelPair() { owner()->transitionTo<BluetoothStatePairFailed>(); }

void BluetoothStatePairRequest::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStatePairRequest::onEnter");
    BluetoothStateMachine* m = owner();
    // Must be cleared before doPairRequest(), which may approve at once and set it. A value left
    // from an earlier request would make authPair() ignore the user's answer.
    m->pairAnswerSent = false;
    // Its completion comes later and shows whether the device has been paired in the meantime,
    // which ends this state through pairedByUser().
    m->doRescanCachedPeers();
    const ErrorCode error = m->doPairRequest();
    if (error.value() != 0) {
        m->lastError = error;
        m->transitionTo<BluetoothStatePairFailed>();
        return;
    }
    timeoutTimer = armPairingTimeout(m, true);
}
void BluetoothStatePairRequest::onExit()
{
    ScopeTrace trace("brackenfold::BluetoothStatePairRequest::onExit");
    owner()->cancelPeerScan();
    if (timeoutTimer) {
        owner()->cancelDelayed(timeoutTimer);
        timeoutTimer.reset();
    }
}
void BluetoothStatePairRequest::pairedByUser(const PeerPtr& peer)
{
    BluetoothStateMachine* m = owner();
    // The owner gets onPairedByUser() instead of onPairFinished(). Going straight to Idle skips
    // PairCompleted, so the two peers are cleared here.
    m->emitToOwner([peer](BluetoothPeerManager& manager) { manager.onPairedByUser(peer); });
    m->localPeer.reset();
    m->remotePeer.reset();
    m->transitionTo<BluetoothStateIdle>();
}
void BluetoothStatePairRequest::authPair(const PeerPtr& peer)
{
    BluetoothStateMachine* m = owner();
    // Only the pending request is answered; an empty peer means the pending one.
    if (peer && m->remotePeer && peer->address() != m->remotePeer->address()) {
        bfremote_log_private_fmt(LOG_LEVEL_WARNING, kBluetoothTag, "%s: no pending request of %ls, ignored",
                                 kPairRequestAuthPair, peer->address().getStdStringAddress().c_str());
        return;
    }
    if (m->pairAnswerSent) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kBluetoothTag, "%s: the request was answered already, ignored",
                         kPairRequestAuthPair);
        return;
    }
    // On success the state stays and waits for pairFinished(), with the time-out still running.
    const ErrorCode error = m->doAuthPair();
    if (error.value() != 0) {
        m->lastError = error;
        m->transitionTo<BluetoothStatePairFailed>();
    }
}
void BluetoothStatePairRequest::pairFinished(const PeerPtr& peer, const ErrorCode& error)
{
    BluetoothStateMachine* m = owner();
    // The answer of this request only: not a late one for another device or
    // one that came before this request was answered.
    if (!m->pairAnswerSent || !peer || !m->remotePeer || peer->address() != m->remotePeer->address()) {
        bfremote_log_fmt(LOG_LEVEL_WARNING, kBluetoothTag, "%s: not the answer of the pending request, ignored",
                         kPairRequestPairFinished);
        return;
    }
    if (error.value() != 0) {
        m->lastError = error;
        m->transitionTo<BluetoothStatePairFailed>();
    } else {
        m->transitionTo<BluetoothStatePairCompleted>();
    }
}
void BluetoothStatePairRequest::cancelPair()
{
    BluetoothStateMachine* m = owner();
    // Does nothing if the request was approved before; the flow is then still ended with
    // connection_aborted.
    m->doRefusePairRequest();
    m->lastError = make_error_code(errc::connection_aborted);
    m->transitionTo<BluetoothStatePairFailed>();
}

// A passing state: it reports the result, which also clears both peers, and moves straight on to
// Idle.
void BluetoothStatePairCompleted::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStatePairCompleted::onEnter");
    owner()->doPairFinished(success());
    owner()->transitionTo<BluetoothStateIdle>();
}
void BluetoothStatePairCompleted::onExit() { ScopeTrace trace("brackenfold::BluetoothStatePairCompleted::onExit"); }

void BluetoothStatePairFailed::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStatePairFailed::onEnter");
    // Whoever transitions here stores the reason in lastError first; this is where it reaches the
    // owner.
    owner()->doPairFinished(owner()->lastError);
    owner()->transitionTo<BluetoothStateIdle>();
}
void BluetoothStatePairFailed::onExit() { ScopeTrace trace("brackenfold::BluetoothStatePairFailed::onExit"); }

void BluetoothStateUnpair::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStateUnpair::onEnter");
    BluetoothStateMachine* m = owner();
    // When the request was accepted the state just waits for unpairFinished(), which the callback
    // in doUnpair() posts.
    const ErrorCode error = m->doUnpair();
    if (error.value() != 0) {
        m->lastError = error;
        m->transitionTo<BluetoothStateUnpairFailed>();
    }
}
void BluetoothStateUnpair::onExit() { ScopeTrace trace("brackenfold::BluetoothStateUnpair::onExit"); }
void BluetoothStateUnpair::unpairFinished(const PeerPtr&, const ErrorCode& error)
{
    BluetoothStateMachine* m = owner();
    if (error.value() != 0) {
        m->lastError = error;
        m->transitionTo<BluetoothStateUnpairFailed>();
    } else {
        m->transitionTo<BluetoothStateUnpairCompleted>();
    }
}

void BluetoothStateUnpairCompleted::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStateUnpairCompleted::onEnter");
    // Takes the peer from localPeer, set when unpair() was called, and clears it for the next
    // flow.
    owner()->doUnpairFinished(success());
    owner()->transitionTo<BluetoothStateIdle>();
}
void BluetoothStateUnpairCompleted::onExit() { ScopeTrace trace("brackenfold::BluetoothStateUnpairCompleted::onExit"); }

void BluetoothStateUnpairFailed::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStateUnpairFailed::onEnter");
    owner()->doUnpairFinished(owner()->lastError);
    owner()->transitionTo<BluetoothStateIdle>();
}
void BluetoothStateUnpairFailed::onExit() { ScopeTrace trace("brackenfold::BluetoothStateUnpairFailed::onExit"); }

void BluetoothStateFini::onEnter()
{
    ScopeTrace trace("brackenfold::BluetoothStateFini::onEnter");
    // Makes no transition of its own, so the machine stays here once the implementation has
    // stopped.
    owner()->doFini(owner()->lastError);
}
void BluetoothStateFini::onExit() { ScopeTrace trace("brackenfold::BluetoothStateFini::onExit"); }

}  // namespace brackenfold
