/*
 * Forwards host calls to the worker thread of a BluetoothStateMachine and governs that machine's
 * life. Each call takes its own share of the machine through currentMachine, so a concurrent stop
 * or start cannot destroy it halfway; without a machine the call logs a warning and returns
 * nothing, an empty value or an error. start and stop change the shared pointer under machineLock
 * but wait for the worker with only lifecycleLock held. Whoever drops the last share runs
 * releaseMachine, which also covers the worker thread itself. The destructor picks between a
 * waiting shutdown and a hand-over to the worker.
 */
#include "core/bluetooth/BluetoothPeerManager.h"

#include <utility>

#include "core/bluetooth/BluetoothStateMachine.h"
#include "core/bluetooth/LogTag.h"
#include "core/common/Logging.h"

namespace brackenfold {
namespace {

namespace errc = boost::system::errc;
using StatePtr = BluetoothStateMachine::StatePtr;

// These names go into the trace and warning lines, and the tests search the log for some of them,
// so their text has to stay in step with those searches. The text of kStop is also the beginning
// of that of kStopDiscovery, so a search for it finds both.
const char* const kConstructor = "brackenfold::BluetoothPeerManager::BluetoothPeerManager";
const char* const kDestructor = "brackenfold::BluetoothPeerManager::~BluetoothPeerManager";
const char* const kStart = "brackenfold::BluetoothPeerManager::start";
const char* const kStop = "brackenfold::BluetoothPeerManager::stop";
const char* const kRefreshPeers = "brackenfold::BluetoothPeerManager::refreshPeers";
const char* const kIsBluetoothOn = "brackenfold::BluetoothPeerManager::isBluetoothOn";
const char* const kGetLocalName = "brackenfold::BluetoothPeerManager::getLocalName";
const char* const kGetLocalAddress = "brackenfold::BluetoothPeerManager::getLocalAddress";
const char* const kVerifyHidDriverVersion = "brackenfold::BluetoothPeerManager::verifyHidDriverVersion";
const char* const kEnableDiscoverable = "brackenfold::BluetoothPeerManager::enableDiscoverable";
const char* const kDisableDiscoverable = "brackenfold::BluetoothPeerManager::disableDiscoverable";
const char* const kEnablePeerScans = "brackenfold::BluetoothPeerManager::enablePeerScans";
const char* const kStartDiscovery = "brackenfold::BluetoothPeerManager::startDiscovery";
const char* const kStopDiscovery = "brackenfold::BluetoothPeerManager::stopDiscovery";
const char* const kPairPeer = "brackenfold::BluetoothPeerManager::pairPeer";
const char* const kAuthPair = "brackenfold::BluetoothPeerManager::authPair";
const char* const kCancelPair = "brackenfold::BluetoothPeerManager::cancelPair";
const char* const kUnpair = "brackenfold::BluetoothPeerManager::unpair";
const char* const kGetPeers = "brackenfold::BluetoothPeerManager::getPeers";

boost::system::error_code notSupported() { return errc::make_error_code(errc::function_not_supported); }

void warnNotStarted(const char* where)
{
    bfremote_log_fmt(LOG_LEVEL_WARNING, kBluetoothTag, "%s: not started, nothing done", where);
}

// The last share of a machine. On its own worker thread (a slot let go of it)
// the machine cannot be joined there: it is destroyed by a task of its own once
// the task under way has returned, and the template lets the thread end alone.
void releaseMachine(BluetoothStateMachine* machine)
{
    if (!machine->runsOnWorkerThread()) {
        delete machine;
        return;
    }
    // The owner is detached first, because the manager may be gone by the time the posted task
    // runs and the machine must not reach back to it.
    machine->detachOwner();
    machine->post([machine](const StatePtr&) { delete machine; });
}

// The signals of a manager released from one of its own slots: the emission
// under way still runs in them, so they go only after the task under way.
struct RetiredSignals {
    decltype(BluetoothPeerManager::onStarted) onStarted;
    decltype(BluetoothPeerManager::onPeersUpdated) onPeersUpdated;
    decltype(BluetoothPeerManager::onPairRequest) onPairRequest;
    decltype(BluetoothPeerManager::onPairedByUser) onPairedByUser;
    decltype(BluetoothPeerManager::onPairFinished) onPairFinished;
    decltype(BluetoothPeerManager::onUnpairFinished) onUnpairFinished;
};

}  // namespace

BluetoothPeerManager::BluetoothPeerManager() { ScopeTrace trace(kConstructor); }

BluetoothPeerManager::~BluetoothPeerManager()
{
    {
        ScopeTrace trace(kDestructor);
        // This share tells which thread is running the destructor and keeps the machine alive
        // while the branch is worked through.
        std::shared_ptr<BluetoothStateMachine> current = currentMachine();
        if (current && current->runsOnWorkerThread()) {
            // Released from a slot: nothing here may wait for the worker.
            current->detachOwner();
            auto retired = std::make_shared<RetiredSignals>();
            onStarted.swap(retired->onStarted);
            onPeersUpdated.swap(retired->onPeersUpdated);
            onPairRequest.swap(retired->onPairRequest);
            onPairedByUser.swap(retired->onPairedByUser);
            onPairFinished.swap(retired->onPairFinished);
            onUnpairFinished.swap(retired->onUnpairFinished);
            // Has to be posted while the machine is still held; the deletion that releaseMachine
            // posts comes after it.
            current->post([retired](const StatePtr&) mutable { retired.reset(); });
            {
                std::lock_guard<std::mutex> guard(machineLock);
                machine.reset();
            }
            current.reset();
        } else {
            current.reset();
            std::lock_guard<std::mutex> lifecycle(lifecycleLock);
            stopLocked();
        }
    }
}

std::shared_ptr<BluetoothStateMachine> BluetoothPeerManager::currentMachine()
{
    // Returns a copy, so the lock covers only the copying, and the caller's share keeps the
    // machine alive during long waits.
    std::lock_guard<std::mutex> guard(machineLock);
    return machine;
}

void BluetoothPeerManager::start(bool incomingPairing)
{
    ScopeTrace trace(kStart);
    // From a slot: refused before anything changes (the machine would go under its own task).
    if (auto current = currentMachine(); current && current->runsOnWorkerThread())
        statemachine_detail::throwWaitOnOwnThread(kStart);
    // The thread check comes before this lock: stop holds it while waiting for the worker, so a
    // slot that blocked here would leave both waiting for each other.
    std::lock_guard<std::mutex> lifecycle(lifecycleLock);
    std::shared_ptr<BluetoothStateMachine> previous = currentMachine();

    std::shared_ptr<BluetoothStateMachine> fresh(new BluetoothStateMachine(this), &releaseMachine);
    {
        // Published before the wait, so a slot of onStarted that calls the manager already reaches
        // the new machine. previous still holds the old one, which keeps its destruction out of
        // machineLock.
        std::lock_guard<std::mutex> guard(machineLock);
        machine = fresh;
    }
    if (previous) {
        // Replaced without its shutdown: it emits nothing more.
        previous->detachOwner();
        previous.reset();
    }
    BluetoothStateMachine* m = fresh.get();
    // The pairing setting has to be in place before the transition, which begins the
    // initialisation. Both run on the worker, and fresh keeps m valid until the wait is over.
    fresh->postAndWait([m, incomingPairing](const StatePtr&) {
        m->incomingPairing = incomingPairing;
        m->transitionTo<BluetoothStateStart>();
    });
}

void BluetoothPeerManager::stop()
{
    ScopeTrace trace(kStop);
    if (auto current = currentMachine(); current && current->runsOnWorkerThread())
        statemachine_detail::throwWaitOnOwnThread(kStop);
    std::lock_guard<std::mutex> lifecycle(lifecycleLock);
    stopLocked();
}

// Without a machine only the slots are disconnected. A later start works, but the host has to
// connect its slots again to hear of it.
void BluetoothPeerManager::stopLocked()
{
    std::shared_ptr<BluetoothStateMachine> current = currentMachine();
    if (current) {
        current->running.exchange(false);
        BluetoothStateMachine* m = current.get();
        // The end is marked as a success before Fini is entered, and the wait makes sure that the
        // worker is through with the transition before the machine is let go.
        current->postAndWait([m](const StatePtr&) {
            m->lastError = boost::system::error_code(0, boost::system::generic_category());
            m->transitionTo<BluetoothStateFini>();
        });
        {
            std::lock_guard<std::mutex> guard(machineLock);
            // Cleared only after the wait, so calls that arrive during the shutdown still find the
            // machine and go to its queue.
            if (machine == current) machine.reset();
        }
        current->detachOwner();
        current.reset();
    }
    // One signal's lock at a time.
    onStarted.disconnect_all_slots();
    onPeersUpdated.disconnect_all_slots();
    onPairRequest.disconnect_all_slots();
    onPairedByUser.disconnect_all_slots();
    onPairFinished.disconnect_all_slots();
    onUnpairFinished.disconnect_all_slots();
}

void BluetoothPeerManager::refreshPeers()
{
    ScopeTrace trace(kRefreshPeers);
    // m lives until the end of the if statement, so the machine survives the call even if stop
    // runs meanwhile.
    if (auto m = currentMachine())
        m->refreshPeers();
    else
        warnNotStarted(kRefreshPeers);
}

bool BluetoothPeerManager::isBluetoothOn()
{
    ScopeTrace trace(kIsBluetoothOn);
    auto m = currentMachine();
    if (!m) {
        warnNotStarted(kIsBluetoothOn);
        return false;
    }
    return m->isBluetoothOn();
}

std::wstring BluetoothPeerManager::getLocalName()
{
    ScopeTrace trace(kGetLocalName);
    auto m = currentMachine();
    if (!m) {
        warnNotStarted(kGetLocalName);
        return std::wstring();
    }
    // The task captures a plain pointer: m outlasts the wait, and a share inside the task could
    // make the worker the last holder.
    BluetoothStateMachine* raw = m.get();
    // Asks the implementation directly and not through the current state, so the query is answered
    // even after a failed initialisation.
    return m->postAndWait([raw](const StatePtr&) { return raw->impl->getLocalName(); });
}

CMacAddress BluetoothPeerManager::getLocalAddress()
{
    ScopeTrace trace(kGetLocalAddress);
    auto m = currentMachine();
    if (!m) {
        warnNotStarted(kGetLocalAddress);
        return CMacAddress();
    }
    BluetoothStateMachine* raw = m.get();
    return m->postAndWait([raw](const StatePtr&) { return raw->impl->getLocalAddress(); });
}

boost::system::error_code BluetoothPeerManager::verifyHidDriverVersion()
{
    ScopeTrace trace(kVerifyHidDriverVersion);
    auto m = currentMachine();
    if (!m) {
        warnNotStarted(kVerifyHidDriverVersion);
        return notSupported();
    }
    BluetoothStateMachine* raw = m.get();
    return m->postAndWait([raw](const StatePtr&) { return raw->impl->verifyHidDriverVersion(); });
}

boost::system::error_code BluetoothPeerManager::enableDiscoverable()
{
    ScopeTrace trace(kEnableDiscoverable);
    auto m = currentMachine();
    if (!m) {
        warnNotStarted(kEnableDiscoverable);
        return notSupported();
    }
    // Unlike the queries above, this goes through the machine's own method, and the current state
    // may turn it down: while discovery runs the answer is function_not_supported, the same as
    // without a machine.
    return m->enableDiscoverable();
}

boost::system::error_code BluetoothPeerManager::disableDiscoverable()
{
    ScopeTrace trace(kDisableDiscoverable);
    auto m = currentMachine();
    if (!m) {
        warnNotStarted(kDisableDiscoverable);
        return notSupported();
    }
    return m->disableDiscoverable();
}

void BluetoothPeerManager::enablePeerScans(bool enable)
{
    // The entry line also carries the argument, so both trace lines are written here by hand
    // instead of by a ScopeTrace, which gets only the name.
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "Entering function %s() enable=%d", kEnablePeerScans,
                     enable ? 1 : 0);
    if (auto m = currentMachine())
        m->enablePeerScans(enable);
    else
        warnNotStarted(kEnablePeerScans);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kBluetoothTag, "Leaving function %s", kEnablePeerScans);
}

