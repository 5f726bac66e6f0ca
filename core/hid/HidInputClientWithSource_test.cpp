// The HID link end to end with the module's own input source: from the input
// context's signals to the report bytes at the virtual HID driver.
#include "core/hid/HidInputClient.h"

#include <gtest/gtest.h>

#include <future>

#include <boost/make_shared.hpp>

#include "core/bluetooth/DriverTestSupport.h"
#include "core/hid/HidLinkTestSupport.h"
#include "core/input/MouseTestSupport.h"

using namespace brackenfold;
using brackenfold::testing::Bytes;
using brackenfold::testing::DriverTest;
using brackenfold::testing::FakeInputContext;

namespace {

class HidWithInputSourceTest : public DriverTest {};

}  // namespace

TEST_F(HidWithInputSourceTest, AKeyPressAndAMoveOfTheContextReachTheDriver)
{
    installDriver();
    bfsim_hiddriver_set_device_type(0);  // absolute pointer
    auto context = boost::make_shared<FakeInputContext>();
    auto client = boost::make_shared<HidInputClient>(KVStore());
    client->setInputContext(context);
    std::promise<boost::system::error_code> connected;
    const BluetoothPeer peer{CMacAddress(std::string(brackenfold::testing::phone()))};
    client->connect(peer, [&](boost::system::error_code ec) { connected.set_value(ec); });
    ASSERT_FALSE(connected.get_future().get());

    // The client's type query and the source's, then control and interrupt channel.
    const std::vector<uint32_t> expected = {0x220004, 0x220004, 0x220008, 0x220000, 0x220008, 0x220000};
    EXPECT_EQ(brackenfold::testing::driverCodes(), expected);

    bfsim_hiddriver_clear_reports();
    // The keyboard source sends from a thread of its own: wait for its reports.
    context->onKeyDown(0x41, 0x1E, 1);
    context->onKeyUp(0x41, 0x1E);
    ASSERT_TRUE(brackenfold::testing::eventually([] { return bfsim_hiddriver_report_count(0x13) == 2; }));
    context->onAbsoluteMouseMove(100, 50);  // the mouse source sends on the caller's thread
    const std::vector<Bytes> sent = brackenfold::testing::reports(0x13);
    ASSERT_EQ(sent.size(), 3u) << log();
    EXPECT_EQ(sent[0], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent[1], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_EQ(sent[2].size(), 9u);
    EXPECT_EQ(sent[2][0], 0xA1);
    EXPECT_EQ(sent[2][1], 0x03);  // the absolute pointer report

    client.reset();
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
}
