// The WLAN optimizer: started, notified, stopped and destroyed; the load is the
// WLAN service raising notifications from eight threads, also while the
// optimizer stops and goes.
#include <memory>
#include <string>
#include <vector>

#include "core/common/KVStore.h"
#include "core/ipc/NetworkOptimizer.h"
#include "platform/control.h"
#include "platform/windows.h"
#include "tests/soak/Soak.h"

namespace soak {
namespace {

using brackenfold::NetworkOptimizer;

// The first interface is added as connected and the second as disconnected; the fault path looks
// for a setting on kSecond, so an interface without a connection must get it too.
const char kFirst[] = "{11111111-2222-3333-4444-555555555555}";
const char kSecond[] = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// Copies the simulation's call record as text. The count is read again on each pass, so calls
// recorded during the copy are picked up as well.
std::vector<std::string> calls()
{
    std::vector<std::string> out;
    for (int i = 0; i < bfsim_wlan_call_count(); ++i) {
        char text[256];
        bfsim_wlan_call(i, text, sizeof text);
        out.push_back(text);
    }
    return out;
}

// Compares the whole text, arguments included: a bare "WlanOpenHandle" would not match a recorded
// "WlanOpenHandle 2".
int countOf(const std::vector<std::string>& all, const std::string& call)
{
    int n = 0;
    for (const auto& c : all) n += c == call;
    return n;
}

// Waits until the call has been made `times` times.
bool waitForCall(const std::string& call, int times)
{
    // Gives up after 10000 rounds and returns false, so a call that never comes becomes a failed
    // check. Each round asks for one call more than are recorded now, then counts again in a fresh
    // copy.
    for (int waited = 0; waited < 10000; waited += 1) {
        if (countOf(calls(), call) >= times) return true;
        bfsim_wlan_wait_for_calls(bfsim_wlan_call_count() + 1, 1);
    }
    return false;
}

// Every handle opened was closed, every list freed, the notifications ended.
void checkBalanced(Cycle& cycle)
{
    const auto all = calls();
    cycle.check(bfsim_wlan_open_handle_count() == 0, "WLAN handles left open");
    cycle.check(bfsim_wlan_unfreed_list_count() == 0, "interface lists not freed");
    const int closes = countOf(all, "WlanCloseHandle");
    // In the WLAN API, registering with source 0 ends a handle's notifications, so the number of
    // such calls must equal the number of closes. Both callers drop the optimizer first; a handle
    // it still held would fail the check above.
    const int unregisters = countOf(all, "WlanRegisterNotification 0 1");
    cycle.check(closes == unregisters, "closes " + std::to_string(closes) + " but notification ends " +
                                           std::to_string(unregisters));
}

void cycleOnce(Cycle& cycle)
{
    bfsim_wlan_add_interface(kFirst, "One", wlan_interface_state_connected);
    bfsim_wlan_add_interface(kSecond, "Two", wlan_interface_state_disconnected);
    brackenfold::KVStore config;
    auto optimizer = std::make_shared<NetworkOptimizer>(config);

    if (cycle.fault) {
        // The failed start, reported once; then the same optimizer starts cleanly.
        cycle.fault->set(true);
        optimizer->start();
        optimizer->stop();
        // With no handle opened there is no close to wait for, so this fault is awaited through
        // its log line; after the other faults the handle's close is the sign that the start was
        // undone.
        const bool openFails = cycle.fault->name == "WlanOpenHandle";
        if (openFails) {
            for (int i = 0; i < 10000 && loggedCount(cycle.fault->reported) == 0; ++i)
                bfsim_wlan_wait_for_calls(1000, 1);
        } else {
            cycle.check(waitForCall("WlanCloseHandle", 1), "the failed start was never released");
        }
        if (!cycle.fault->reported.empty()) cycle.checkReportedOnce(cycle.fault->reported);
        cycle.fault->set(false);
        // Read before the second start: if the failed one had already freed a list, the wait below
        // is for the second WlanFreeMemory, not the old one.
        const int queried = countOf(calls(), "WlanFreeMemory");
        optimizer->start();
        cycle.check(waitForCall("WlanFreeMemory", queried + 1), "no start after the fault ended");
        const auto all = calls();
        cycle.check(countOf(all, "WlanSetInterface " + std::string(kSecond) + " 3 1") >= 1,
                    "the settings were not applied after the fault ended");
        // Let go without a stop(), so the destructor has to release what the second start opened.
        optimizer.reset();
        checkBalanced(cycle);
        return;
    }

    // Notifications from eight threads all through the cycle, also during the destruction.
    Load load(
        [](int thread, int) {
            // Parity picks the event and divisibility by three the interface: thread 3 reports a
            // finished scan on kSecond, thread 4 a disconnection on kFirst. The eight threads
            // cover both events on both interfaces.
            bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_ACM,
                              thread % 2 ? wlan_notification_acm_scan_complete : wlan_notification_acm_disconnected,
                              thread % 3 ? kFirst : kSecond);
        },
        cycle.load);
    optimizer->start();
    cycle.check(waitForCall("WlanFreeMemory", 1), "the start made no query");
    optimizer->stop();
    optimizer->start();
    // Dropping the optimizer before this open was seen could leave just one open on record, and
    // the counts at the end expect exactly two.
    cycle.check(waitForCall("WlanOpenHandle 2", 2), "the second start opened nothing");
    switch (cycle.lastHolder) {
    case 0:  // another thread of the host
        onOtherThread([&optimizer] { optimizer.reset(); });
        break;
    default:
        optimizer.reset();
    }
    load.stop();
    checkBalanced(cycle);
    const auto all = calls();
    // These exact counts need a call record that was empty when the cycle began; nothing in this
    // function clears it.
    cycle.check(countOf(all, "WlanOpenHandle 2") == 2, "two starts but " +
                                                          std::to_string(countOf(all, "WlanOpenHandle 2")) + " opens");
    cycle.check(countOf(all, "WlanCloseHandle") == 2, "two opens but " +
                                                         std::to_string(countOf(all, "WlanCloseHandle")) + " closes");
}

}  // namespace

