/*
 * Exercises the simulated HID driver and USB radio from both ends: the control API sets up
 * interfaces, answers and failures, and ordinary Windows calls then show what a client would see.
 * The helpers below turn opening, control calls, connects and writes into values that can be
 * compared, and the recorded calls and reports are read back to check the order and bytes that
 * arrived. The simulator's state is shared by the whole process, so an interface must be installed
 * before it is opened, and a handle needs a successful connect before its writes are accepted. The
 * last tests cover handles without control codes, local memory and the computer name.
 */
#include "platform/hiddriver_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock_control.h"
#include "platform/control.h"
#include "platform/registry_control.h"
#include "platform/windows.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The control API takes UTF-8 and CreateFileW takes wide text, so the same path is spelled twice.
// The two must stay equal character for character apart from case, or the opens below find no
// interface.
const char* const kPath = "\\\\?\\BTHENUM#{00001124-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002#1#{x}";
const std::wstring kWidePath = L"\\\\?\\BTHENUM#{00001124-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002#1#{x}";

// Each call yields a separate handle, which the caller closes. On failure it returns
// INVALID_HANDLE_VALUE and leaves the reason in GetLastError.
HANDLE openPath(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// A control call with a 4-byte output preset to 0xEEEEEEEE: success, output and byte count.
struct Answer {
    // The error is 0 on success, so a stale last error never gets into a comparison.
    BOOL ok;
    DWORD error;
    uint32_t value;
    DWORD returned;
};
Answer ask(HANDLE h, DWORD code, DWORD outputSize = 4)
{
    // The presets make untouched output visible. A 2-byte answer of 0xFFFD changes only the low
    // half and reads 0xEEEEFFFD on a little-endian machine, and a byte count still at 99 would
    // mean the call never set it.
    Answer a{FALSE, 0, 0xEEEEEEEE, 99};
    a.ok = DeviceIoControl(h, code, nullptr, 0, &a.value, outputSize, &a.returned, nullptr);
    a.error = a.ok ? 0 : GetLastError();
    return a;
}

// Sends the connect code for a fixed address and the given PSM. On success the channel belongs to
// this handle, so carrying two PSMs at once takes two handles.
BOOL connect(HANDLE h, uint16_t psm)
{
    // The address 12:34:56:78:9A:BC goes in from its last byte. PSM and channel kind follow, low
    // byte first: 0x11 gives 11 00 01 00 and 0x13 gives 13 00 02 00.
    uint8_t in[10] = {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, static_cast<uint8_t>(psm), static_cast<uint8_t>(psm >> 8),
                      static_cast<uint8_t>(psm == 0x13 ? 2 : 1), 0};
    DWORD returned = 0;
    return DeviceIoControl(h, 0x220000, in, sizeof in, nullptr, 0, &returned, nullptr);
}

// Returns 0 on success and the Windows error otherwise, so a test can check outcome and reason in
// one comparison.
DWORD write(HANDLE h, const Bytes& report)
{
    DWORD written = 0;
    return WriteFile(h, report.data(), static_cast<DWORD>(report.size()), &written, nullptr) ? 0 : GetLastError();
}

// Reads in two passes: the first passes no buffer and learns only the length, the second fills a
// vector of exactly that size. A report that does not exist comes back as an empty vector.
Bytes report(uint16_t psm, size_t index)
{
    size_t length = 0;
    if (!bfsim_hiddriver_read_report(psm, index, nullptr, 0, &length)) return {};
    Bytes out(length);
    bfsim_hiddriver_read_report(psm, index, out.data(), out.size(), nullptr);
    return out;
}

TEST(HidDriver, InterfacesOpenWhilePresentAtTheirPathInAnyCase)
{
    // Registered but not present: the path is known, yet opening it fails until the interface is
    // made present.
    ASSERT_TRUE(bfsim_hiddriver_install_interface(kPath, 0));
    EXPECT_FALSE(bfsim_hiddriver_install_interface(kPath, 1));  // installed already
    EXPECT_EQ(openPath(kWidePath), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    bfsim_hiddriver_set_interface_present(kPath, 1);
    // Upper-casing the whole path, hex digits and class id included, shows that the lookup ignores
    // case; the added "x" below shows that it still compares the full length.
    std::wstring upper = kWidePath;
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    HANDLE h = openPath(upper);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(openPath(kWidePath + L"x"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 1);

    // A skip of 0 makes the very next open fail. The handle opened earlier is unaffected and still
    // has to be closed.
    ASSERT_TRUE(bfsim_hiddriver_fail("Driver:CreateFileW", ERROR_ACCESS_DENIED, 0));
    EXPECT_EQ(openPath(kWidePath), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(bfsim_hiddriver_fail("Driver:ReadFile", ERROR_ACCESS_DENIED, 0));

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
    EXPECT_TRUE(bfsim_hiddriver_remove_interface(kPath));
    EXPECT_EQ(openPath(kWidePath), INVALID_HANDLE_VALUE);
}

TEST(HidDriver, ControlCodesAnswerWhatWasSet)
{
    bfsim_hiddriver_install_interface(kPath, 1);
    HANDLE h = openPath(kWidePath);
    bfsim_hiddriver_set_version(0xFFFD);
    bfsim_hiddriver_set_device_type(1);
    // Each row gives the output size offered and the full answer expected. Failed rows keep the
    // 0xEEEEEEEE preset and return 0 bytes, so a refused call must not write part of its output.
    struct Case {
        const char* name;
        DWORD code;
        DWORD outputSize;
        Answer expected;
    } cases[] = {
        {"version", 0x220008, 4, {TRUE, 0, 0xEEEEFFFD, 2}},
        {"device type", 0x220004, 4, {TRUE, 0, 1, 4}},
        {"state without a channel", 0x22000C, 4, {TRUE, 0, 0, 4}},
        {"output too small", 0x220004, 3, {FALSE, ERROR_INSUFFICIENT_BUFFER, 0xEEEEEEEE, 0}},
        {"unknown code", 0x220010, 4, {FALSE, ERROR_INVALID_FUNCTION, 0xEEEEEEEE, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = ask(h, c.code, c.outputSize);
        EXPECT_EQ(a.ok, c.expected.ok);
        EXPECT_EQ(a.error, c.expected.error);
        EXPECT_EQ(a.value, c.expected.value);
        EXPECT_EQ(a.returned, c.expected.returned);
    }
    // Success with nothing written: a caller that looks only at the return value would go on to
    // use its own stale buffer.
    bfsim_hiddriver_set_answer_unwritten(0x220008, 1);
    const Answer unwritten = ask(h, 0x220008);
    EXPECT_TRUE(unwritten.ok);
    EXPECT_EQ(unwritten.value, 0xEEEEEEEE);
    EXPECT_EQ(unwritten.returned, 0u);
    bfsim_hiddriver_set_connection_state(2);
    EXPECT_EQ(ask(h, 0x22000C).value, 2u);
    bfsim_hiddriver_fail_code(0x220004, ERROR_GEN_FAILURE);
    EXPECT_EQ(ask(h, 0x220004).error, static_cast<DWORD>(ERROR_GEN_FAILURE));

    // Every call is recorded, failed ones too.
    EXPECT_EQ(bfsim_hiddriver_call_count(), 8u);
    // Five table rows plus the unwritten, fixed-state and failing calls make 8, so index 7 is the
    // failing 0x220004. Null is passed for the outputs not wanted.
    uint32_t code = 0;
    ASSERT_TRUE(bfsim_hiddriver_read_call(7, &code, nullptr, 0, nullptr));
    EXPECT_EQ(code, 0x220004u);
    bfsim_hiddriver_clear_calls();
    EXPECT_EQ(bfsim_hiddriver_call_count(), 0u);
    CloseHandle(h);
}

TEST(HidDriver, ChannelsCarryReportsPerPsmUntilThePhoneDropsThem)
{
    bfsim_hiddriver_install_interface(nullptr, 1);
    // A null path installs the simulator's usual interface, so this literal has to match that path
    // for the opens to succeed.
    const std::wstring path = L"\\\\?\\BTHENUM#{00001124-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002#"
                              L"7&2c1a5b3e&0&000000000000_00000000#{4df52311-7aa8-4d3c-b58b-3749826e10a6}";
    HANDLE control = openPath(path);
    HANDLE interrupt = openPath(path);
    ASSERT_NE(interrupt, INVALID_HANDLE_VALUE);
    EXPECT_EQ(write(control, {1}), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    // Only PSM 0x13 is refused, so the connect of 0x11 goes through. The refused handle is not
    // spoiled: once the result is back to 0, the same handle connects.
    bfsim_hiddriver_set_connect_result(0x13, ERROR_SEM_TIMEOUT);
    ASSERT_TRUE(connect(control, 0x11));
    EXPECT_FALSE(connect(interrupt, 0x13));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    bfsim_hiddriver_set_connect_result(0x13, 0);
    ASSERT_TRUE(connect(interrupt, 0x13));
    size_t length = 0;
    Bytes input(10);
    // Index 0 is the connect of 0x11 even though a write came before it, because writes are not
    // control codes and do not enter this list.
    ASSERT_TRUE(bfsim_hiddriver_read_call(0, nullptr, input.data(), input.size(), &length));
    EXPECT_EQ(input, (Bytes{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x11, 0x00, 0x01, 0x00}));

    EXPECT_EQ(write(interrupt, {0xA1, 0x01}), 0u);
    EXPECT_EQ(write(interrupt, {0xA1, 0x02, 0x03}), 0u);
    EXPECT_EQ(write(control, {0x15}), 0u);
    EXPECT_EQ(bfsim_hiddriver_report_count(0x13), 2u);
    EXPECT_EQ(report(0x13, 0), (Bytes{0xA1, 0x01}));
    EXPECT_EQ(report(0x13, 1), (Bytes{0xA1, 0x02, 0x03}));
    EXPECT_EQ(report(0x11, 0), (Bytes{0x15}));
    EXPECT_EQ(ask(interrupt, 0x22000C).value, 1u);

    // Dropping one PSM leaves the other handle's channel up; the later call with 0 takes down
    // whatever is left. Both handles stay open and must still be closed.
    bfsim_hiddriver_drop_link(0x13);
    EXPECT_EQ(ask(interrupt, 0x22000C).value, 0u);
    EXPECT_EQ(ask(control, 0x22000C).value, 1u);
    EXPECT_EQ(write(interrupt, {0xA1}), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(bfsim_hiddriver_channel_connected(0x13));
    EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x11));
    bfsim_hiddriver_drop_link(0);
    EXPECT_FALSE(bfsim_hiddriver_channel_connected(0x11));
    bfsim_hiddriver_clear_reports();
    EXPECT_EQ(bfsim_hiddriver_report_count(0x13), 0u);
    CloseHandle(control);
    CloseHandle(interrupt);
}

// The phone's answer to the unplug byte: the channels go down on the n-th
// connection-state query after it, at once, or never.
TEST(HidDriver, AnUnplugDropsTheLinkAfterTheSetNumberOfQueries)
{
    const std::wstring path = L"\\\\?\\BTHENUM#{00001124-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002#"
                              L"7&2c1a5b3e&0&000000000000_00000000#{4df52311-7aa8-4d3c-b58b-3749826e10a6}";
    // An upQueries of 5 also marks the cases where the link must survive. Five is more than the
    // largest probe count used, so a drop still pending would show up within the loop.
    struct Case {
        int probes;
        Bytes unplug;
        int upQueries;  // queries that still read 1 after the write
    };
    // With 3 probes the first two queries read 1 and the third reads 0, hence 2. The last two rows
    // have probes set but write something other than the single byte 0x15, so no countdown starts.
    const Case cases[] = {
        {1, {0x15}, 0}, {3, {0x15}, 2}, {0, {0x15}, 0}, {-1, {0x15}, 5}, {2, {0x15, 0x00}, 5}, {2, {0x14}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "probes " << c.probes << ", " << c.unplug.size() << " bytes");
        // Each case needs a fresh simulator: the interface from the previous round would make the
        // install fail, and its probe setting would carry over.
        bfsim_hiddriver_reset();
        bfsim_hiddriver_install_interface(nullptr, 1);
        HANDLE control = openPath(path);
        HANDLE interrupt = openPath(path);
        ASSERT_TRUE(connect(control, 0x11));
        ASSERT_TRUE(connect(interrupt, 0x13));
        bfsim_hiddriver_drop_after_unplug(c.probes);
        // With 1 probe, counting this query would drop the link too early. With 0 it shows that
        // the setting alone drops nothing; the unplug write does.
        EXPECT_EQ(ask(control, 0x22000C).value, 1u);  // queries before the unplug do not count
        EXPECT_EQ(write(control, c.unplug), 0u);
        for (int k = 0; k < c.upQueries; ++k) EXPECT_EQ(ask(control, 0x22000C).value, 1u) << "query " << k;
        if (c.upQueries < 5) {
            // The countdown ran on the control handle's queries, but the drop takes the interrupt
            // handle's channel with it.
            EXPECT_EQ(ask(control, 0x22000C).value, 0u);
            EXPECT_EQ(ask(interrupt, 0x22000C).value, 0u);
            EXPECT_EQ(write(interrupt, {0xA1}), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
        } else {
            EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x13));
        }
        CloseHandle(control);
        CloseHandle(interrupt);
    }
}

TEST(HidDriver, AWriteTakesItsSetTimeOnTheManualClock)
{
    bfsim_hiddriver_install_interface(kPath, 1);
    HANDLE h = openPath(kWidePath);
    connect(h, 0x13);
    // The clock goes manual before the first reading, so only the write can move it and the
    // difference is exactly 6. In real mode the write would sleep and the elapsed ticks could
    // vary.
    bfsim_clock_set_manual(1);
    bfsim_hiddriver_set_write_millis(6);
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(write(h, {1, 2}), 0u);
    EXPECT_EQ(GetTickCount64() - before, 6u);
    CloseHandle(h);
}

// Passed to the callback as its context, so it must outlive the registration. The simulator
// returns only after its callbacks have finished, which lets a test read the list without a lock.
struct Notifications {
    std::vector<int> actions;
    DWORD answer = ERROR_SUCCESS;
};

// Records every action but gives the configured answer to query-remove alone, since that is the
// one action a client can veto.
DWORD CALLBACK collect(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA, DWORD)
{
    auto* n = static_cast<Notifications*>(context);
    n->actions.push_back(action);  // deliveries come one after another
    return action == CM_NOTIFY_ACTION_DEVICEQUERYREMOVE ? n->answer : ERROR_SUCCESS;
}

// Registers for events on this handle; the caller unregisters before closing it. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
HCMNOTIFICATION watch(HANDLE h, Notifications* n)
{
    CM_NOTIFY_FILTER filter;
    // Zeroing first leaves no stack garbage in the flags and the union members not set here.
    std::memset(&filter, 0, sizeof filter);
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    filter.u.DeviceHandle.hTarget = h;
    HCMNOTIFICATION registration = nullptr;
    EXPECT_EQ(CM_Register_Notification(&filter, n, &collect, &registration), CR_SUCCESS);
    return registration;
}

TEST(HidDriver, ARemovalAcceptedByEveryoneLeavesOpenHandlesFailing)
{
    bfsim_hiddriver_install_interface(kPath, 1);
    HANDLE h = openPath(kWidePath);
    connect(h, 0x13);
    Notifications n;
    HCMNOTIFICATION registration = watch(h, &n);

    EXPECT_EQ(bfsim_hiddriver_request_removal(), 1);
    EXPECT_EQ(n.actions, (std::vector<int>{CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE}));
    // The error is ERROR_DEVICE_REMOVED, not the one for a missing channel, and the version query
    // fails as well although it needs no channel.
    EXPECT_EQ(write(h, {1}), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
    EXPECT_EQ(ask(h, 0x220008).error, static_cast<DWORD>(ERROR_DEVICE_REMOVED));
    EXPECT_EQ(openPath(kWidePath), INVALID_HANDLE_VALUE);  // no longer present

    // The handle is dead but still open and registered, so notifications keep reaching it. The
    // list is cleared so that only the new action is compared.
    n.actions.clear();
    EXPECT_EQ(bfsim_hiddriver_notify(CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED), 0u);
    EXPECT_EQ(n.actions, (std::vector<int>{CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED}));
    CM_Unregister_Notification(registration);
    CloseHandle(h);
}

TEST(HidDriver, AVetoedRemovalKeepsTheDevice)
{
    bfsim_hiddriver_install_interface(kPath, 1);
    HANDLE h = openPath(kWidePath);
    connect(h, 0x11);
    Notifications n;
    // Any answer other than ERROR_SUCCESS counts as a veto. Query-remove-failed then takes the
    // place of remove-complete, and the channel still carries the write below.
    n.answer = ERROR_CANCELLED;
    HCMNOTIFICATION registration = watch(h, &n);
    EXPECT_EQ(bfsim_hiddriver_request_removal(), 0);
    EXPECT_EQ(n.actions,
              (std::vector<int>{CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED}));
    EXPECT_EQ(write(h, {1}), 0u);
    CM_Unregister_Notification(registration);
    CloseHandle(h);
}

TEST(HidDriver, RadiosOnUsbOpenAtTheirDevicePathAndRecordTheirCodes)
{
    // Both ids get a DEVINST, but only the one beginning with "USB\" gets a registry key and a
    // path that can be opened.
    ASSERT_NE(bfsim_hiddriver_add_radio("USB\\VID_1234&PID_5678\\6&ABCDEF01&0&3"), 0u);
    ASSERT_NE(bfsim_hiddriver_add_radio("BTHUSB\\NOT_ON_USB\\1"), 0u);
    EXPECT_TRUE(bfsim_registry_key_exists(
        "HKLM", "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\6&ABCDEF01&0&3\\Device Parameters"));
    EXPECT_FALSE(bfsim_registry_key_exists("HKLM", "SYSTEM\\CurrentControlSet\\Enum\\BTHUSB"));

    HANDLE radio = CreateFileW(L"\\\\.\\USB#VID_1234&PID_5678#6&ABCDEF01&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                               GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(radio, INVALID_HANDLE_VALUE);
    EXPECT_EQ(bfsim_hiddriver_radio_handle_count(), 1);
    // The same variable serves as input for the reload code and as output for the version code.
    // The latter belongs to the driver, so the radio refuses it.
    DWORD four = 4, returned = 0;
    EXPECT_TRUE(DeviceIoControl(radio, 0x411008, &four, sizeof four, nullptr, 0, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(radio, 0x220008, nullptr, 0, &four, 2, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    bfsim_hiddriver_fail_code(0x411008, ERROR_NOT_READY);
    EXPECT_FALSE(DeviceIoControl(radio, 0x411008, &four, sizeof four, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

    // The accepted, the refused and the forced-to-fail call are all recorded.
    EXPECT_EQ(bfsim_hiddriver_radio_call_count(), 3u);
    uint32_t code = 0;
    // The buffer is larger than the input on purpose: length reports the 4 bytes really sent, and
    // the DWORD 4 arrives as 04 00 00 00.
    Bytes input(8);
    size_t length = 0;
    ASSERT_TRUE(bfsim_hiddriver_read_radio_call(0, &code, input.data(), input.size(), &length));
    EXPECT_EQ(code, 0x411008u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Bytes(input.begin(), input.begin() + 4), (Bytes{4, 0, 0, 0}));
    CloseHandle(radio);
    EXPECT_EQ(bfsim_hiddriver_radio_handle_count(), 0);

    bfsim_hiddriver_fail("Radio:CreateFileW", ERROR_ACCESS_DENIED, 0);
    EXPECT_EQ(CreateFileW(L"\\\\.\\USB#VID_1234&PID_5678#6&ABCDEF01&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                          GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Two different refusals: an event is not a file object at all, so its handle is invalid for the
// call, while a disk file is a proper target that does not know the code.
TEST(HidDriver, ObjectsWithoutControlCodesRefuseThem)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD value = 0, returned = 0;
    EXPECT_FALSE(DeviceIoControl(event, 0x220008, nullptr, 0, &value, 2, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));  // not a file object
    CloseHandle(event);

    const std::string file = ::testing::TempDir() + "hiddriver_control_test";
    HANDLE disk = CreateFileW(bfp::utf8ToWide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeviceIoControl(disk, 0x220008, nullptr, 0, &value, 2, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // The file was opened without sharing, so it has to be closed before it can be deleted.
    CloseHandle(disk);
    std::remove(file.c_str());
}

TEST(LocalMemory, AChosenAllocationFailsOnce)
{
    // The argument is the number of allocations that still succeed. The failure then happens once
    // and clears itself, unlike bfsim_hiddriver_fail, which lasts until it is cleared.
    bfsim_local_alloc_fail(1);
    HLOCAL first = LocalAlloc(LMEM_FIXED, 16);
    EXPECT_NE(first, nullptr);
    // Clearing the last error first proves that the code read below was set by the failing
    // allocation.
    SetLastError(0);
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    HLOCAL third = LocalAlloc(LMEM_FIXED, 16);
    EXPECT_NE(third, nullptr);
    LocalFree(first);
    LocalFree(third);
}

TEST(ComputerName, TheNameIsSetFailsOrAsksForAFittingBuffer)
{
    bfsim_sysinfo_set_computer_name("DESK-7");
    WCHAR name[16];
    // The size goes in as the buffer's capacity and comes back changed, so it is set again before
    // each call. On success it is the length without the terminator, 6 for "DESK-7".
    DWORD size = 16;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(std::wstring(name), L"DESK-7");
    EXPECT_EQ(size, 6u);
    // Six characters leave no room for the terminator, so the call fails and reports the 7 it
    // needs.
    size = 6;
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 7u);
    bfsim_sysinfo_fail_computer_name(ERROR_NOT_ENOUGH_MEMORY);
    size = 16;
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // The reset clears both the forced failure and the chosen name. The default name is not fixed
    // here, so only its length is checked.
    bfsim_sysinfo_reset();
    size = 16;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, static_cast<DWORD>(MAX_COMPUTERNAME_LENGTH));
}

}  // namespace
