/*
 * Runs BluetoothWindowsHIDDevice against a simulated driver and checks return values, the exact
 * bytes the driver received and the log lines. Each test starts from a fixture with the driver
 * installed, sets the simulated driver's answers, opens a device and then reads back the recorded
 * calls or reports. The control codes appear as plain numbers, so a change to the constants in the
 * class shows up as a failure. The last test runs writers on several threads against a close.
 */
#include "core/bluetooth/BluetoothWindowsHIDDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/bluetooth/DriverTestSupport.h"
#include "core/errors/ErrorAreas.h"

using namespace brackenfold;
using brackenfold::testing::isWindowsError;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the input in two steps: the first call asks only for the length, the second fills a buffer
// of that size. An index with no recorded call gives an empty vector, which matches no expected
// request.
Bytes callInput(size_t index)
{
    size_t length = 0;
    if (!bfsim_hiddriver_read_call(index, nullptr, nullptr, 0, &length)) return {};
    Bytes input(length);
    bfsim_hiddriver_read_call(index, nullptr, input.data(), input.size(), nullptr);
    return input;
}

class HidDevice : public brackenfold::testing::DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        installDriver();
    }
    // An open device, with what its opening logged cleared.
    void open(BluetoothWindowsHIDDevice& device)
    {
        // An error_code converts to true when it holds an error, so ASSERT_FALSE means that the
        // open succeeded. The log is cleared afterwards so that later checks see only what the
        // tested operation wrote.
        ASSERT_FALSE(device.open([] {}));
        bfsim_debug_clear();
    }
};

TEST_F(HidDevice, TheVersionMustBeFour)
{
    struct Row {
        const char* name;
        uint16_t version;
        bool unwritten;
        boost::system::error_code expected;
        const char* line;
    } rows[] = {
        {"older", 3, false, DriverErrors::VersionOld, "HID driver version older than expected: 3 reported, 4 expected"},
        {"expected", 4, false, {}, "HID driver version is 4 as expected"},
        {"newer", 5, false, DriverErrors::VersionNew, "HID driver version newer than expected: 5 reported, 4 expected"},
        {"negative", 0xFFFF, false, DriverErrors::VersionOld,
         "HID driver version older than expected: -1 reported, 4 expected"},
        {"nothing written", 4, true, DriverErrors::VersionOld,
         "HID driver version older than expected: -1 reported, 4 expected"},
    };
    // Both driver settings are written for each row, since they stay in force until changed. In
    // the last row the driver holds version 4 but does not write it, so the result must come from
    // the preset 0xFFFF, read as -1.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bfsim_hiddriver_set_version(row.version);
        // 0x220008 is the version code: device type 0x22 shifted left by 16, plus function 2
        // shifted left by 2, with method and access both 0.
        bfsim_hiddriver_set_answer_unwritten(0x220008, row.unwritten);
        BluetoothWindowsHIDDevice device;
        open(device);
        EXPECT_EQ(device.checkVersion(), row.expected);
        EXPECT_TRUE(logged(std::string("brackenfold::BluetoothWindowsHIDDevice::checkVersion() ") + row.line));
    }
}

TEST_F(HidDevice, ADriverWithoutTheVersionCodeIsOld)
{
    bfsim_hiddriver_fail_code(0x220008, ERROR_INVALID_FUNCTION);
    BluetoothWindowsHIDDevice device;
    open(device);
    // The Windows value 1 is ERROR_INVALID_FUNCTION, passed on as it came; a driver that does not
    // know the code is not turned into VersionOld.
    EXPECT_TRUE(isWindowsError(device.checkVersion(), 1, "Driver:DeviceIoControl"));
    EXPECT_TRUE(logged(std::string("brackenfold::BluetoothDriver::getVersion() DeviceIoControl failed with error 1, "
                                   "device path: ") +
                       brackenfold::testing::driverPath()));
    EXPECT_TRUE(logged("brackenfold::BluetoothDriver::getVersion() Old driver. Version not supported"));
    EXPECT_TRUE(logged("brackenfold::BluetoothWindowsHIDDevice::checkVersion() Failed to get HID driver version"));
}