void BluetoothPeerManager::startDiscovery()
{
    ScopeTrace trace(kStartDiscovery);
    if (auto m = currentMachine())
        m->startDiscovery();
    else
        warnNotStarted(kStartDiscovery);
}

void BluetoothPeerManager::stopDiscovery()
{
    ScopeTrace trace(kStopDiscovery);
    if (auto m = currentMachine())
        m->stopDiscovery();
    else
        warnNotStarted(kStopDiscovery);
}

void BluetoothPeerManager::pairPeer(const PeerPtr& peer)
{
    ScopeTrace trace(kPairPeer);
    if (auto m = currentMachine())
        m->pair(peer);
    else
        warnNotStarted(kPairPeer);
}

void BluetoothPeerManager::authPair(const PeerPtr& peer)
{
    ScopeTrace trace(kAuthPair);
    // An empty peer accepts whichever request is waiting; a peer with another address than the
    // waiting request is ignored.
    if (auto m = currentMachine())
        m->authPair(peer);
    else
        warnNotStarted(kAuthPair);
}

void BluetoothPeerManager::cancelPair()
{
    ScopeTrace trace(kCancelPair);
    if (auto m = currentMachine())
        m->cancelPair();
    else
        warnNotStarted(kCancelPair);
}

void BluetoothPeerManager::unpair(const PeerPtr& peer)
{
    ScopeTrace trace(kUnpair);
    if (auto m = currentMachine())
        m->unpair(peer);
    else
        warnNotStarted(kUnpair);
}

BluetoothPeerManager::PeerVector BluetoothPeerManager::getPeers()
{
    ScopeTrace trace(kGetPeers);
    auto m = currentMachine();
    if (!m) {
        warnNotStarted(kGetPeers);
        return PeerVector();
    }
    BluetoothStateMachine* raw = m.get();
    // The list is copied on the worker, between its tasks, so it is not read halfway through a
    // change. The peers in it are shared objects and go on changing after the call.
    return m->postAndWait([raw](const StatePtr&) { return raw->peerList(); });
}

}  // namespace brackenfold
