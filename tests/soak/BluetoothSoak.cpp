// The Bluetooth peer manager and its machine over the simulated radio: started
// and stopped while eight host threads ask it for peers, the radio and its name
// and refresh the list, and the phones change their names.
#include <atomic>
#include <memory>
#include <string>

#include "core/bluetooth/BluetoothPeerManager.h"
#include "platform/control.h"
#include "platform/windows.h"
#include "tests/soak/Soak.h"

namespace soak {
namespace {

using brackenfold::BluetoothPeerManager;

// Puts BluetoothPeerManager through one cycle at a time against a simulated radio and phone. A
// cycle with a fault makes one start under the fault, stops, clears the fault and starts again.
// Otherwise two start and stop rounds run while host threads call in, and the manager is then
// released while started. Each start gets its own Started, connected beforehand, because the
// onStarted count is read as soon as start returns. Stops must leave no slots connected, and no
// authentication may stay registered.
constexpr uint64_t kRadio = 0x001A7DDA7113ull;
constexpr uint64_t kPhone = 0x123456789ABCull;

struct Started {
    Counter calls;
    std::atomic<int> failures{0};
    Counter peerLists;
};

// The slots hold the counters by shared pointer, so a late emission still has somewhere to count.
// It must be called again before each start, since a stop is expected to leave the signals empty.
void connect(BluetoothPeerManager& manager, const std::shared_ptr<Started>& started)
{
    manager.onStarted.connect([started](boost::system::error_code e) {
        // Counted before the call itself, so whoever sees the call also sees its failure.
        if (e) ++started->failures;
        started->calls.add();
    });
    manager.onPeersUpdated.connect([started](bool, BluetoothPeerManager::PeerVector) { started->peerLists.add(); });
}

// Covers four signals besides the two that connect() uses.
bool allDisconnected(BluetoothPeerManager& m)
{
    return m.onStarted.empty() && m.onPeersUpdated.empty() && m.onPairRequest.empty() && m.onPairedByUser.empty() &&
           m.onPairFinished.empty() && m.onUnpairFinished.empty();
}

void managerLoad(BluetoothPeerManager* m, int thread, int round)
{
    // Threads 0 and 4 share a role, as do 1 and 5, and 2 and 6. Results are dropped: only the
    // overlap with starts and stops matters.
    switch (thread % 4) {
    case 0:
        m->getPeers();
        break;
    case 1:
        m->isBluetoothOn();
        m->getLocalName();
        break;
    case 2:
        m->refreshPeers();
        break;
    default:
        // Thread 7 renames the phone, while thread 3 switches scans. Round 0 sets "Phone 2" and
        // round 1 "Phone", so each round is a real change.
        if (thread >= 4) bfsim_bt_phone_set_name(kPhone, round % 2 ? "Phone" : "Phone 2");
        else m->enablePeerScans(round % 2 == 0);
    }
}

void managerCycle(Cycle& cycle)
{
    bfsim_bt_radio_add(kRadio, "Desk PC", 0x1C010C);
    bfsim_bt_phone_add(kPhone, "Phone", 0x5A020C, 0);
    auto manager = std::make_shared<BluetoothPeerManager>();
    const bool incoming = cycle.fault || cycle.lastHolder >= 0;

    if (cycle.fault) {
        cycle.fault->set(true);
        auto started = std::make_shared<Started>();
        connect(*manager, started);
        manager->start(incoming);
        // Only the number of emissions is checked, not the error code. There is no wait, so the
        // emission has to come before start returns.
        cycle.check(started->calls.value() == 1, "the failed start emitted onStarted " +
                                                     std::to_string(started->calls.value()) + " times");
        if (!cycle.fault->reported.empty()) cycle.checkReportedOnce(cycle.fault->reported);
        manager->stop();
        cycle.check(allDisconnected(*manager), "slots still connected after stop");
        cycle.check(bfsim_bt_registration_count() == 0, "authentication left registered after a failed start");
        cycle.fault->set(false);
        auto again = std::make_shared<Started>();
        connect(*manager, again);
        manager->start(incoming);
        cycle.check(again->calls.value() == 1 && again->failures == 0, "the start after the fault failed");
        // Unlike onStarted, the list may come after start returns, hence the wait.
        cycle.check(again->peerLists.waitFor(1), "no peer list after the fault ended");
        cycle.check(manager->isBluetoothOn(), "the radio is not on after the fault ended");
        manager->stop();
        manager.reset();
        cycle.check(bfsim_bt_registration_count() == 0, "authentication left registered");
        return;
    }

    {
        // The load threads use a bare pointer and keep nothing alive, so they must be stopped
        // before the manager is released.
        BluetoothPeerManager* m = manager.get();
        Load load([m](int thread, int round) { managerLoad(m, thread, round); }, cycle.load);
        for (int round = 0; round < 2; ++round) {
            auto started = std::make_shared<Started>();
            connect(*manager, started);
            manager->start(round == 1);
            cycle.check(started->calls.value() == 1 && started->failures == 0,
                        "start emitted onStarted " + std::to_string(started->calls.value()) + " times, " +
                            std::to_string(started->failures.load()) + " failed");
            cycle.check(started->peerLists.waitFor(1), "no peer list after start");
            manager->stop();
            cycle.check(allDisconnected(*manager), "slots still connected after stop");
            cycle.check(bfsim_bt_registration_count() == 0, "authentication left registered after stop");
        }
        load.stop();
    }

    // The last reference goes while started.
    auto started = std::make_shared<Started>();
    connect(*manager, started);
    manager->start(incoming);
    // The result is ignored: this only gives the manager time to get going before it is dropped.
    started->peerLists.waitFor(1);
    switch (cycle.lastHolder) {
    case 0:
        onOtherThread([&manager] { manager.reset(); });
        break;
    default:
        manager.reset();
    }
    // Nobody called stop() here, so the destructor alone has to remove the registration.
    cycle.check(bfsim_bt_registration_count() == 0, "authentication left registered after the manager went");
}

}  // namespace

Subject bluetoothPeerManagerSubject()
{
    // Makes the switch for one fault: on makes the named call fail with ERROR_GEN_FAILURE, off
    // passes 0 to end it.
    auto call = [](const char* name) {
        return [name](bool on) { bfsim_bt_fail_call(name, on ? ERROR_GEN_FAILURE : 0, 0, 0); };
    };
    return {
        "BluetoothPeerManager",
        managerCycle,
        {
            {"BluetoothFindFirstRadio", call("BluetoothFindFirstRadio"), ""},
            {"BluetoothGetRadioInfo", call("BluetoothGetRadioInfo"), ""},
            // Not the closes: a find handle whose close fails stays open, whatever the caller does.
            {"BluetoothRegisterForAuthenticationEx", call("BluetoothRegisterForAuthenticationEx"), ""},
            {"BluetoothFindFirstDevice", call("BluetoothFindFirstDevice"), ""},
            {"BluetoothFindNextDevice", call("BluetoothFindNextDevice"), ""},
            {"BluetoothIsDiscoverable", call("BluetoothIsDiscoverable"), ""},
        },
        {"another host thread"},
    };
}

}  // namespace soak
