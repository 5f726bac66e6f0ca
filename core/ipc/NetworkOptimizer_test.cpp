/*
 * Drives NetworkOptimizer against a simulated WLAN layer that records each system call as a line
 * of text, and compares the whole recorded list with an expected one, so order and repeat counts
 * are checked as well as presence. The expected lists are put together from small blocks: open,
 * enumerate, apply per interface, free, release. The calls are made on the optimizer's worker
 * thread, so a test either waits for a known number of calls or destroys the optimizer, which
 * finishes the posted work, before it reads the list or the log. Failures are set in the
 * simulation before the worker reaches the call concerned.
 */
#include "core/ipc/NetworkOptimizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/LogCapture.h"
#include "platform/control.h"

using namespace brackenfold;

namespace {

const char kFirst[] = "{11111111-2222-3333-4444-555555555555}";
const char kSecond[] = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
// Prefix of the optimizer's own log lines; logged() adds the method name and "() " to it.
const char kName[] = "brackenfold::NetworkOptimizer::";

// Builds the line the simulation records for one WlanSetInterface call. For example, set(kFirst,
// 2, 0) gives "WlanSetInterface {11111111-2222-3333-4444-555555555555} 2 0".
std::string set(const char* guid, int opcode, int value)
{
    return std::string("WlanSetInterface ") + guid + " " + std::to_string(opcode) + " " + std::to_string(value);
}

// What one change of state applies to an interface while the socket switch is there.
std::vector<std::string> applied(const char* guid, bool withSwitch = true)
{
    std::vector<std::string> calls;
    // The socket switch is expected once per interface, not once per start: two interfaces applied
    // in one query give two of these lines.
    if (withSwitch) calls.push_back("SetSocketMediaStreamingMode 1");
    // Opcode 2 with value 0 turns background scans off and opcode 3 with value 1 turns media
    // streaming on. The two are expected in this order for each interface.
    calls.push_back(set(guid, 2, 0));
    calls.push_back(set(guid, 3, 1));
    return calls;
}

// Joins blocks in the order given and keeps repeats, so a block such as kEnum can appear once for
// each query.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Notifications are registered straight after the handle is opened and before the first
// enumeration.
const std::vector<std::string> kOpen = {"WlanOpenHandle 2", "WlanRegisterNotification 0xffff 1"};
const std::vector<std::string> kEnum = {"WlanEnumInterfaces"};
const std::vector<std::string> kFree = {"WlanFreeMemory"};
// The order matters: the socket mode is switched off while the library that provides the switch is
// still loaded, and the notifications are unregistered before their handle is closed.
const std::vector<std::string> kRelease = {"SetSocketMediaStreamingMode 0", "FreeLibrary Windows.Networking.dll",
                                           "WlanRegisterNotification 0 1", "WlanCloseHandle"};

class NetworkOptimizerTest : public ::testing::Test {
protected:
    brackenfold::testing::LogCapture log;
    KVStore config;

    // Copies the recorded calls in the order they were made. The worker may still be adding to
    // them, so an exact comparison needs the optimizer stopped and its work finished, or
    // destroyed.
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (int i = 0; i < bfsim_wlan_call_count(); ++i) {
            // The longest line expected here, a WlanSetInterface call with a 38-character GUID and
            // two one-digit numbers, takes 59 characters.
            char text[256];
            bfsim_wlan_call(i, text, sizeof text);
            out.push_back(text);
        }
        return out;
    }
    // The worker makes the calls: wait until it has made this many.
    static void waitForCalls(size_t count) { ASSERT_EQ(1, bfsim_wlan_wait_for_calls(static_cast<int>(count), 10000)); }

    // Looks for a line from one optimizer method: logged("start", "x") searches for
    // "brackenfold::NetworkOptimizer::start() x".
    static bool logged(const std::string& operation, const std::string& text)
    {
        return brackenfold::testing::LogCapture::has(kName + operation + "() " + text);
    }
    // The notification names kFirst in every test, also where two interfaces exist; the query it
    // causes still covers both.
    static void notify(uint32_t source, uint32_t code) { bfsim_wlan_notify(source, code, kFirst); }
};