TEST_F(HidDevice, AClosedDeviceSendsNothing)
{
    BluetoothWindowsHIDDevice device;
    // The value 7 is one that neither call would produce here, so finding it unchanged shows that
    // a failure does not write to the output.
    uint32_t type = 7, connected = 7;
    const uint8_t report[] = {0xA1, 0x01};
    // 6 is ERROR_INVALID_HANDLE, here under the tag for a device that is not open and not the one
    // for a failed control call.
    EXPECT_TRUE(isWindowsError(device.checkVersion(), 6, "Driver:NotOpen"));
    EXPECT_EQ(device.connect("12:34:56:78:9A:BC", 0x11), 0);
    EXPECT_EQ(device.getType(type), 0);
    EXPECT_EQ(device.isConnected(connected), 0);
    EXPECT_EQ(device.sendData(report, sizeof report), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(connected, 7u);
    EXPECT_EQ(bfsim_hiddriver_call_count(), 0u);
    for (const char* operation : {"checkVersion", "connect", "getType", "isConnected", "sendData"})
        EXPECT_TRUE(logged(std::string("brackenfold::BluetoothWindowsHIDDevice::") + operation +
                           "() Device is not open"))
            << operation;
}

TEST_F(HidDevice, ConnectSendsTheAddressPsmAndKind)
{
    struct Row {
        const char* address;
        uint16_t psm;
        int kind;     // 0: refused before the driver is asked
        Bytes sent;
        const char* line;
    } rows[] = {
        {"12:34:56:78:9A:BC", 0x11, 1, {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x11, 0x00, 0x01, 0x00}, nullptr},
        {"12:34:56:78:9A:BC", 0x13, 2, {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x13, 0x00, 0x02, 0x00}, nullptr},
        {"12-34-56-78-9a-bc", 0x11, 1, {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x11, 0x00, 0x01, 0x00}, nullptr},
        {"00:00:00:00:01:FF", 0x1001, 1, {0xFF, 0x01, 0, 0, 0, 0, 0x01, 0x10, 0x01, 0x00}, nullptr},
        {"12:34:56:78:9A:B", 0x11, 0, {}, "convertBthAddress() Wrong size"},
        {"12:34:56:78:9A:BCD", 0x11, 0, {}, "convertBthAddress() Wrong size"},
        {"GZ:34:56:78:9A:BC", 0x11, 0, {}, "convertBthAddress() Wrong format"},
        {"12:34:56:78:9A: C", 0x11, 0, {}, "convertBthAddress() Wrong format"},
        {"12.34.56.78.9A.BC", 0x11, 0, {}, "convertBthAddress() Wrong format"},
    };
    // Rows of kind 0 must be stopped by the address check. "12:34:56:78:9A: C" has the right 17
    // characters, so it passes the size test and fails on the space, which is not a hexadecimal
    // digit.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        BluetoothWindowsHIDDevice device;
        open(device);
        // Clearing the recorded calls makes the connect request call 0, whatever opening the
        // device may have sent.
        bfsim_hiddriver_clear_calls();
        EXPECT_EQ(device.connect(row.address, row.psm), row.kind);
        if (row.kind) {
            ASSERT_EQ(bfsim_hiddriver_call_count(), 1u);
            uint32_t code = 0;
            bfsim_hiddriver_read_call(0, &code, nullptr, 0, nullptr);
            EXPECT_EQ(code, 0x220000u);
            EXPECT_EQ(callInput(0), row.sent);
        } else {
            EXPECT_EQ(bfsim_hiddriver_call_count(), 0u);
            EXPECT_TRUE(logged(std::string("brackenfold::BluetoothWindowsHIDDevice::") + row.line));
        }
    }
}

TEST_F(HidDevice, ARefusedConnectIsLoggedAndGivesZero)
{
    // The failure is set for PSM 0x13 only; ERROR_SEM_TIMEOUT is the 121 expected in the log line.
    bfsim_hiddriver_set_connect_result(0x13, ERROR_SEM_TIMEOUT);
    BluetoothWindowsHIDDevice device;
    open(device);
    EXPECT_EQ(device.connect("12:34:56:78:9A:BC", 0x13), 0);
    EXPECT_TRUE(logged("brackenfold::BluetoothWindowsHIDDevice::connect() DeviceIoControl failed with error 121"));
}

TEST_F(HidDevice, TypeAndConnectionStateAreReadFromTheDriver)
{
    BluetoothWindowsHIDDevice device;
    open(device);
    bfsim_hiddriver_set_device_type(0);
    // Starts at a value other than the driver's 0, so the check below proves that the answer was
    // written.
    uint32_t type = 2;
    EXPECT_EQ(device.getType(type), 1);
    EXPECT_EQ(type, 0u);

    uint32_t connected = 7;
    EXPECT_EQ(device.isConnected(connected), 1);
    EXPECT_EQ(connected, 0u);
    // Connecting the interrupt channel is what moves the simulated state to 1; the next read must
    // see it on the same open device.
    ASSERT_EQ(device.connect("12:34:56:78:9A:BC", 0x13), 2);
    EXPECT_EQ(device.isConnected(connected), 1);
    EXPECT_EQ(connected, 1u);
    bfsim_hiddriver_set_connection_state(2);  // anything but 1 is not connected
    EXPECT_EQ(device.isConnected(connected), 1);
    EXPECT_EQ(connected, 0u);

    // 0x22000C is function 3, the connection state, and 0x220004 is function 1, the device type.
    // ERROR_GEN_FAILURE is the 31 in the log lines.
    bfsim_hiddriver_fail_code(0x22000C, ERROR_GEN_FAILURE);
    bfsim_hiddriver_fail_code(0x220004, ERROR_GEN_FAILURE);
    connected = 7;
    type = 2;
    EXPECT_EQ(device.isConnected(connected), 0);
    EXPECT_EQ(device.getType(type), 0);
    EXPECT_EQ(connected, 7u);
    EXPECT_EQ(type, 2u);
    EXPECT_TRUE(logged("brackenfold::BluetoothWindowsHIDDevice::isConnected() DeviceIoControl failed with error 31"));
    EXPECT_TRUE(logged("brackenfold::BluetoothWindowsHIDDevice::getType() DeviceIoControl failed with error 31"));
}

