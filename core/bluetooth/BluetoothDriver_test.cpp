/*
 * Runs BluetoothDriver against simulated Windows calls: the tests install device interfaces, make
 * chosen calls fail or send notifications, then check error codes, log lines and the counts of
 * handles, device sets and registrations left open. The removal callback runs on the driver's
 * monitoring thread, so a test that expects it sets a Signal there and waits for it before reading
 * what the callback recorded. Two tests close the driver from inside that callback, and one of
 * these also lets its last reference go there.
 */
#include "core/bluetooth/BluetoothDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/bluetooth/DriverTestSupport.h"
#include "core/errors/ErrorAreas.h"

using namespace brackenfold;
using brackenfold::testing::driverPath;
using brackenfold::testing::isWindowsError;

namespace {

const GUID kDriverClass = {0x4DF52311, 0x7AA8, 0x4D3C, {0xB5, 0x8B, 0x37, 0x49, 0x82, 0x6E, 0x10, 0xA6}};

// An auto-reset event that a callback sets and the test waits for.
class Signal {
public:
    // Auto-reset and not set at the start: each successful wait uses up one set, so the same
    // Signal can be waited for again.
    Signal() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(m_event); }
    void set() { SetEvent(m_event); }
    // The time limit turns a callback that does not come into a failed check instead of a hanging
    // test.
    bool wait(DWORD millis = 5000) { return WaitForSingleObject(m_event, millis) == WAIT_OBJECT_0; }

private:
    HANDLE m_event;
};

class DriverAccess : public brackenfold::testing::DriverTest {};

