/*
 * Checks the exact report bytes that the provider's actions produce, and what happens to them
 * without a device or a usable key. RecordingDevice stands at the end of the path and keeps a copy
 * of each report, while CountingProvider sits in the middle and counts the frames passing through
 * dispatchReport. The tests run several actions on one provider, because buttons and key slots
 * carry over from report to report.
 */
#include "core/hid/HIDReportProvider.h"

#include <gtest/gtest.h>

#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/LogCapture.h"
#include "core/hid/IHIDDeviceClient.h"

using namespace brackenfold;
using brackenfold::testing::LogCapture;

namespace {

using Bytes = std::vector<uint8_t>;

// A link that keeps what it is sent.
class RecordingDevice : public IHIDDeviceClient::Dummy {
public:
    // Copies the bytes, because the report they point into is a local of dispatchReport and ends
    // with that call.
    void sendReport(const uint8_t* report, uint32_t length) override { sent.emplace_back(report, report + length); }
    std::vector<Bytes> sent;
};

// Sees every action through the virtual dispatch.
class CountingProvider : public HIDReportProvider {
public:
    int dispatched = 0;

protected:
    void dispatchReport(const boost::shared_ptr<IMediaBuffer>& frame) override
    {
        // Counted ahead of the base call, so an action that is dropped there counts too.
        ++dispatched;
        HIDReportProvider::dispatchReport(frame);
    }
};

class HIDReportProviderTest : public ::testing::Test {
protected:
    HIDReportProviderTest() : device(boost::make_shared<RecordingDevice>()) { provider.setDevice(device); }

    LogCapture log;
    boost::shared_ptr<RecordingDevice> device;
    CountingProvider provider;
};

constexpr uint32_t kScanA = 0x1E;  // usage 0x04
constexpr uint32_t kScanB = 0x30;  // usage 0x05

}  // namespace

TEST_F(HIDReportProviderTest, MouseActionsGiveRelativeReportsThatKeepTheButtons)
{
    provider.sendMouseLeftClick(true);
    provider.sendMouseMove(10, 0);
    provider.sendMouseLeftClick(false);
    provider.sendMouseRightClick(true);
    // In 16 bits -2 is 0xFFFE, so x reads FE FF, low byte first. The right button pressed before
    // stays set as 0x02 in byte 2.
    provider.sendMouseMove(-2, 3);
    provider.sendMouseRightClick(false);
    provider.sendMouseScroll(-3);
    // A zero delta still gives a report, with all movement and wheel bytes 0.
    provider.sendMouseScroll(0);
    provider.sendMouseScroll(120);
    const std::vector<Bytes> expected = {
        {0xA1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xA1, 0x01, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xA1, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xA1, 0x01, 0x02, 0xFE, 0xFF, 0x03, 0x00, 0x00, 0x00},
        {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD, 0xFF},
        {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x78, 0x00},
    };
    EXPECT_EQ(device->sent, expected);
    EXPECT_EQ(provider.dispatched, 9);
}

TEST_F(HIDReportProviderTest, KeysFillSlotsAndResetForgetsThem)
{
    provider.sendKey(kScanA, true);
    provider.sendKey(kScanA, true);  // held twice: a second slot
    // 0x130 is cut to 0x30, so usage 0x05 takes the third slot.
    provider.sendKey(0x100 | kScanB, true);  // only the low byte counts
    // One release frees both slots that hold 0x04, and 0x05 stays in the third slot instead of
    // moving up.
    provider.sendKey(kScanA, false);
    ASSERT_EQ(device->sent.size(), 4u);
    EXPECT_EQ(device->sent[0], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(device->sent[1], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(device->sent[2], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0x04, 0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(device->sent[3], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));

    provider.sendMouseLeftClick(true);
    provider.resetState();
    EXPECT_EQ(device->sent.size(), 5u);  // the reset sends nothing
    // The left button was not released before the reset, yet byte 2 of this report is 0. The key
    // after it lands in the first slot again, so buttons and slots were both cleared.
    provider.sendMouseMove(1, 1);
    provider.sendKey(kScanA, true);
    EXPECT_EQ(device->sent[5], (Bytes{0xA1, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(device->sent[6], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(HIDReportProviderTest, AKeyWithoutUsageIsDroppedWithAWarning)
{
    // Scan code 0 gives no usage, so the conversion fails and dispatchReport returns before it
    // reaches the device.
    provider.sendKey(0, true);
    EXPECT_TRUE(device->sent.empty());
    EXPECT_TRUE(log.has("failed disptching report - conversion failed"));
}

TEST(HIDReportProviderWithoutDevice, ActionsAreDroppedAndResetStillClears)
{
    LogCapture log;
    HIDReportProvider provider;
    provider.sendMouseLeftClick(true);
    provider.sendKey(kScanA, true);
    EXPECT_TRUE(log.has("No device defined!"));
    provider.resetState();
    auto device = boost::make_shared<RecordingDevice>();
    provider.setDevice(device);
    provider.sendMouseMove(0, 0);
    ASSERT_EQ(device->sent.size(), 1u);
    EXPECT_EQ(device->sent[0][2], 0x00);  // no button was recorded without a device

    // A second setDevice redirects the reports: the first device stays at one report and the new
    // one gets the next.
    auto other = boost::make_shared<RecordingDevice>();
    provider.setDevice(other);
    provider.sendMouseMove(0, 0);
    EXPECT_EQ(device->sent.size(), 1u);
    EXPECT_EQ(other->sent.size(), 1u);
}