Subject networkOptimizerSubject()
{
    // Prefix of the two log lines checked below. The 5 in the enumeration's text is
    // ERROR_ACCESS_DENIED, so that code and the text change together. The name "WlanOpenHandle" is
    // also compared in cycleOnce and must stay the same there.
    const std::string name = "brackenfold::NetworkOptimizer::";
    return {
        "NetworkOptimizer",
        cycleOnce,
        {
            {"WlanOpenHandle", [](bool on) { bfsim_wlan_fail("WlanOpenHandle", 0, on ? ERROR_DEVICE_NOT_AVAILABLE : 0); },
             name + "start() failed to open Wlan handle"},
            {"no system folder", [](bool on) { bfsim_module_fail_system_directory(on ? ERROR_ACCESS_DENIED : 0); }, ""},
            {"no networking library", [](bool on) { bfsim_wlan_set_networking_library(on ? 0 : 2); }, ""},
            {"library without the switch", [](bool on) { bfsim_wlan_set_networking_library(on ? 1 : 2); }, ""},
            {"WlanEnumInterfaces",
             [](bool on) { bfsim_wlan_fail("WlanEnumInterfaces", 0, on ? ERROR_ACCESS_DENIED : 0); },
             name + "queryWlanStatus() WlanEnumInterfaces failed with error: 5"},
            {"StringFromGUID2", [](bool on) { bfsim_com_fail_string_from_guid(on ? 1 : 0); }, ""},
            {"background scan setting",
             [](bool on) { bfsim_wlan_fail("WlanSetInterface", 2, on ? ERROR_GEN_FAILURE : 0); }, ""},
            {"media streaming setting",
             [](bool on) { bfsim_wlan_fail("WlanSetInterface", 3, on ? ERROR_GEN_FAILURE : 0); }, ""},
        },
        {"another host thread"},
    };
}

}  // namespace soak