TEST_F(DriverAccess, OpenReportsWhatItFoundOfTheDriver)
{
    // One case: `arrange` prepares the simulated system, and `expect` judges the code that open
    // returned.
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::function<::testing::AssertionResult(const boost::system::error_code&)> expect;
    };
    // `expected` is captured by value because the inner lambda lives on in the table after this
    // one has returned. The comparison covers value and category.
    auto driverError = [](DriverErrors::Code expected) {
        return [expected](const boost::system::error_code& code) {
            return code == boost::system::error_code(expected)
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << code.value() << " " << code.category().name();
        };
    };
    // `tag` is kept as a pointer, which works because the rows pass string literals.
    auto windowsError = [](int value, const char* tag) {
        return [value, tag](const boost::system::error_code& code) { return isWindowsError(code, value, tag); };
    };
    // The comparison with the errc value also accepts an equivalent code of another category; the
    // number 19 narrows it down.
    auto noSuchDevice = [](const boost::system::error_code& code) {
        return code == boost::system::errc::no_such_device && code.value() == 19
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << code.value() << " " << code.category().name();
    };
    auto success = [](const boost::system::error_code& code) {
        return !code ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << code.message();
    };
    // A failed ASSERT_TRUE ends this lambda and not the test, so the row still runs and its own
    // check follows.
    auto install = [](const char* path, int present) { ASSERT_TRUE(bfsim_hiddriver_install_interface(path, present)); };

    const Row rows[] = {
        {"no interface", [] {}, driverError(DriverErrors::DriverNotInstalled)},
        {"registered, not present", [&] { install(driverPath(), 0); }, driverError(DriverErrors::DriverFailedToLoad)},
        {"present without the marker", [&] { install("\\\\?\\ROOT#HID#0000#{x}", 1); }, noSuchDevice},
        {"mixed-case marker", [&] { install("\\\\?\\BTHENUM#{1}_LocalMfg&0002#1#{x}", 1); }, noSuchDevice},
        {"lower-case marker", [&] { install("\\\\?\\bthenum#{1}_localmfg&0002#1#{x}", 1); }, success},
        {"the second interface is the service",
         [&] {
             // The order matters: index 0 lacks the marker and is passed over, so the search has
             // to go on to index 1.
             install("\\\\?\\ROOT#HID#0000#{x}", 1);
             install(driverPath(), 1);
         },
         success},
        {"present without the marker, absent with it",
         [&] {
             install("\\\\?\\ROOT#HID#0000#{x}", 1);
             // The present interface makes the first search end at index 1 with no_such_device.
             // open returns that without searching the absent ones, so the result is not
             // DriverFailedToLoad.
             install(driverPath(), 0);
         },
         noSuchDevice},
        {"CreateFileW finds no file",
         [&] {
             install(driverPath(), 1);
             // This error is turned into DriverNotInstalled, while the access error in the next
             // row comes back as the Windows error 5.
             bfsim_hiddriver_fail("Driver:CreateFileW", ERROR_FILE_NOT_FOUND, 0);
         },
         driverError(DriverErrors::DriverNotInstalled)},
        {"CreateFileW denied",
         [&] {
             install(driverPath(), 1);
             bfsim_hiddriver_fail("Driver:CreateFileW", ERROR_ACCESS_DENIED, 0);
         },
         windowsError(5, "Driver:CreateFile")},
        {"SetupDiGetClassDevsW failing",
         [&] {
             install(driverPath(), 1);
             bfsim_setupapi_fail("SetupDiGetClassDevsW", ERROR_NOT_ENOUGH_MEMORY, 0);
         },
         windowsError(8, "Driver:SetupDiGetClassDevs")},
        {"enumeration failing",
         [&] {
             install(driverPath(), 1);
             // Fails at index 0 like an empty class, but with another number, so open returns it
             // without a second search.
             bfsim_setupapi_fail("SetupDiEnumDeviceInterfaces", ERROR_INVALID_DATA, 0);
         },
         windowsError(13, "Driver:SetupDiEnumDeviceInterfaces")},
        {"the size query failing otherwise than for its buffer",
         [&] {
             install(driverPath(), 1);
             // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER; any other error
             // must end the search.
             bfsim_setupapi_fail("SetupDiGetDeviceInterfaceDetailW", ERROR_INVALID_USER_BUFFER, 0);
         },
         windowsError(1784, "Driver:SetupDiGetDeviceInterfaceDetail")},
        {"the detail itself failing",
         [&] {
             install(driverPath(), 1);
             // The 1 lets the size query through, so the failure meets the second call, which
             // fetches the record.
             bfsim_setupapi_fail("SetupDiGetDeviceInterfaceDetailW", ERROR_GEN_FAILURE, 1);
         },
         windowsError(31, "Driver:SetupDiGetDeviceInterfaceDetail")},
        {"no memory for the detail",
         [&] {
             install(driverPath(), 1);
             bfsim_local_alloc_fail(0);
         },
         windowsError(8, "Driver:LocalAlloc")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before installed or made fail.
        bfsim_reset_all();
        row.arrange();
        {
            // The block destroys the driver before the counts are read, so they also cover what
            // the destructor releases.
            BluetoothDriver driver;
            EXPECT_TRUE(row.expect(driver.open(kDriverClass, 0, [] {})));
        }
        bfsim_local_alloc_fail(-1);
        EXPECT_EQ(bfsim_open_handle_count(), 0);
        EXPECT_EQ(bfsim_setupapi_open_set_count(), 0);
        EXPECT_EQ(bfsim_setupapi_registration_count(), 0);
    }
}

