/*
 * Runs a BluetoothHIDClient directly against the simulated driver, with no manager or worker in
 * between. Frames go in through onFrame, and the tests read the bytes written on channel 0x13, the
 * log and the onDisconnected signal. The conversion and the write happen on the calling thread, so
 * results can be checked as soon as onFrame returns. Connecting writes two greetings of its own,
 * which is why the reports are cleared before frames are counted.
 */
#include "core/hid/BluetoothHIDClient.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/hid/HidLinkTestSupport.h"
#include "core/errors/ErrorAreas.h"

using namespace brackenfold;
using namespace brackenfold::testing;

namespace {

constexpr uint8_t kScanA = 0x1E;

class BluetoothHIDClientTest : public HidLinkTest {};

}  // namespace

TEST_F(BluetoothHIDClientTest, FramesAreConvertedForTheDriversMouseType)
{
    struct Case {
        uint32_t driverType;
        Bytes report;  // empty: refused
    };
    const Case cases[] = {
        {2, {0xA1, 0x01, 0x00, 0x05, 0x00, 0xFD, 0xFF, 0x00, 0x00}},
        {3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driverType);
        bfsim_hiddriver_reset();
        installDriver();
        LogCapture::clear();
        // Set after the driver reset, which would undo it, and before the client is built, which
        // would not notice a later change.
        bfsim_hiddriver_set_device_type(c.driverType);
        BluetoothHIDClient client;  // asks the driver's type once, here
        ASSERT_FALSE(client.connect(phone()));
        bfsim_hiddriver_clear_reports();
        client.onFrame(mouseFrame(5, -3));
        const std::vector<Bytes> sent = reports(0x13);
        if (c.report.empty()) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(logged("error parsing event."));
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], c.report);
        }
        client.disconnect();
    }
}

TEST_F(BluetoothHIDClientTest, AKeyWithoutUsageSendsNothing)
{
    BluetoothHIDClient client;
    ASSERT_FALSE(client.connect(phone()));
    bfsim_hiddriver_clear_reports();
    client.onFrame(keyFrame(0x70, true));
    // Nothing is sent at all, not even a report with empty key slots, which would tell the phone
    // that held keys were released.
    EXPECT_EQ(bfsim_hiddriver_report_count(0x13), 0u);
    EXPECT_TRUE(logged("error parsing event."));
    client.disconnect();
}

TEST_F(BluetoothHIDClientTest, ADisconnectForgetsHeldButtonsAndKeys)
{
    BluetoothHIDClient client;
    ASSERT_FALSE(client.connect(phone()));
    client.onFrame(mouseFrame(0, 0, IInputMediaBufferMouse::LEFT_DOWN));
    client.onFrame(keyFrame(kScanA, true));
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    ASSERT_FALSE(client.connect(phone()));
    bfsim_hiddriver_clear_reports();
    client.onFrame(mouseFrame(1, 0));
    client.onFrame(keyFrame(0x30, true));
    const std::vector<Bytes> sent = reports(0x13);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][2], 0x00);                                                                    // no button
    // Scan code 0x30 gives usage 0x05. Had the key held before the disconnect survived, its usage
    // 0x04 would also appear in the slots from byte 4 on.
    EXPECT_EQ(sent[1], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}));  // only the new key
    client.disconnect();
}

TEST_F(BluetoothHIDClientTest, AFailedWriteIsForwardedOnceWithItsError)
{
    BluetoothHIDClient client;
    std::vector<boost::system::error_code> downs;
    boost::signals2::scoped_connection slot =
        client.onDisconnected.connect([&](boost::system::error_code ec) { downs.push_back(ec); });
    ASSERT_FALSE(client.connect(phone()));
    bfsim_hiddriver_drop_link(0);
    client.onFrame(mouseFrame(1, 0));
    client.onFrame(mouseFrame(1, 0));  // already down: only a warning
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].value(), static_cast<int>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(logged("onDisconnected"));
}

TEST_F(BluetoothHIDClientTest, UnplugPassesToTheLink)
{
    BluetoothHIDClient client;
    // This client was never connected, so InvalidState is the link's own answer, handed through
    // unchanged.
    EXPECT_EQ(client.virtualCableUnplug(), HidErrors::InvalidState);
}