TEST_F(NetworkOptimizerTest, StartAppliesTheSettingsToEveryInterfaceAndDestroyingUndoesTheSocketModeInOrder)
{
    // The description holds a multi-byte UTF-8 character, which has to reach the log unchanged
    // further down.
    ASSERT_EQ(1, bfsim_wlan_add_interface(kFirst, "Adapter \xE2\x84\xA2 one", wlan_interface_state_connected));
    ASSERT_EQ(1, bfsim_wlan_add_interface(kSecond, "Adapter two", wlan_interface_state_disconnected));
    auto optimizer = std::make_unique<NetworkOptimizer>(config);
    optimizer->start();
    // Ten calls: two to open, one to enumerate, three for each of the two interfaces and one to
    // free the list.
    const auto started = concat({kOpen, kEnum, applied(kFirst), applied(kSecond), kFree});
    waitForCalls(started.size());

    // Two interfaces in different states differ from the one last state at every query.
    notify(WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_scan_complete);
    // A second query adds eight calls, which makes 18; the release on destruction brings the list
    // to 22.
    const auto queried = concat({started, kEnum, applied(kFirst), applied(kSecond), kFree});
    waitForCalls(queried.size());
    // Destroying the optimizer ends the worker, so the call list and the log are complete from
    // here on.
    optimizer.reset();

    EXPECT_EQ(concat({queried, kRelease}), calls());
    // WLAN calls, the socket switch and the library release all have to come from the one worker
    // thread.
    for (int i = 0; i < bfsim_wlan_call_count(); ++i) {
        char thread[64];
        bfsim_wlan_call_thread(i, thread, sizeof thread);
        EXPECT_EQ(std::string("NetworkOptimizer"), thread) << "call " << i;
    }
    // The library is loaded once although the switch was turned on four times, and by its full
    // system path, so the usual DLL search order plays no part.
    ASSERT_EQ(1, bfsim_module_load_count());
    char path[256];
    bfsim_module_loaded_path(0, path, sizeof path);
    EXPECT_EQ(std::string("C:\\Windows\\System32\\Windows.Networking.dll"), path);
    EXPECT_EQ(1, bfsim_module_free_count("Windows.Networking.dll"));
    EXPECT_EQ(0, bfsim_wlan_open_handle_count());
    EXPECT_EQ(0, bfsim_wlan_unfreed_list_count());
    // Both start at -1, a value no setting has, so a lookup that fills in nothing fails the checks
    // below.
    int scans = -1, streaming = -1;
    bfsim_wlan_interface_settings(kSecond, &scans, &streaming);
    EXPECT_EQ(0, scans) << "the adapters keep their settings after stop";
    EXPECT_EQ(1, streaming);

    EXPECT_TRUE(logged("queryWlanStatus", "Num Entries: 2"));
    EXPECT_TRUE(logged("queryWlanStatus", "Interface Index[1]:\t 1"));
    EXPECT_TRUE(logged("queryWlanStatus", std::string("InterfaceGUID[1]: ") + kSecond));
    EXPECT_TRUE(logged("queryWlanStatus", "Interface Description[0]: Adapter \xE2\x84\xA2 one"));
    EXPECT_TRUE(logged("queryWlanStatus", "Interface State[0]:\t Connected"));
    EXPECT_TRUE(logged("queryWlanStatus", "Interface State[1]:\t Not connected"));
    EXPECT_TRUE(logged("queryWlanStatus", "Interface state has changed, resetting wlan configuration"));
    EXPECT_TRUE(brackenfold::testing::LogCapture::has("Leaving function brackenfold::NetworkOptimizer::~NetworkOptimizer"));
}

TEST_F(NetworkOptimizerTest, OnlyAChangedStateReappliesAndEveryNotificationIsLogged)
{
    bfsim_wlan_add_interface(kFirst, "One", wlan_interface_state_connected);
    auto optimizer = std::make_unique<NetworkOptimizer>(config);
    optimizer->start();
    // Seven calls after the start. The scan query below adds two, each of the four changed states
    // adds five, and the release adds four, 33 in total.
    auto expected = concat({kOpen, kEnum, applied(kFirst), kFree});
    waitForCalls(expected.size());

    // A scan completing changes no state: the query only logs.
    notify(WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_scan_complete);
    expected = concat({expected, kEnum, kFree});
    waitForCalls(expected.size());

    // The order of the rows matters: each state differs from the one before it, starting from
    // connected, so each row must apply the settings again. The rows also cover the log texts: a
    // named ACM code (21 is 0x15), an ACM code without a name (40 is 0x28), another source, and a
    // state without a name.
    const struct {
        int state;
        uint32_t source;
        uint32_t code;
        const char* stateLine;
        const char* callbackLine;
    } changes[] = {
        {wlan_interface_state_disconnected, WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_disconnected,
         "Interface State[0]:\t Not connected", "0x8: wlan_notification_acm_disconnected (0x15)\n"},
        {wlan_interface_state_connected, WLAN_NOTIFICATION_SOURCE_ACM, 40, "Interface State[0]:\t Connected",
         "0x8: unknown wlan_notification_acm_* (0x28)\n"},
        {9, WLAN_NOTIFICATION_SOURCE_MSM, 4, "Interface State[0]:\t Unknown state: 9", "0x10: 'Unknown' (0x4)\n"},
        {wlan_interface_state_not_ready, WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_start,
         "Interface State[0]:\t Not ready", "0x8: wlan_notification_acm_start (0)\n"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.stateLine);
        // Cleared for each row so that a line from an earlier row cannot satisfy this row's
        // checks.
        log.clear();
        // The state has to change before the notification is sent, because the query it triggers
        // reads the state from the simulation.
        bfsim_wlan_set_interface_state(kFirst, c.state);
        notify(c.source, c.code);
        expected = concat({expected, kEnum, applied(kFirst), kFree});
        waitForCalls(expected.size());
        EXPECT_TRUE(logged("callback", c.callbackLine));
        EXPECT_TRUE(logged("queryWlanStatus", c.stateLine));
    }
    optimizer.reset();
    EXPECT_EQ(concat({expected, kRelease}), calls());
}

