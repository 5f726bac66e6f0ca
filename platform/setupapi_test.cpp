/*
 * Exercises the simulated device tree through its public calls: what sets list and in which order,
 * size and buffer checks, instance ids, chosen failures and notification callbacks. Each test
 * first sets up its own devices or handles, then makes the calls a client would make and compares
 * results and error codes. Several compare whole lists or absolute counts, so a test needs a tree
 * that starts empty. The notification tests use plain event objects as targets and call
 * deliverHandleNotification themselves, in the role of a device.
 */
#include "platform/setupapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/windows.h"

namespace {

// The tree takes any GUID for either kind of class, so both serve as setup class and as interface
// class below.
const char* const kClassA = "{11111111-2222-3333-4444-555555555555}";
const char* const kClassB = "{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}";

// A malformed text records a test failure and gives a zero GUID, as parseGuid leaves its output
// alone then.
GUID guid(const char* text)
{
    GUID g{};
    EXPECT_TRUE(bfp::parseGuid(text, &g));
    return g;
}

// The paths of the interfaces of a class that a set lists, in order.
std::vector<std::wstring> listPaths(const char* interfaceClass, DWORD flags)
{
    std::vector<std::wstring> paths;
    const GUID cls = guid(interfaceClass);
    HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_DEVICEINTERFACE | flags);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    // The loop has no bound of its own: it ends when the enumeration fails, and the check on the
    // last error makes sure that it failed for running out of items.
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        DWORD needed = 0;
        // The first of two calls: a null buffer of size 0 is meant to fail and only reports the
        // size.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        // Exactly the reported size, so the second call also proves that this size is enough.
        std::vector<unsigned char> buffer(needed);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr));
        paths.emplace_back(detail->DevicePath);
    }
    // Callers count open sets afterwards and rely on this one being gone.
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

TEST(SetupApi, InterfaceSetsListTheClassInOrderAndPresentOnlyOnRequest)
{
    const uint32_t present = bfsim_setupapi_add_device(kClassB, "ROOT\\ONE\\0", 1);
    const uint32_t absent = bfsim_setupapi_add_device(kClassB, "ROOT\\TWO\\0", 0);
    ASSERT_TRUE(bfsim_setupapi_add_interface(kClassA, "\\\\?\\first", present));
    ASSERT_TRUE(bfsim_setupapi_add_interface(kClassA, "\\\\?\\second", absent));
    // Belongs to the present device but has the other class, so it must stay out of both lists
    // below.
    ASSERT_TRUE(bfsim_setupapi_add_interface(kClassB, "\\\\?\\other-class", present));

    EXPECT_EQ(listPaths(kClassA, 0), (std::vector<std::wstring>{L"\\\\?\\first", L"\\\\?\\second"}));
    EXPECT_EQ(listPaths(kClassA, DIGCF_PRESENT), (std::vector<std::wstring>{L"\\\\?\\first"}));
    // Presence belongs to the device; changing it there is enough to bring its interface into the
    // next set.
    ASSERT_TRUE(bfsim_setupapi_set_device_present(absent, 1));
    EXPECT_EQ(listPaths(kClassA, DIGCF_PRESENT).size(), 2u);
    // Takes both interfaces of this device with it, leaving only the second path.
    ASSERT_TRUE(bfsim_setupapi_remove_device(present));
    EXPECT_EQ(listPaths(kClassA, 0), (std::vector<std::wstring>{L"\\\\?\\second"}));
    EXPECT_EQ(bfsim_setupapi_open_set_count(), 0);
}

