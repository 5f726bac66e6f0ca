/*
 * Checks the simulated WLAN service and the socket switch of the networking library from both
 * sides: control calls set up interfaces, failures and notifications, the Windows calls are then
 * made as a client would make them, and return codes, settings and the recorded calls are
 * compared. The simulation's state is shared by the whole process, and the tests compare absolute
 * counts and whole call logs, so each one needs to begin with an empty simulation. Client handles
 * come from openClient(), and calls() turns the log into a list that can be compared in one step.
 * Notifications arrive on another thread and leave their traces in a Seen object that the test
 * owns.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

// The expected log entries splice this text in unchanged, so it has to be written just as the log
// writes a GUID, braces included.
const char kFirst[] = "{11111111-2222-3333-4444-555555555555}";
const char kSecond[] = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// Copies the log text by text. A text is cut at 255 characters to fit the buffer; the longest one
// expected here, "WlanSetInterface {GUID} 3 1", takes 17 + 38 + 4 = 59.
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

// Needs well-formed text: the parser's answer is not passed on, so a mistyped constant would only
// show in a later comparison.
GUID guidOf(const char* text)
{
    GUID g{};
    bfp::parseGuid(text, &g);
    return g;
}

// Uses EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand
// in a function that returns one. After a failed open the test therefore runs on with the null
// handle.
HANDLE openClient()
{
    DWORD negotiated = 0;
    HANDLE handle = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WlanOpenHandle(2, nullptr, &negotiated, &handle));
    EXPECT_EQ(2u, negotiated);
    return handle;
}

TEST(Wlan, InterfacesAreListedInOrderWithTheirStateAndSettingsChangeOnlyThroughKnownOpcodes)
{
    // The two escaped bytes are the UTF-8 form of one letter. The list below must show it as the
    // single wide character U+00E9, which proves that the description is converted and not widened
    // byte by byte.
    ASSERT_EQ(1, bfsim_wlan_add_interface(kFirst, "Adapter \xC3\xA9", wlan_interface_state_connected));
    ASSERT_EQ(1, bfsim_wlan_add_interface(kSecond, "Second", wlan_interface_state_disconnected));
    // Neither refused call may leave an entry behind, or the count of 2 checked below would be
    // wrong.
    EXPECT_EQ(0, bfsim_wlan_add_interface(kFirst, "again", 0));
    EXPECT_EQ(0, bfsim_wlan_add_interface("not a guid", "x", 0));
    // 9 lies outside the named states 0 to 7. The enum has int as its fixed type, so it can carry
    // such a value and the service must hand it on unchanged.
    ASSERT_EQ(1, bfsim_wlan_set_interface_state(kSecond, 9));

    HANDLE client = openClient();
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WlanEnumInterfaces(client, nullptr, &list));
    // Fatal, because the lines below index the entries; with a shorter list they would read past
    // its end.
    ASSERT_EQ(2u, list->dwNumberOfItems);
    EXPECT_EQ(guidOf(kFirst), list->InterfaceInfo[0].InterfaceGuid);
    EXPECT_EQ(std::wstring(L"Adapter \u00e9"), list->InterfaceInfo[0].strInterfaceDescription);
    EXPECT_EQ(wlan_interface_state_connected, list->InterfaceInfo[0].isState);
    EXPECT_EQ(9, static_cast<int>(list->InterfaceInfo[1].isState));
    EXPECT_EQ(1, bfsim_wlan_unfreed_list_count());
    WlanFreeMemory(list);
    EXPECT_EQ(0, bfsim_wlan_unfreed_list_count());

    const GUID first = guidOf(kFirst);
    const GUID unknown = guidOf("{00000000-0000-0000-0000-000000000001}");
    BOOL off = FALSE, on = TRUE;
    // Two accepted settings come first, then rows that each spoil one argument of an otherwise
    // known call. The order matters twice: the settings read afterwards are those of the first two
    // rows, and the call log expected at the end lists the rows in this order.
    const struct {
        const GUID* guid;
        int opcode;
        DWORD size;
        BOOL* data;
        DWORD expected;
    } rows[] = {
        {&first, wlan_intf_opcode_background_scan_enabled, sizeof(BOOL), &off, ERROR_SUCCESS},
        {&first, wlan_intf_opcode_media_streaming_mode, sizeof(BOOL), &on, ERROR_SUCCESS},
        {&first, wlan_intf_opcode_autoconf_enabled, sizeof(BOOL), &on, ERROR_NOT_SUPPORTED},
        {&first, wlan_intf_opcode_media_streaming_mode, 1, &on, ERROR_INVALID_PARAMETER},
        {&first, wlan_intf_opcode_media_streaming_mode, sizeof(BOOL), nullptr, ERROR_INVALID_PARAMETER},
        {nullptr, wlan_intf_opcode_media_streaming_mode, sizeof(BOOL), &on, ERROR_INVALID_PARAMETER},
        {&unknown, wlan_intf_opcode_media_streaming_mode, sizeof(BOOL), &on, ERROR_NOT_FOUND},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.expected, WlanSetInterface(client, r.guid, static_cast<WLAN_INTF_OPCODE>(r.opcode), r.size, r.data,
                                               nullptr))
            << r.opcode << " " << r.size;
    // -1 is neither setting, so an output left unwritten would be noticed. The second query starts
    // from the first one's 0 and 1 and expects 1 and 0, which also shows that the other interface
    // kept its defaults.
    int scans = -1, streaming = -1;
    ASSERT_EQ(1, bfsim_wlan_interface_settings(kFirst, &scans, &streaming));
    EXPECT_EQ(0, scans);
    EXPECT_EQ(1, streaming);
    ASSERT_EQ(1, bfsim_wlan_interface_settings(kSecond, &scans, &streaming));
    EXPECT_EQ(1, scans);
    EXPECT_EQ(0, streaming);

    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WlanCloseHandle(client, nullptr));
    // The handle is refused before a list is made. The variable still holds the freed list's
    // address, so nothing may read through it from here on.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), WlanEnumInterfaces(client, nullptr, &list));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), WlanCloseHandle(client, nullptr));
    EXPECT_EQ(0, bfsim_wlan_open_handle_count());

    // Control calls leave no entry, while refused service calls do, hence the two entries after
    // the first WlanCloseHandle. "3 -" appears twice: once for the size of 1 and once for the null
    // data, as neither gives a BOOL to record.
    const std::vector<std::string> expected = {
        "WlanOpenHandle 2",
        "WlanEnumInterfaces",
        "WlanFreeMemory",
        std::string("WlanSetInterface ") + kFirst + " 2 0",
        std::string("WlanSetInterface ") + kFirst + " 3 1",
        std::string("WlanSetInterface ") + kFirst + " 1 1",
        std::string("WlanSetInterface ") + kFirst + " 3 -",
        std::string("WlanSetInterface ") + kFirst + " 3 -",
        "WlanSetInterface (null) 3 1",
        "WlanSetInterface {00000000-0000-0000-0000-000000000001} 3 1",
        "WlanCloseHandle",
        "WlanEnumInterfaces",
        "WlanCloseHandle",
    };
    EXPECT_EQ(expected, calls());
}

TEST(Wlan, ChosenFailuresAnswerTheirErrorUntilCleared)
{
    bfsim_wlan_add_interface(kFirst, "One", 1);
    DWORD negotiated = 0;
    HANDLE handle = nullptr;
    // Version 3 is refused by the service's own check, before any failure has been chosen.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), WlanOpenHandle(3, nullptr, &negotiated, &handle));
    ASSERT_EQ(1, bfsim_wlan_fail("WlanOpenHandle", 0, 1062));
    EXPECT_EQ(1062u, WlanOpenHandle(2, nullptr, &negotiated, &handle));
    EXPECT_EQ(0, bfsim_wlan_open_handle_count());
    // Error 0 ends the failure; without this the next openClient() would get 1062 again.
    bfsim_wlan_fail("WlanOpenHandle", 0, 0);
    HANDLE client = openClient();

    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    ASSERT_EQ(1, bfsim_wlan_fail("WlanEnumInterfaces", 0, ERROR_ACCESS_DENIED));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), WlanEnumInterfaces(client, nullptr, &list));
    // A failed enumeration hands out no list, so there is nothing to free.
    EXPECT_EQ(0, bfsim_wlan_unfreed_list_count());

    // A failure of one setting leaves the other alone.
    ASSERT_EQ(1, bfsim_wlan_fail("WlanSetInterface", wlan_intf_opcode_background_scan_enabled, ERROR_GEN_FAILURE));
    const GUID g = guidOf(kFirst);
    BOOL off = FALSE, on = TRUE;
    EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE),
              WlanSetInterface(client, &g, wlan_intf_opcode_background_scan_enabled, sizeof off, &off, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              WlanSetInterface(client, &g, wlan_intf_opcode_media_streaming_mode, sizeof on, &on, nullptr));
    int scans = -1, streaming = -1;
    bfsim_wlan_interface_settings(kFirst, &scans, &streaming);
    // Background scans start as on, and the failed call asked for off: still 1 means that a
    // failing call stores nothing. Streaming starts as off, so its 1 comes from the call that
    // succeeded.
    EXPECT_EQ(1, scans);
    EXPECT_EQ(1, streaming);
    // Only three functions can be made to fail, and WlanFreeMemory, which returns nothing, is not
    // among them.
    EXPECT_EQ(0, bfsim_wlan_fail("WlanFreeMemory", 0, 5));
    WlanCloseHandle(client, nullptr);
}

// What the callback saw. It is filled on the simulation's thread and read by the test without a
// lock, which works because bfsim_wlan_notify returns only after delivery. Its address is the
// callback context, so the registration must end before the object goes out of scope.
struct Seen {
    std::vector<std::pair<DWORD, DWORD>> notifications;
    HANDLE client = nullptr;
    DWORD closeFromCallback = ERROR_SUCCESS;
    std::thread::id thread;
};

void WINAPI onNotification(PWLAN_NOTIFICATION_DATA data, PVOID context)
{
    auto* seen = static_cast<Seen*>(context);
    seen->notifications.emplace_back(data->NotificationSource, data->NotificationCode);
    seen->thread = std::this_thread::get_id();
    // A set client asks the callback to close its own handle. The result starts as ERROR_SUCCESS,
    // so a callback that never tried would fail the check for ERROR_INVALID_STATE.
    if (seen->client) seen->closeFromCallback = WlanCloseHandle(seen->client, nullptr);
}

TEST(Wlan, NotificationsReachTheRegisteredSourcesOnAnotherThreadUntilUnregistered)
{
    HANDLE client = openClient();
    Seen seen;
    // Any value but 0 will do: it shows that the call really writes the previous sources.
    DWORD previous = 7;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_ACM, TRUE, &onNotification, &seen, nullptr,
                                       &previous));
    EXPECT_EQ(0u, previous);
    EXPECT_EQ(1, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_scan_complete, kFirst));
    EXPECT_EQ(0, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_scan_complete, kFirst))
        << "a duplicate is dropped";
    EXPECT_EQ(0, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_MSM, 4, kFirst)) << "source not registered";
    // 40 is no named ACM code and the GUID is null, yet it is delivered: registrations filter by
    // source, not by code.
    EXPECT_EQ(1, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_ACM, 40, nullptr));

    // Replaces the first registration on the same handle, so each notification below still runs
    // one callback, not two. With FALSE for bIgnoreDuplicate, the two equal ones both arrive.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_ALL, FALSE, &onNotification, &seen, nullptr,
                                       &previous));
    EXPECT_EQ(WLAN_NOTIFICATION_SOURCE_ACM, previous);
    EXPECT_EQ(1, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_MSM, 4, kFirst));
    EXPECT_EQ(1, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_MSM, 4, kFirst));
    // Six notifications were raised and four delivered: the repeated scan-complete and the first
    // MSM one are missing. The extra parentheses keep the macro from splitting the list at its
    // commas.
    EXPECT_EQ((std::vector<std::pair<DWORD, DWORD>>{{8, 7}, {8, 40}, {0x10, 4}, {0x10, 4}}), seen.notifications);
    EXPECT_NE(std::this_thread::get_id(), seen.thread);

    // Source 0 needs no callback; the same null callback with a real source is refused below.
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_ACM, 1, kFirst));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_ACM, TRUE, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WlanCloseHandle(client, nullptr));
}

TEST(Wlan, CloseWaitsForARunningCallbackAndRefusesToRunInsideOne)
{
    HANDLE client = openClient();
    Seen seen;
    seen.client = client;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_ALL, TRUE, &onNotification, &seen, nullptr,
                                       nullptr));
    // That this returns at all shows that closing inside the callback does not deadlock; the
    // refused close leaves the handle open, as the count below confirms.
    EXPECT_EQ(1, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_ACM, 1, kFirst));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_STATE), seen.closeFromCallback);
    EXPECT_EQ(1, bfsim_wlan_open_handle_count());

    seen.client = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WlanCloseHandle(client, nullptr));
    EXPECT_EQ(0, bfsim_wlan_notify(WLAN_NOTIFICATION_SOURCE_ACM, 2, kFirst));
    EXPECT_EQ(0, bfsim_wlan_open_handle_count());
}

TEST(Wlan, NetworkingLibraryIsPresentWithItsSwitchAbsentOrWithout)
{
    using Switch = PFN_SET_SOCKET_MEDIA_STREAMING_MODE;
    HMODULE library = LoadLibraryW(L"C:\\Windows\\System32\\Windows.Networking.dll");
    ASSERT_NE(nullptr, library);
    auto setMode = reinterpret_cast<Switch>(reinterpret_cast<void (*)()>(GetProcAddress(library, "SetSocketMediaStreamingMode")));
    ASSERT_NE(nullptr, setMode);
    EXPECT_EQ(S_OK, setMode(TRUE));
    EXPECT_EQ(S_OK, setMode(FALSE));
    EXPECT_TRUE(FreeLibrary(library));
    // Loading the library and looking up the function leave no entries; only the switch and
    // FreeLibrary are logged.
    EXPECT_EQ((std::vector<std::string>{"SetSocketMediaStreamingMode 1", "SetSocketMediaStreamingMode 0",
                                        "FreeLibrary Windows.Networking.dll"}),
              calls());
    // Counted under a lower-case name although the library was loaded in mixed case and with a
    // path.
    EXPECT_EQ(1, bfsim_module_free_count("windows.networking.dll"));

    bfsim_wlan_set_networking_library(1);
    library = LoadLibraryW(L"C:\\Windows\\System32\\Windows.Networking.dll");
    ASSERT_NE(nullptr, library);
    // Clears the error first, so the one read below can only come from the lookup.
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(library, "SetSocketMediaStreamingMode"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

    bfsim_wlan_set_networking_library(0);
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryW(L"C:\\Windows\\System32\\Windows.Networking.dll"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());

    bfsim_reset_all();
    EXPECT_NE(nullptr, LoadLibraryW(L"Windows.Networking.dll")) << "the reset puts the library back";
}

}  // namespace