TEST_F(NetworkOptimizerTest, StartAndStopInEveryOrderOpenAtMostOneHandle)
{
    bfsim_wlan_add_interface(kFirst, "One", wlan_interface_state_connected);
    // The lambdas capture nothing, so they convert to plain function pointers. Each row's list
    // includes what the destructor does at the end of the scope: "start twice" ends with one
    // release although its lambda never stops.
    const struct {
        const char* what;
        void (*run)(NetworkOptimizer&);
        std::vector<std::string> expected;
    } rows[] = {
        {"stop before start", [](NetworkOptimizer& o) { o.stop(); }, {}},
        {"start twice",
         [](NetworkOptimizer& o) {
             o.start();
             o.start();
         },
         concat({kOpen, kEnum, applied(kFirst), kFree, kRelease})},
        {"start, stop, start",
         [](NetworkOptimizer& o) {
             o.start();
             o.stop();
             o.stop();
             o.start();
         },
         concat({kOpen, kEnum, applied(kFirst), kFree, kRelease, kOpen, kEnum, applied(kFirst), kFree, kRelease})},
        {"failed open, then start again",
         [](NetworkOptimizer& o) {
             // The failed open is recorded as well, but nothing is registered or closed for it.
             bfsim_wlan_fail("WlanOpenHandle", 0, 1062);
             o.start();
             o.stop();
             // start() leaves the open to the worker, so the failure must stay set until that call
             // has been made. Clearing it earlier could let the first open succeed.
             bfsim_wlan_wait_for_calls(1, 10000);
             bfsim_wlan_fail("WlanOpenHandle", 0, 0);
             o.start();
         },
         concat({{"WlanOpenHandle 2"}, kOpen, kEnum, applied(kFirst), kFree, kRelease})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bfsim_wlan_clear_calls();
        log.clear();
        {
            NetworkOptimizer optimizer(config);
            row.run(optimizer);
        }
        EXPECT_EQ(row.expected, calls());
        EXPECT_EQ(0, bfsim_wlan_open_handle_count());
    }
    // Each row clears the log when it begins, so this reads the lines of the last row. The failed
    // open has to stay last in the table.
    EXPECT_TRUE(logged("start", "failed to open Wlan handle"));
}

TEST_F(NetworkOptimizerTest, ANotificationAfterStopQueriesNothing)
{
    bfsim_wlan_add_interface(kFirst, "One", wlan_interface_state_connected);
    auto optimizer = std::make_unique<NetworkOptimizer>(config);
    optimizer->start();
    optimizer->stop();
    const auto expected = concat({kOpen, kEnum, applied(kFirst), kFree, kRelease});
    waitForCalls(expected.size());
    // Nothing is registered after the stop, so the simulation reports 0 for this notification.
    EXPECT_EQ(0, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_disconnected, kFirst));

    // One that was already on its way when the stop ran.
    bfsim_wlan_set_interface_state(kFirst, wlan_interface_state_disconnected);
    WLAN_NOTIFICATION_DATA data{};
    data.NotificationSource = WLAN_NOTIFICATION_SOURCE_ACM;
    data.NotificationCode = wlan_notification_acm_disconnected;
    // Calls the callback directly, with the optimizer as its context, so the optimizer must still
    // exist here. The state was changed first: a query made by mistake would add calls to the
    // list.
    NetworkOptimizer::callback(&data, optimizer.get());
    optimizer.reset();  // runs what was posted before it returns
    EXPECT_TRUE(logged("callback", "0x8: wlan_notification_acm_disconnected (0x15)\n"));
    EXPECT_EQ(expected, calls());
}