TEST(SetupApi, RecordSizesAndBuffersAreCheckedAsWindowsChecksThem)
{
    const uint32_t device = bfsim_setupapi_add_device(kClassB, "ROOT\\ONE\\0", 1);
    ASSERT_TRUE(bfsim_setupapi_add_interface(kClassA, "\\\\?\\path", device));
    const GUID cls = guid(kClassA);
    HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    // One byte off is enough, as the size must match exactly and not merely be large enough.
    data.cbSize = sizeof data - 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 0, &data));
    EXPECT_EQ(data.Flags, SPINT_ACTIVE);

    DWORD needed = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr));
    // The path has 8 characters, and its NUL makes 9.
    EXPECT_EQ(needed, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + 9 * sizeof(WCHAR));
    std::vector<unsigned char> buffer(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = static_cast<DWORD>(needed);  // the buffer's size, not the record's: refused
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // The record size is right by now, so the call gets past that check and fails on a buffer one
    // byte short.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The optional device record is checked by its cbSize as well, before anything is written to
    // it.
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, &info));
    EXPECT_EQ(std::wstring(detail->DevicePath), L"\\\\?\\path");
    EXPECT_EQ(info.DevInst, device);

    EXPECT_EQ(bfsim_setupapi_open_set_count(), 1);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The first call erased the number, so the second finds no set.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(bfsim_setupapi_open_set_count(), 0);
}

