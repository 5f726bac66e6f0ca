/*
 * Runs the client against a simulated driver, radio, registry and device list, and checks both its
 * results and its traces: the registry value, the reload call, the log lines and the handles left
 * open. The table tests reset the simulation for each row, then arrange it before making the
 * client, because the constructor already queries the driver. The helpers of the fixture read back
 * what a rename left behind.
 */
#include "core/hid/WindowsBluetoothHIDDeviceClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "core/bluetooth/DriverTestSupport.h"
#include "core/common/KVStore.h"
#include "core/common/OSALFactory.h"

using namespace brackenfold;

namespace {

using Bytes = std::vector<uint8_t>;

// One radio in three shapes: its instance id, the registry key built around that id, and the
// device path with # for the backslashes. A change to the id has to be made in all three.
const char* const kRadioId = "USB\\VID_1234&PID_5678\\6&ABCDEF01&0&3";
const char* const kKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\6&ABCDEF01&0&3\\Device Parameters";
const char* const kDevicePath = "\\\\.\\USB#VID_1234&PID_5678#6&ABCDEF01&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

class DeviceInfoClient : public brackenfold::testing::DriverTest {
protected:
    // The "Local Name" value: whether it exists, its type and bytes.
    static bool localName(uint32_t& type, Bytes& bytes)
    {
        // Read in two steps: the first call gives type and length, the second fills a buffer of
        // that length.
        size_t length = 0;
        if (!bfsim_registry_get_raw("HKLM", kKey, "Local Name", &type, nullptr, 0, &length)) return false;
        bytes.resize(length);
        bfsim_registry_get_raw("HKLM", kKey, "Local Name", nullptr, bytes.data(), bytes.size(), nullptr);
        return true;
    }
    // Whether the radio was told to reload, with the 32-bit value 4.
    static bool reloaded()
    {
        // Exactly one call is expected, so this also fails after a second rename without a reset
        // in between.
        if (bfsim_hiddriver_radio_call_count() != 1) return false;
        uint32_t code = 0;
        // Larger than the four bytes expected, so a longer input would still show in the length.
        Bytes input(8);
        size_t length = 0;
        bfsim_hiddriver_read_radio_call(0, &code, input.data(), input.size(), &length);
        // The code is the client's CTL_CODE worked out: 0x41 << 16 is 0x410000 and 0x402 << 2 is
        // 0x1008, together 0x411008. The value 4 is compared as little-endian bytes.
        return code == 0x411008 && length == 4 && Bytes(input.begin(), input.begin() + 4) == (Bytes{4, 0, 0, 0});
    }
};

// The rows without an answer set the driver's type to 0, so the 2 they expect can only be the
// client's fallback.
TEST_F(DeviceInfoClient, TheTypeIsAskedOnceAndIsRelativeWithoutADriver)
{
    struct Row {
        const char* name;
        bool installed;
        uint32_t driverType;
        uint32_t failure;  // of the type code
        uint32_t expected;
    } rows[] = {
        {"no driver", false, 0, 0, 2},
        {"absolute pointer", true, 0, 0, 0},
        {"digitizer", true, 1, 0, 1},
        {"relative mouse", true, 2, 0, 2},
        {"type code failing", true, 0, ERROR_GEN_FAILURE, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bfsim_reset_all();
        if (row.installed) installDriver();
        bfsim_hiddriver_set_device_type(row.driverType);
        // A failure of 0 leaves the type code working, as the rows that expect the driver's own
        // type show.
        bfsim_hiddriver_fail_code(0x220004, row.failure);
        WindowsBluetoothHIDDeviceClient client;
        EXPECT_EQ(client.getHidType(), row.expected);
        EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
        // The driver now says 1. A client that asked again would return that instead of its first
        // answer.
        bfsim_hiddriver_set_device_type(1);
        EXPECT_EQ(client.getHidType(), row.expected);  // asked at creation only
    }
}

TEST_F(DeviceInfoClient, TheRadioGetsTheNameAtItsKeyAndReloadsIt)
{
    // Listed first and with USB inside its id, so the test fails if the client takes the first
    // radio or matches USB anywhere in the text.
    bfsim_hiddriver_add_radio("BTHUSB\\NOT_THIS_ONE\\1");
    bfsim_hiddriver_add_radio(kRadioId);
    WindowsBluetoothHIDDeviceClient client;
    // The last two bytes are one letter in UTF-8, which makes the name seven bytes long.
    EXPECT_TRUE(client.setLocalDeviceName("Desk \xC3\xA9"));
    uint32_t type = 0;
    Bytes bytes;
    ASSERT_TRUE(localName(type, bytes));
    EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
    EXPECT_EQ(bytes, (Bytes{'D', 'e', 's', 'k', ' ', 0xC3, 0xA9}));  // byte for byte, no terminator
    EXPECT_TRUE(reloaded());
    EXPECT_EQ(bfsim_hiddriver_radio_handle_count(), 0);
}

TEST_F(DeviceInfoClient, AnEmptyNameIsWrittenEmptyAndStillReloaded)
{
    bfsim_hiddriver_add_radio(kRadioId);
    WindowsBluetoothHIDDeviceClient client;
    EXPECT_TRUE(client.setLocalDeviceName(""));
    uint32_t type = 0;
    // Starts with one byte, so finding it empty proves that the stored length of 0 was applied.
    Bytes bytes{1};
    ASSERT_TRUE(localName(type, bytes));
    EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(reloaded());
}

// The rows break the rename at one step after another. Each expects the log line of that step and
// says whether the name had reached the registry by then.
TEST_F(DeviceInfoClient, EachFailureGivesFalseWithItsLine)
{
    const std::string name = "brackenfold::WindowsBluetoothHIDDeviceClient::";
    struct Row {
        const char* name;
        void (*arrange)();
        std::string line;   // empty: nothing logged at all
        bool nameWritten;
    } rows[] = {
        {"radio not on USB", [] { bfsim_hiddriver_add_radio("BTHUSB\\RADIO\\1"); }, "", false},
        {"no radio", [] {}, "", false},
        {"device list failing",
         [] {
             bfsim_hiddriver_add_radio(kRadioId);
             // Error 5 in the expected lines is ERROR_ACCESS_DENIED.
             bfsim_setupapi_fail("SetupDiGetClassDevsW", ERROR_ACCESS_DENIED, 0);
         },
         name + "getInstanceID() SetupDiGetClassDevs failed with error 5", false},
        {"radio device not opened",
         [] {
             bfsim_hiddriver_add_radio(kRadioId);
             bfsim_hiddriver_fail("Radio:CreateFileW", ERROR_ACCESS_DENIED, 0);
         },
         name + "setLocalDeviceName() CreateFile(" + kDevicePath + ") failed with error 5", false},
        {"without administrator rights",
         [] {
             bfsim_hiddriver_add_radio(kRadioId);
             bfsim_registry_set_write_denied("HKLM", 1);
         },
         name + "setLocalDeviceName() RegOpenKeyEx(" + kKey + ") failed with error 5", false},
        {"key missing",
         [] {
             bfsim_hiddriver_add_radio(kRadioId);
             // The reset follows the radio's arrival because adding the radio also provides its
             // key. With the key gone, opening it gives error 2, file not found.
             bfsim_registry_reset();
         },
         name + "setLocalDeviceName() RegOpenKeyEx(" + kKey + ") failed with error 2", false},
        {"reload failing",
         [] {
             bfsim_hiddriver_add_radio(kRadioId);
             // The only row where the name is written, since the reload comes after the registry
             // write. ERROR_NOT_READY is 21.
             bfsim_hiddriver_fail_code(0x411008, ERROR_NOT_READY);
         },
         name + "setLocalDeviceName() DeviceIoControl failed with error 21", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bfsim_reset_all();
        row.arrange();
        WindowsBluetoothHIDDeviceClient client;
        // The constructor logs under the same class prefix. Without this clear, the rows that
        // expect no line at all would find that one.
        bfsim_debug_clear();
        EXPECT_FALSE(client.setLocalDeviceName("Phone link"));
        if (row.line.empty())
            EXPECT_FALSE(logged(name)) << log();
        else
            EXPECT_TRUE(logged(row.line)) << log();
        uint32_t type = 0;
        Bytes bytes;
        EXPECT_EQ(localName(type, bytes), row.nameWritten);
        // The failure paths must also release the radio, the key and the device list.
        EXPECT_EQ(bfsim_open_handle_count(), 0);
        EXPECT_EQ(bfsim_setupapi_open_set_count(), 0);
    }
}

// The row without a driver has driver type 0 as well, yet restores nothing: the client could not
// ask and holds its fallback of 2.
TEST_F(DeviceInfoClient, RestoringGivesTheComputersNameOnlyForAnAbsolutePointer)
{
    struct Row {
        const char* name;
        bool installed;
        uint32_t driverType;
        bool restored;
    } rows[] = {
        {"no driver", false, 0, false},
        {"relative mouse", true, 2, false},
        {"digitizer", true, 1, false},
        {"absolute pointer", true, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bfsim_reset_all();
        if (row.installed) installDriver();
        bfsim_hiddriver_set_device_type(row.driverType);
        bfsim_hiddriver_add_radio(kRadioId);
        bfsim_sysinfo_set_computer_name("DESK-7");
        WindowsBluetoothHIDDeviceClient client;
        client.restoreLocalDeviceName();
        uint32_t type = 0;
        Bytes bytes;
        // In the rows that restore nothing, the value must not exist at all, not merely differ.
        EXPECT_EQ(localName(type, bytes), row.restored);
        EXPECT_EQ(reloaded(), row.restored);
        if (row.restored) {
            EXPECT_EQ(bytes, (Bytes{'D', 'E', 'S', 'K', '-', '7'}));
            EXPECT_TRUE(logged("brackenfold::WindowsBluetoothHIDDeviceClient::restoreLocalDeviceName() Reset device "
                               "name back to DESK-7"));
        }
    }
}

TEST_F(DeviceInfoClient, RestoringWritesANonAsciiComputerNameAsUtf8)
{
    installDriver();
    bfsim_hiddriver_set_device_type(0);
    bfsim_hiddriver_add_radio(kRadioId);
    // The name passes through UTF-16 on its way to the radio. The two bytes C3 9C must come back
    // as such, where a Windows-1252 conversion would give the single byte DC.
    bfsim_sysinfo_set_computer_name("M\xC3\x9CLLER");  // MÜLLER
    WindowsBluetoothHIDDeviceClient client;
    client.restoreLocalDeviceName();
    uint32_t type = 0;
    Bytes bytes;
    ASSERT_TRUE(localName(type, bytes));
    EXPECT_EQ(bytes, (Bytes{'M', 0xC3, 0x9C, 'L', 'L', 'E', 'R'}));
}

// The first half has a name but no radio, the second a radio but no name. Both use the same
// client, whose type 0 was read at the start.
TEST_F(DeviceInfoClient, ARestoreThatFailsIsLoggedAndOneWithoutANameDoesNothing)
{
    installDriver();
    bfsim_hiddriver_set_device_type(0);
    bfsim_sysinfo_set_computer_name("DESK-7");
    WindowsBluetoothHIDDeviceClient client;
    client.restoreLocalDeviceName();  // no radio
    // The search for a radio logs nothing when it finds none, so this line from the restore is the
    // only sign of the failure.
    EXPECT_TRUE(logged("brackenfold::WindowsBluetoothHIDDeviceClient::restoreLocalDeviceName() Failed to reset "
                       "device name to DESK-7"));

    // With a radio present, the zero calls below must come from the failed name lookup and not
    // from a missing radio.
    bfsim_hiddriver_add_radio(kRadioId);
    bfsim_sysinfo_fail_computer_name(ERROR_NOT_ENOUGH_MEMORY);
    client.restoreLocalDeviceName();
    EXPECT_EQ(bfsim_hiddriver_radio_call_count(), 0u);
}

TEST_F(DeviceInfoClient, TheRegistryMakesItUnderItsName)
{
    installDriver();
    // Type 1 differs from the fallback of 2, so the answer below shows that the object from the
    // factory really asked the driver.
    bfsim_hiddriver_set_device_type(1);
    KVStore config;
    const boost::shared_ptr<IBluetoothHIDDeviceClient> client =
        OSALFactory::instance().create<IBluetoothHIDDeviceClient>(config, "");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->getHidType(), 1u);
}

}  // namespace