TEST_F(HidDevice, ReportsAreWrittenOneEach)
{
    BluetoothWindowsHIDDevice device;
    open(device);
    ASSERT_EQ(device.connect("12:34:56:78:9A:BC", 0x13), 2);
    const uint8_t first[] = {0xA1, 0x01, 0x00}, second[] = {0xA1, 0x02};
    EXPECT_EQ(device.sendData(first, sizeof first), 0u);
    EXPECT_EQ(device.sendData(second, sizeof second), 0u);
    ASSERT_EQ(bfsim_hiddriver_report_count(0x13), 2u);
    Bytes read(3);
    size_t length = 0;
    bfsim_hiddriver_read_report(0x13, 0, read.data(), read.size(), &length);
    EXPECT_EQ(read, (Bytes{0xA1, 0x01, 0x00}));
    EXPECT_FALSE(logged("sendData"));  // nothing logged on success

    // With the link gone the handle is still open, so the write reaches the driver and returns its
    // error, 1167, and not ERROR_INVALID_HANDLE.
    bfsim_hiddriver_drop_link(0);
    EXPECT_EQ(device.sendData(first, sizeof first), static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(logged("brackenfold::BluetoothWindowsHIDDevice::sendData() WriteFile failed with error 1167"));
}

TEST_F(HidDevice, OnlyAWriteOfMoreThanFiveMillisecondsIsTraced)
{
    BluetoothWindowsHIDDevice device;
    open(device);
    ASSERT_EQ(device.connect("12:34:56:78:9A:BC", 0x13), 2);
    // With the clock under manual control a write lasts exactly the time set, which makes the
    // limit testable: 5 is not more than 5 and stays silent, 6 is logged.
    bfsim_clock_set_manual(1);
    const uint8_t report[] = {0xA1, 0x01};
    bfsim_hiddriver_set_write_millis(5);
    EXPECT_EQ(device.sendData(report, sizeof report), 0u);
    EXPECT_FALSE(logged("WriteFile took"));
    bfsim_hiddriver_set_write_millis(6);
    EXPECT_EQ(device.sendData(report, sizeof report), 0u);
    EXPECT_TRUE(logged("brackenfold::BluetoothWindowsHIDDevice::sendData() WriteFile took 6 ms!!!"));
}

// Writers on other threads while the owner closes, or while Windows removes the
// device and the callback closes it: the handle is closed once, after the
// writes under way, and later writes fail cleanly.
TEST_F(HidDevice, CloseMeetsWritesOnOtherThreads)
{
    for (bool byRemoval : {false, true}) {
        SCOPED_TRACE(byRemoval ? "closed by the removal callback" : "closed by the owner");
        BluetoothWindowsHIDDevice device;
        // The callback closes the device from within the removal notice, so close must work on the
        // monitoring thread while the writers still use the handle.
        ASSERT_FALSE(device.open([&device] { device.close(); }));
        ASSERT_EQ(device.connect("12:34:56:78:9A:BC", 0x13), 2);
        std::atomic<int> started{0};
        std::atomic<int> succeeded{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < 3; ++w) {
            writers.emplace_back([&] {
                const uint8_t report[] = {0xA1, 0x01};
                ++started;
                uint32_t result = 0;
                while ((result = device.sendData(report, sizeof report)) == 0) ++succeeded;
                EXPECT_TRUE(result == ERROR_INVALID_HANDLE || result == ERROR_DEVICE_REMOVED) << result;
            });
        }
        while (started < 3 || succeeded < 30) std::this_thread::yield();
        if (byRemoval)
            bfsim_hiddriver_request_removal();
        else
            device.close();
        // The writers hold references to the device and the counters, so they are joined before
        // anything is read or goes out of scope.
        for (auto& t : writers) t.join();
        // On both paths the device is already closed here; the repeated call must do nothing,
        // which the single "Closed" line below confirms.
        device.close();
        EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
        EXPECT_EQ(countLogged("brackenfold::BluetoothDriver::close() Closed "), 1u);
        // Equal counts show that no write was reported as successful without reaching the driver,
        // and none reached it while being reported as failed.
        EXPECT_EQ(bfsim_hiddriver_report_count(0x13), static_cast<size_t>(succeeded.load()));
        // The second pass needs a fresh driver with no reports, and the reset removes the
        // installed interface too, so it is installed again.
        bfsim_reset_all();
        installDriver();
    }
}

}  // namespace