TEST(SetupApi, DeviceSetsGiveInstanceIdsThroughTheConfigurationManager)
{
    const uint32_t usb = bfsim_setupapi_add_device(kClassA, "USB\\VID_1234&PID_5678\\6&ABCDEF01&0&3", 1);
    // This device fails on presence and the next one on its setup class, which leaves exactly one
    // for the set.
    bfsim_setupapi_add_device(kClassA, "BTH\\RADIO\\1", 0);
    bfsim_setupapi_add_device(kClassB, "USB\\OTHER\\1", 1);
    const GUID cls = guid(kClassA);
    HDEVINFO set = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_EQ(info.DevInst, usb);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

    WCHAR id[200];
    EXPECT_EQ(CM_Get_Device_IDW(usb, id, 200, 0), CR_SUCCESS);
    EXPECT_EQ(std::wstring(id), L"USB\\VID_1234&PID_5678\\6&ABCDEF01&0&3");
    EXPECT_EQ(CM_Get_Device_IDW(usb, id, 36, 0), CR_BUFFER_SMALL);  // 36 characters and no room for the NUL
    EXPECT_EQ(CM_Get_Device_IDW(usb, id, 37, 0), CR_SUCCESS);
    EXPECT_EQ(CM_Get_Device_IDW(usb, id, 200, 1), CR_INVALID_FLAG);
    // The set is still open and keeps its copy, but the id is looked up in the live tree, where
    // the device is now gone.
    bfsim_setupapi_remove_device(usb);
    EXPECT_EQ(CM_Get_Device_IDW(usb, id, 200, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // An enumerator keeps the ids that begin with it.
    HDEVINFO all = SetupDiGetClassDevsW(nullptr, L"usb", nullptr, DIGCF_ALLCLASSES);
    // The lower-case "usb" matches without regard to case. The first USB device was removed above
    // and the BTH one has another enumerator, so one device of kClassB is left.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 0, &info));
    EXPECT_FALSE(SetupDiEnumDeviceInfo(all, 1, &info));
    SetupDiDestroyDeviceInfoList(all);
    // Neither a class nor DIGCF_ALLCLASSES: there is nothing to select by.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SetupApi, ChosenFailuresComeAfterTheirSkippedCalls)
{
    const uint32_t device = bfsim_setupapi_add_device(kClassB, "ROOT\\ONE\\0", 1);
    bfsim_setupapi_add_interface(kClassA, "\\\\?\\path", device);
    const GUID cls = guid(kClassA);
    // With one call to skip, the first call below succeeds and the second and third both fail: the
    // failure stays until it is cleared with error 0.
    ASSERT_TRUE(bfsim_setupapi_fail("SetupDiGetClassDevsW", ERROR_ACCESS_DENIED, 1));
    HDEVINFO first = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    EXPECT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
    bfsim_setupapi_fail("SetupDiGetClassDevsW", 0, 0);
    HDEVINFO again = SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    SetupDiDestroyDeviceInfoList(first);
    SetupDiDestroyDeviceInfoList(again);

    EXPECT_TRUE(bfsim_setupapi_fail("CM_Get_Device_IDW", CR_FAILURE, 0));
    WCHAR id[200];
    EXPECT_EQ(CM_Get_Device_IDW(device, id, 200, 0), CR_FAILURE);
    // Not among the names the simulation can fail, so the request itself is refused.
    EXPECT_FALSE(bfsim_setupapi_fail("SetupDiOpenDevRegKey", 5, 0));
}

// --- Configuration-manager notifications -------------------------------------------

struct Received {
    std::atomic<int> calls{0};
    // No action has this value, as the enumeration starts at 0, so it means that nothing has
    // arrived yet.
    std::atomic<int> lastAction{-1};
    std::atomic<bool> onCallerThread{false};
    std::thread::id caller;
    DWORD answer = ERROR_SUCCESS;
};

DWORD CALLBACK record(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data, DWORD size)
{
    auto* r = static_cast<Received*>(context);
    r->lastAction = action;
    if (std::this_thread::get_id() == r->caller) r->onCallerThread = true;
    EXPECT_EQ(data->FilterType, CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE);
    EXPECT_EQ(size, sizeof(CM_NOTIFY_EVENT_DATA));
    ++r->calls;
    // Becomes the result of the delivery unless an earlier callback has already refused.
    return r->answer;
}

CM_NOTIFY_FILTER handleFilter(HANDLE target)
{
    CM_NOTIFY_FILTER filter;
    // Clears Flags too, which must be 0 for a handle filter; the size has to be filled in after
    // this.
    std::memset(&filter, 0, sizeof filter);
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    filter.u.DeviceHandle.hTarget = target;
    return filter;
}

TEST(SetupApi, HandleNotificationsArriveOnAnotherThreadUntilUnregistered)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Holding the object here keeps the pointer passed to each delivery valid.
    const auto target = bfp::lookupHandle(event);
    Received received;
    received.caller = std::this_thread::get_id();
    CM_NOTIFY_FILTER filter = handleFilter(event);
    HCMNOTIFICATION registration = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, &received, &record, &registration), CR_SUCCESS);
    EXPECT_EQ(bfsim_setupapi_registration_count(), 1);

    EXPECT_EQ(bfp::deliverHandleNotification(target.get(), CM_NOTIFY_ACTION_DEVICEQUERYREMOVE),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Can be read straight away, since the delivery returns only after its callbacks have.
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(received.lastAction, CM_NOTIFY_ACTION_DEVICEQUERYREMOVE);
    EXPECT_FALSE(received.onCallerThread);
    received.answer = ERROR_CANCELLED;  // a veto is passed back to the device
    EXPECT_EQ(bfp::deliverHandleNotification(target.get(), CM_NOTIFY_ACTION_DEVICEQUERYREMOVE),
              static_cast<DWORD>(ERROR_CANCELLED));

    EXPECT_EQ(CM_Unregister_Notification(registration), CR_SUCCESS);
    EXPECT_EQ(CM_Unregister_Notification(registration), CR_INVALID_DATA);
    // Nothing is registered any more, so the count stays at the 2 calls made before.
    bfp::deliverHandleNotification(target.get(), CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(received.calls, 2);
    EXPECT_EQ(bfsim_setupapi_registration_count(), 0);
    CloseHandle(event);
}

TEST(SetupApi, RegistrationsWithWrongFiltersAreRefused)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Received received;
    HCMNOTIFICATION registration = nullptr;
    // Each case starts from a valid filter and spoils one field, so the expected code can come
    // only from that field.
    struct Case {
        const char* name;
        void (*spoil)(CM_NOTIFY_FILTER&);
        CONFIGRET expected;
    } cases[] = {
        {"the size Windows' own layout has", [](CM_NOTIFY_FILTER& f) { f.cbSize = 416; }, CR_INVALID_DATA},
        {"unknown type", [](CM_NOTIFY_FILTER& f) { f.FilterType = CM_NOTIFY_FILTER_TYPE_MAX; }, CR_INVALID_DATA},
        {"flags on a handle", [](CM_NOTIFY_FILTER& f) { f.Flags = CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES; },
         CR_INVALID_FLAG},
        {"no such handle", [](CM_NOTIFY_FILTER& f) { f.u.DeviceHandle.hTarget = reinterpret_cast<HANDLE>(0x7); },
         CR_INVALID_DATA},
    };
    // If the two sizes were equal, the first case would pass a valid size and test nothing.
    static_assert(sizeof(CM_NOTIFY_FILTER) != 416, "WCHAR is 32 bits here: the record is larger than on Windows");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CM_NOTIFY_FILTER filter = handleFilter(event);
        c.spoil(filter);
        EXPECT_EQ(CM_Register_Notification(&filter, &received, &record, &registration), c.expected);
    }
    CM_NOTIFY_FILTER filter = handleFilter(event);
    // The filter is valid here; the null callback alone causes the refusal.
    EXPECT_EQ(CM_Register_Notification(&filter, &received, nullptr, &registration), CR_INVALID_POINTER);
    EXPECT_EQ(bfsim_setupapi_registration_count(), 0);
    CloseHandle(event);
}