TEST_F(DriverAccess, FailuresAreLoggedWithTheirCalls)
{
    BluetoothDriver driver;
    // An error code converts to true when it holds an error, so EXPECT_TRUE means that open
    // failed. Nothing is installed, and the enumeration ends at index 0 with ERROR_NO_MORE_ITEMS,
    // which is 259.
    EXPECT_TRUE(driver.open(kDriverClass, 0, [] {}));
    EXPECT_TRUE(logged("brackenfold::BluetoothDriver::getUnboundDevicePath() SetupDiEnumDeviceInterfaces() failed, "
                       "error 259"));
    EXPECT_TRUE(logged("brackenfold::BluetoothDriver::open() getUnboundDevicePath error 259"));

    installDriver();
    bfsim_hiddriver_fail("Driver:CreateFileW", ERROR_ACCESS_DENIED, 0);
    // Drops the lines of the first open, so the check below sees those of the second.
    bfsim_debug_clear();
    // The same driver may try again: the failed open stored no handle, so this one is not refused
    // as AlreadyOpen.
    EXPECT_TRUE(driver.open(kDriverClass, 0, [] {}));
    EXPECT_TRUE(logged(std::string("brackenfold::BluetoothDriver::openLocked() unable to open I/O device handle, "
                                   "device path: ") +
                       driverPath() + ", error 5"));
}

TEST_F(DriverAccess, ASecondOpenKeepsTheFirstHandleAndCallback)
{
    installDriver();
    std::atomic<int> first{0}, second{0};
    Signal removed;
    BluetoothDriver driver;
    ASSERT_FALSE(driver.open(kDriverClass, 0, [&] {
        ++first;
        removed.set();
    }));
    EXPECT_TRUE(logged(std::string("brackenfold::BluetoothDriver::open() Opening ") + driverPath()));
    // Refused before the stored callback is touched, so the removal request below must reach the
    // first one.
    EXPECT_EQ(driver.open(kDriverClass, 0, [&] { ++second; }), boost::system::error_code(DriverErrors::AlreadyOpen));
    EXPECT_TRUE(logged("brackenfold::BluetoothDriver::open() Already open"));
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 1);

    bfsim_hiddriver_request_removal();
    // Waits for the first callback, which counts before it signals; `first` is therefore up to
    // date in the check below.
    ASSERT_TRUE(removed.wait());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(DriverAccess, OnlyAQueryRemoveCallsTheOwnerOnceOnTheMonitoringThread)
{
    installDriver();
    std::atomic<int> calls{0};
    // A plain string is enough: the callback writes it before it sets the event, and the test
    // reads it after the wait.
    std::string threadName;
    Signal removed;
    BluetoothDriver driver;
    ASSERT_FALSE(driver.open(kDriverClass, 0, [&] {
        char name[64] = {};
        bfsim_thread_name(0, name, sizeof name);
        threadName = name;
        ++calls;
        removed.set();
    }));
    // This action and the next post no task; both still answer 0, which is ERROR_SUCCESS.
    EXPECT_EQ(bfsim_hiddriver_notify(CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE), 0u);
    EXPECT_EQ(bfsim_hiddriver_notify(CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED), 0u);
    EXPECT_EQ(bfsim_hiddriver_notify(CM_NOTIFY_ACTION_DEVICEQUERYREMOVE), 0u);  // never vetoed
    ASSERT_TRUE(removed.wait());
    // Tasks run in order: a task posted for the other actions would have run first.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(threadName, "BluetoothDriverMonitoringThread");
    EXPECT_TRUE(logged("brackenfold::BluetoothDriver::deviceMonitorCallback() Driver removal notification for "
                       "device path "));
    // The callback stays stored after it has run, so a second request calls it again.
    EXPECT_EQ(bfsim_hiddriver_notify(CM_NOTIFY_ACTION_DEVICEQUERYREMOVE), 0u);
    ASSERT_TRUE(removed.wait());
    EXPECT_EQ(calls, 2);
}