TEST_F(NetworkOptimizerTest, WithoutTheSocketSwitchTheWlanSettingsStillApply)
{
    bfsim_wlan_add_interface(kFirst, "One", wlan_interface_state_connected);
    // FreeLibrary is expected only where the library was loaded, even if the function was not
    // found in it. Without a library one load is still tried; without the system folder there is
    // no path to load from, so none is.
    const struct {
        const char* what;
        int presence;
        uint32_t systemDirectoryError;
        int loads;
        std::vector<std::string> expected;
    } rows[] = {
        {"library without the function", 1, 0, 1,
         concat({kOpen, kEnum, applied(kFirst, false), kFree,
                 {"FreeLibrary Windows.Networking.dll", "WlanRegisterNotification 0 1", "WlanCloseHandle"}})},
        {"no library", 0, 0, 1,
         concat({kOpen, kEnum, applied(kFirst, false), kFree, {"WlanRegisterNotification 0 1", "WlanCloseHandle"}})},
        {"no system folder", 2, ERROR_ACCESS_DENIED, 0,
         concat({kOpen, kEnum, applied(kFirst, false), kFree, {"WlanRegisterNotification 0 1", "WlanCloseHandle"}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bfsim_wlan_clear_calls();
        // Sets the load count back before each row, since the rows expect 1, 1 and 0 rather than a
        // running total.
        bfsim_module_reset();
        bfsim_wlan_set_networking_library(row.presence);
        bfsim_module_fail_system_directory(row.systemDirectoryError);
        {
            NetworkOptimizer optimizer(config);
            optimizer.start();
        }
        EXPECT_EQ(row.expected, calls());
        EXPECT_EQ(row.loads, bfsim_module_load_count());
    }
}

TEST_F(NetworkOptimizerTest, FailuresAreLoggedAndTheRemainingWorkIsStillTried)
{
    bfsim_wlan_add_interface(kFirst, "One", wlan_interface_state_connected);
    bfsim_wlan_add_interface(kSecond, "Two", wlan_interface_state_disconnected);
    // Only the background scan opcode fails, with error 31. The list below still holds both
    // settings for both interfaces, so a failed call does not end the work on its interface or on
    // the next one.
    bfsim_wlan_fail("WlanSetInterface", wlan_intf_opcode_background_scan_enabled, ERROR_GEN_FAILURE);
    bfsim_com_fail_string_from_guid(1);
    {
        NetworkOptimizer optimizer(config);
        optimizer.start();
    }
    EXPECT_EQ(concat({kOpen, kEnum, applied(kFirst), applied(kSecond), kFree, kRelease}), calls());
    EXPECT_TRUE(logged("queryWlanStatus", "failed to disable background scans 31"));
    EXPECT_FALSE(logged("queryWlanStatus", "failed to enable media streaming mode"));
    EXPECT_TRUE(logged("queryWlanStatus", "StringFromGUID2 failed"));
    EXPECT_TRUE(logged("queryWlanStatus", "Interface Description[1]: Two"));

    // Starts the second half with no interfaces, failures or recorded calls left from the first.
    bfsim_reset_all();
    bfsim_wlan_add_interface(kFirst, "One", wlan_interface_state_connected);
    bfsim_wlan_fail("WlanSetInterface", wlan_intf_opcode_media_streaming_mode, ERROR_ACCESS_DENIED);
    bfsim_wlan_fail("WlanEnumInterfaces", 0, ERROR_ACCESS_DENIED);
    {
        NetworkOptimizer optimizer(config);
        optimizer.start();
        // Waits for the failing enumeration, the third call, before the failure is cleared below.
        // No free is expected for it, as it returned no list.
        waitForCalls(kOpen.size() + kEnum.size());
        // Nothing applied until the next notification.
        bfsim_wlan_fail("WlanEnumInterfaces", 0, 0);
        // A completed scan normally applies nothing, but no state has been stored yet, so this
        // query applies the settings. That makes eight calls: two to open, two enumerations, three
        // settings and one free.
        notify(WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_scan_complete);
        waitForCalls(kOpen.size() + 2 * kEnum.size() + 3 + kFree.size());
    }
    EXPECT_EQ(concat({kOpen, kEnum, kEnum, applied(kFirst), kFree, kRelease}), calls());
    // The worker logs a failure after the call returns: read it once the worker has ended.
    EXPECT_TRUE(logged("queryWlanStatus", "WlanEnumInterfaces failed with error: 5"));
    EXPECT_TRUE(logged("queryWlanStatus", "failed to enable media streaming mode 5"));
    EXPECT_EQ(0, bfsim_wlan_unfreed_list_count());
}

}  // namespace