// Two events that hold a callback in place: it sets entered once it is running and does not return
// until release is set.
struct Blocking {
    HANDLE entered;
    HANDLE release;
};

DWORD CALLBACK blockUntilReleased(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION, PCM_NOTIFY_EVENT_DATA, DWORD)
{
    auto* b = static_cast<Blocking*>(context);
    SetEvent(b->entered);
    WaitForSingleObject(b->release, INFINITE);
    return ERROR_SUCCESS;
}

// Three threads take part: device is blocked in the delivery, owner in the unregistering, and the
// test thread decides when the callback may return.
TEST(SetupApi, UnregisteringWaitsForTheCallbackInFlight)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto target = bfp::lookupHandle(event);
    Blocking blocking{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    CM_NOTIFY_FILTER filter = handleFilter(event);
    HCMNOTIFICATION registration = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, &blocking, &blockUntilReleased, &registration), CR_SUCCESS);

    std::thread device([&] { bfp::deliverHandleNotification(target.get(), CM_NOTIFY_ACTION_DEVICEQUERYREMOVE); });
    // The callback must be running before owner starts. Otherwise the unregistering could come
    // first, the callback would be skipped and there would be nothing to wait for.
    ASSERT_EQ(WaitForSingleObject(blocking.entered, 5000), WAIT_OBJECT_0);
    std::atomic<bool> unregistered{false};
    std::thread owner([&] {
        EXPECT_EQ(CM_Unregister_Notification(registration), CR_SUCCESS);
        unregistered = true;
    });
    // Gives owner time to return too early. The check after it cannot fail merely because a thread
    // is slow, as the callback is held until release is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(unregistered);  // still inside the callback
    SetEvent(blocking.release);
    owner.join();
    device.join();
    EXPECT_TRUE(unregistered);
    for (HANDLE h : {event, blocking.entered, blocking.release}) CloseHandle(h);
}

// Passes the code out through the context, because its own return value is the answer to the
// notification.
DWORD CALLBACK unregisterSelf(HCMNOTIFICATION self, PVOID context, CM_NOTIFY_ACTION, PCM_NOTIFY_EVENT_DATA, DWORD)
{
    *static_cast<CONFIGRET*>(context) = CM_Unregister_Notification(self);
    return ERROR_SUCCESS;
}

TEST(SetupApi, UnregisteringFromItsOwnCallbackFailsInsteadOfHanging)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starts as CR_SUCCESS so that a callback that did not run would fail the check below.
    CONFIGRET result = CR_SUCCESS;
    CM_NOTIFY_FILTER filter = handleFilter(event);
    HCMNOTIFICATION registration = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, &result, &unregisterSelf, &registration), CR_SUCCESS);
    // The temporary returned by lookupHandle lives to the end of this statement, so the object
    // outlasts the delivery.
    bfp::deliverHandleNotification(bfp::lookupHandle(event).get(), CM_NOTIFY_ACTION_DEVICEQUERYREMOVE);
    EXPECT_EQ(result, CR_FAILURE);
    // The registration is gone although the call answered CR_FAILURE; that code only says that it
    // did not wait.
    EXPECT_EQ(bfsim_setupapi_registration_count(), 0);
    CloseHandle(event);
}

}  // namespace