TEST_F(DriverAccess, WithoutTheRemovalNotificationOpenStillSucceeds)
{
    installDriver();
    // open has to log this failure and go on. The code appears in hexadecimal in the log line, as
    // 0x2.
    bfsim_setupapi_fail("CM_Register_Notification", CR_OUT_OF_MEMORY, 0);
    std::atomic<int> calls{0};
    BluetoothDriver driver;
    ASSERT_FALSE(driver.open(kDriverClass, 0, [&] { ++calls; }));
    EXPECT_TRUE(logged("brackenfold::BluetoothDriver::startDeviceRemovalMonitoring() Unable to register device "
                       "notification for device path "));
    EXPECT_TRUE(logged(". Error 0x2"));
    EXPECT_TRUE(logged("brackenfold::BluetoothDriver::open() unable to start device removal monitoring, non-fatal "
                       "error"));
    EXPECT_EQ(bfsim_setupapi_registration_count(), 0);
    EXPECT_EQ(bfsim_hiddriver_request_removal(), 1);
    // Closes a driver that has a handle but no registration, so there is nothing to unregister.
    driver.close();
    EXPECT_EQ(calls, 0);  // nothing was registered, so nothing was posted
}

TEST_F(DriverAccess, TheCallbackMayCloseTheDevice)
{
    installDriver();
    Signal closed;
    BluetoothDriver driver;
    ASSERT_FALSE(driver.open(kDriverClass, 0, [&] {
        // Runs on the monitoring thread. It would block for good if the driver called the callback
        // while holding stateLock or from inside the Windows notification.
        driver.close();
        closed.set();
    }));
    bfsim_hiddriver_request_removal();
    // Set after close has returned, so the counts below are final.
    ASSERT_TRUE(closed.wait());
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
    EXPECT_EQ(bfsim_setupapi_registration_count(), 0);
    EXPECT_EQ(countLogged("brackenfold::BluetoothDriver::close() Closed "), 1u);
    driver.close();  // and the owner after it: closed once
    EXPECT_EQ(countLogged("brackenfold::BluetoothDriver::close() Closed "), 1u);
}

// Reports its destruction; the removal callback holds the last reference.
class OwnedDriver : public BluetoothDriver {
public:
    explicit OwnedDriver(Signal& destroyed) : m_destroyed(destroyed) {}
    // Sets the event before the base class destructor runs.
    ~OwnedDriver() override { m_destroyed.set(); }

private:
    Signal& m_destroyed;
};

// Takes the branch of the destructor that detaches the monitoring thread, since a thread cannot
// join itself.
TEST_F(DriverAccess, TheLastReleaseMayComeFromInsideTheCallback)
{
    installDriver();
    // Declared outside the block because the driver refers to it and lives on after the block,
    // until the callback has run.
    Signal destroyed;
    {
        // This reference ends with the block, which leaves the stored callback as the driver's
        // owner.
        auto driver = std::make_shared<OwnedDriver>(destroyed);
        std::weak_ptr<OwnedDriver> weak = driver;
        // The callback keeps the driver alive; closing from it empties the
        // stored callback, and the running copy lets the last reference go.
        ASSERT_FALSE(driver->open(kDriverClass, 0, [driver]() mutable { driver->close(); }));
    }
    bfsim_hiddriver_request_removal();
    ASSERT_TRUE(destroyed.wait());
    // Already 0 when the event is set, because the callback closed the handle before it let the
    // last reference go.
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
}

TEST_F(DriverAccess, ClosingAClosedDriverLogsNothing)
{
    installDriver();
    BluetoothDriver driver;
    // Closes a driver that was never opened; the open below must still work after it.
    driver.close();
    ASSERT_FALSE(driver.open(kDriverClass, 0, [] {}));
    driver.close();
    EXPECT_TRUE(logged("brackenfold::BluetoothDriver::close() Closing "));
    // Forgets the lines of the real close, so the next check sees what the repeated one logs.
    bfsim_debug_clear();
    driver.close();
    EXPECT_FALSE(logged("BluetoothDriver::close"));
    uint16_t version = 0;
    // The version query finds no handle and returns before DeviceIoControl, which is why the
    // simulated driver has counted no call.
    EXPECT_TRUE(isWindowsError(driver.getVersion(0x220008, version), 6, "Driver:NotOpen"));
    EXPECT_EQ(bfsim_hiddriver_call_count(), 0u);
}

}  // namespace
