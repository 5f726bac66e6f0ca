/*
 * Runs HIDDeviceClient against a simulated HID driver and checks what reaches the driver, what the
 * client returns or signals, and what it logs. A test arranges a failure or a link drop through
 * the bfsim_hiddriver calls, drives the client, then reads reports and handle counts back. Channel
 * 0x11 is control and 0x13 is interrupt. Notices may come from other threads, so they are gathered
 * under a lock, and the test of the unplug wait replaces real waiting with a manual clock.
 */
#include "core/hid/HIDDeviceClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/bluetooth/DriverTestSupport.h"
#include "core/hid/HidLinkTestSupport.h"
#include "core/common/Clock.h"
#include "core/errors/ErrorAreas.h"
#include "platform/clock_control.h"

using namespace brackenfold;
using brackenfold::testing::DriverTest;
using brackenfold::testing::LogCapture;
using brackenfold::testing::driverPath;
using brackenfold::testing::eventually;

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kPhone = "12:34:56:78:9A:BC";

// A failed read gives an empty vector, so the comparison with the expected bytes fails. Indexes
// count from zero on each channel separately.
Bytes reportAt(uint16_t psm, size_t index)
{
    uint8_t buffer[64] = {};
    size_t length = 0;
    if (!bfsim_hiddriver_read_report(psm, index, buffer, sizeof buffer, &length)) return Bytes();
    return Bytes(buffer, buffer + length);
}

struct DriverCall {
    uint32_t code;
    Bytes input;
};
std::vector<DriverCall> driverCalls()
{
    std::vector<DriverCall> calls;
    for (size_t i = 0; i < bfsim_hiddriver_call_count(); ++i) {
        DriverCall call{0, Bytes(16)};
        size_t length = 0;
        bfsim_hiddriver_read_call(i, &call.code, call.input.data(), call.input.size(), &length);
        call.input.resize(length);
        calls.push_back(call);
    }
    return calls;
}

bool isSystem(const boost::system::error_code& ec, int value)
{
    return ec.value() == value && &ec.category() == &boost::system::system_category();
}

// Records every notice of both signals of the client.
class Notices {
public:
    // Looked up through HIDDeviceClient, onDisconnected is the class's own signal; the interface
    // reference is what reaches the other one of the same name.
    explicit Notices(HIDDeviceClient& client)
    {
        IHIDDeviceClient& base = client;
        m_base = base.onDisconnected.connect([this](boost::system::error_code ec) { add(m_fromInterface, ec); });
        m_own = client.onDisconnected.connect([this](boost::system::error_code ec) { add(m_fromClass, ec); });
    }
    std::vector<boost::system::error_code> fromInterface() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_fromInterface;
    }
    std::vector<boost::system::error_code> fromClass() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_fromClass;
    }

private:
    void add(std::vector<boost::system::error_code>& to, const boost::system::error_code& ec)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        to.push_back(ec);
    }
    mutable std::mutex m_lock;
    std::vector<boost::system::error_code> m_fromInterface, m_fromClass;
    // Declared last so that they are destroyed first: the slots are disconnected before the lists
    // and the mutex they use go away. In the tests Notices is declared after the client, so the
    // connections also end before the client's destructor runs.
    boost::signals2::scoped_connection m_base, m_own;
};

class HIDDeviceClientTest : public DriverTest {
protected:
    void SetUp() override { installDriver(); }
};

}  // namespace

TEST_F(HIDDeviceClientTest, ConnectOpensControlThenInterruptAndGreetsTwiceOnTheInterruptChannel)
{
    HIDDeviceClient client;
    ASSERT_FALSE(client.connect(kPhone));
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 2);

    // The 10-byte connect request holds the six address bytes reversed, the channel number as a
    // little-endian 16-bit value (0x0011 gives 11 00), and a last pair that is 1 for control and 2
    // for interrupt.
    const std::vector<DriverCall> calls = driverCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].code, 0x220008u);  // version, then the channel
    EXPECT_EQ(calls[1].code, 0x220000u);
    EXPECT_EQ(calls[1].input, (Bytes{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x11, 0x00, 0x01, 0x00}));
    EXPECT_EQ(calls[2].code, 0x220008u);
    EXPECT_EQ(calls[3].code, 0x220000u);
    EXPECT_EQ(calls[3].input, (Bytes{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x13, 0x00, 0x02, 0x00}));
    ASSERT_EQ(bfsim_hiddriver_report_count(0x13), 2u);
    EXPECT_EQ(reportAt(0x13, 0), (Bytes{0xA1, 0x13, 0x03}));
    EXPECT_EQ(reportAt(0x13, 1), (Bytes{0xA1, 0x13, 0x03}));
    EXPECT_EQ(bfsim_hiddriver_report_count(0x11), 0u);

    // A second connect leaves the link alone.
    EXPECT_EQ(client.connect(kPhone), HidErrors::InvalidState);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 2);

    const uint8_t report[] = {0xA1, 0x02, 0x00, 0x04};
    client.sendReport(report, sizeof report);
    EXPECT_EQ(reportAt(0x13, 2), Bytes(report, report + sizeof report));

    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
    EXPECT_EQ(countLogged("Closing socket"), 2u);
    client.disconnect();
    EXPECT_TRUE(logged("can only disconnect while connected/connecting."));
}

TEST_F(HIDDeviceClientTest, AFailedConnectReturnsTheChannelsErrorAndLeavesNothingOpen)
{
    struct Case {
        const char* what;
        void (*arrange)();
        const char* address;
        int error;
        const char* line;
    };
    // A refused channel comes back as -1 and not as the driver's ERROR_SEM_TIMEOUT, while a failed
    // write keeps its own code, here 31. The last argument of bfsim_hiddriver_fail is the number
    // of calls let through first: with 1 the first greeting passes and the second fails.
    const Case cases[] = {
        {"no driver", [] { bfsim_hiddriver_remove_interface(driverPath()); }, kPhone, -1,
         "failed connecting ctrl socket: -1"},
        {"driver too old", [] { bfsim_hiddriver_set_version(3); }, kPhone, 136, "Invalid HID driver version"},
        {"driver too new", [] { bfsim_hiddriver_set_version(5); }, kPhone, 136, "Invalid HID driver version"},
        {"short address", [] {}, "12:34:56:78:9A:B", -1, "failed connecting ctrl socket: -1"},
        {"control refused", [] { bfsim_hiddriver_set_connect_result(0x11, ERROR_SEM_TIMEOUT); }, kPhone, -1,
         "failed connecting ctrl socket: -1"},
        {"interrupt refused", [] { bfsim_hiddriver_set_connect_result(0x13, ERROR_SEM_TIMEOUT); }, kPhone, -1,
         "failed connecting interrupt socket: -1"},
        {"second greeting refused", [] { bfsim_hiddriver_fail("Driver:WriteFile", ERROR_GEN_FAILURE, 1); }, kPhone,
         ERROR_GEN_FAILURE, "Unable to send data. error=31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset drops what the previous row arranged, so it has to come before this row's own
        // change. The log is cleared too, because three rows expect the same control socket line
        // and an old one would satisfy the check.
        bfsim_hiddriver_reset();
        installDriver();
        LogCapture::clear();
        c.arrange();
        HIDDeviceClient client;
        const boost::system::error_code ec = client.connect(c.address);
        EXPECT_TRUE(isSystem(ec, c.error)) << ec.value();
        EXPECT_FALSE(client.isConnected());
        EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
        EXPECT_FALSE(bfsim_hiddriver_channel_connected(0x11));
        EXPECT_TRUE(logged(c.line));
    }
}

TEST_F(HIDDeviceClientTest, AWriteFailureTearsTheLinkDownAndNotifiesOnceOnBothSignals)
{
    HIDDeviceClient client;
    Notices notices(client);
    const uint8_t report[] = {0xA1, 0x01, 0x00, 0x05, 0x00, 0x00};
    client.sendReport(report, sizeof report);  // not connected yet: only a warning
    EXPECT_TRUE(logged("already disconnected"));
    ASSERT_FALSE(client.connect(kPhone));

    // The next write fails with 1167, ERROR_DEVICE_NOT_CONNECTED. That send closes both channels,
    // and the same code appears in the log line and in both notices.
    bfsim_hiddriver_drop_link(0);
    client.sendReport(report, sizeof report);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
    EXPECT_TRUE(logged("Failed sending buffer - socket failure, err: 1167"));
    ASSERT_EQ(notices.fromInterface().size(), 1u);
    EXPECT_TRUE(isSystem(notices.fromInterface()[0], ERROR_DEVICE_NOT_CONNECTED));
    ASSERT_EQ(notices.fromClass().size(), 1u);
    EXPECT_EQ(notices.fromClass()[0], notices.fromInterface()[0]);

    LogCapture::clear();
    client.sendReport(report, sizeof report);
    EXPECT_TRUE(logged("already disconnected"));
    EXPECT_EQ(notices.fromInterface().size(), 1u);
}

TEST_F(HIDDeviceClientTest, ASlotMayCallTheClientBackBecauseTheLockIsReleasedFirst)
{
    HIDDeviceClient client;
    ASSERT_FALSE(client.connect(kPhone));
    std::atomic<bool> reconnected{false};
    IHIDDeviceClient& base = client;
    // Runs inside sendReport. Were the client's lock held during the signal, the other thread
    // would wait for it, the join would wait for that thread, and the test would hang. The link
    // must also be closed by now, since connect refuses a live one.
    boost::signals2::scoped_connection slot = base.onDisconnected.connect([&](boost::system::error_code) {
        // Another thread that takes the client's lock must not block on it.
        std::thread other([&] { reconnected = !client.connect(kPhone); });
        other.join();
    });
    bfsim_hiddriver_drop_link(0);
    const uint8_t report[] = {0xA1, 0x01};
    client.sendReport(report, sizeof report);
    // The link made inside the slot outlives the failed send: sendReport must not close anything
    // after it has emitted the signal.
    EXPECT_TRUE(reconnected);
    EXPECT_TRUE(client.isConnected());
    client.disconnect();
}

namespace {

// Runs the unplug on a thread of its own and moves the manual clock on by
// 500 ms whenever that thread sleeps, until it returns.
boost::system::error_code unplugWithManualClock(HIDDeviceClient& client, int* sleeps)
{
    testclock::setManual(true);
    std::atomic<bool> done{false};
    boost::system::error_code result;
    std::thread unplug([&] {
        result = client.virtualCableUnplug();
        done = true;
    });
    *sleeps = 0;
    while (!done) {
        // Waits briefly for one sleeper and gives up if there is none, so the loop gets back to
        // checking done when the unplug returns without another sleep.
        if (bfsim_clock_wait_for_pending(1, 20)) {
            ++*sleeps;
            bfsim_clock_advance_millis(500);
        }
    }
    unplug.join();
    testclock::setManual(false);
    return result;
}

}  // namespace

TEST_F(HIDDeviceClientTest, VirtualCableUnplugWaitsForThePhoneToDropTheLink)
{
    struct Case {
        const char* what;
        int dropAfter;  // probes after the unplug byte; negative: never
        int expectedSleeps;  // the probes made, one after each sleep
        boost::system::error_code expected;
        bool connectedAfter;
        size_t notices;
    };
    const boost::system::error_code ok(0, boost::system::system_category());
    // The unplug gives up after ten probes with TimeoutReached; the link then stays up and no
    // notice goes out. A drop on the fourth probe ends the wait with success and one notice.
    const Case cases[] = {
        {"drops within the first 500 ms", 1, 1, ok, false, 1},
        {"drops on the fourth probe", 4, 4, ok, false, 1},
        {"never drops", -1, 10, HidErrors::TimeoutReached, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bfsim_hiddriver_reset();
        installDriver();
        LogCapture::clear();
        HIDDeviceClient client;
        Notices notices(client);
        ASSERT_FALSE(client.connect(kPhone));
        bfsim_hiddriver_drop_after_unplug(c.dropAfter);
        int sleeps = 0;
        EXPECT_EQ(unplugWithManualClock(client, &sleeps), c.expected);
        // The probes are counted by their lines: an advance may land while a finished
        // sleep is still on the clock's list, so the number of advances may be higher.
        EXPECT_GE(sleeps, c.expectedSleeps);
        EXPECT_EQ(client.isConnected(), c.connectedAfter);
        EXPECT_EQ(reportAt(0x11, 0), Bytes{0x15});
        // A line is written for each probe that still finds the link up. A drop on probe 4 leaves
        // 3 lines, a drop on probe 1 leaves none, and the timeout leaves 10.
        EXPECT_EQ(countLogged("socket is still not disconnected... let's wait a bit more..."),
                  static_cast<size_t>(c.connectedAfter ? 10 : c.expectedSleeps - 1));
        ASSERT_EQ(notices.fromInterface().size(), c.notices);
        if (c.notices) {
            // A link that ends because of the unplug is announced with value 0, unlike a failed
            // write, whose notice carries the error.
            EXPECT_TRUE(isSystem(notices.fromInterface()[0], 0));
        }
        client.disconnect();
    }
}

TEST_F(HIDDeviceClientTest, VirtualCableUnplugRefusesALinkThatIsNotUp)
{
    HIDDeviceClient client;
    // Three refusals are told apart: InvalidState when connect was never called,
    // SocketIsDisconnected when the probe finds the link down, and the write's own error when the
    // unplug byte cannot be sent.
    EXPECT_EQ(client.virtualCableUnplug(), HidErrors::InvalidState);

    ASSERT_FALSE(client.connect(kPhone));
    bfsim_hiddriver_drop_link(0x13);  // the probe of the interrupt channel reads not connected
    EXPECT_EQ(client.virtualCableUnplug(), HidErrors::SocketIsDisconnected);
    EXPECT_TRUE(logged("called virtual cable unplug while disconnected."));
    EXPECT_EQ(bfsim_hiddriver_report_count(0x11), 0u);
    client.disconnect();

    bfsim_hiddriver_follow_channel_state();
    ASSERT_FALSE(client.connect(kPhone));
    // Armed after connect, as the greetings use the same write and would fail first. With 0 calls
    // let through, the unplug byte is the write that fails.
    bfsim_hiddriver_fail("Driver:WriteFile", ERROR_GEN_FAILURE, 0);
    EXPECT_TRUE(isSystem(client.virtualCableUnplug(), ERROR_GEN_FAILURE));
    // Unlike a failed sendReport, a failed unplug write does not tear the link down.
    EXPECT_TRUE(client.isConnected());
    bfsim_hiddriver_fail("Driver:WriteFile", 0, 0);
    client.disconnect();
}

TEST_F(HIDDeviceClientTest, ARemovalClosesTheHandlesAndTheNextSendFailsOnce)
{
    HIDDeviceClient client;
    Notices notices(client);
    ASSERT_FALSE(client.connect(kPhone));
    ASSERT_EQ(bfsim_hiddriver_request_removal(), 1);
    // The handles are closed on the driver's monitoring thread.
    ASSERT_TRUE(eventually([] { return bfsim_hiddriver_open_handle_count() == 0; }));
    EXPECT_EQ(countLogged("System initiated device removal"), 2u);
    EXPECT_TRUE(client.isConnected());  // nothing has been sent since

    const uint8_t report[] = {0xA1, 0x01};
    client.sendReport(report, sizeof report);
    ASSERT_EQ(notices.fromInterface().size(), 1u);
    // The handle is already closed when the write is tried, so the error is ERROR_INVALID_HANDLE
    // and not the 1167 of a dropped link.
    EXPECT_TRUE(isSystem(notices.fromInterface()[0], ERROR_INVALID_HANDLE));
    EXPECT_FALSE(client.isConnected());
}

TEST_F(HIDDeviceClientTest, ARemovalWhileReportsFlowEndsInOneNoticeWithTheClosedHandle)
{
    HIDDeviceClient client;
    Notices notices(client);
    ASSERT_FALSE(client.connect(kPhone));
    std::atomic<int> sent{0};
    // The loop has no other exit than the client going down, so the join below also proves that a
    // failed send ends the connected state.
    std::thread writer([&] {
        const uint8_t report[] = {0xA1, 0x01, 0x00, 0x01, 0x00, 0x00};
        while (client.isConnected()) {
            client.sendReport(report, sizeof report);
            ++sent;
        }
    });
    while (sent < 3) std::this_thread::yield();
    ASSERT_EQ(bfsim_hiddriver_request_removal(), 1);
    writer.join();
    ASSERT_EQ(notices.fromInterface().size(), 1u);
    // The removal may complete before the monitoring thread closes the handle:
    // a write in between reads the device removed, one after it the handle closed.
    const boost::system::error_code down = notices.fromInterface()[0];
    EXPECT_TRUE(isSystem(down, ERROR_INVALID_HANDLE) || isSystem(down, ERROR_DEVICE_REMOVED)) << down.value();
    ASSERT_TRUE(eventually([] { return bfsim_hiddriver_open_handle_count() == 0; }));
    // A channel the failed write has already closed gets no removal callback any more.
    EXPECT_LE(countLogged("System initiated device removal"), 2u);
}

TEST_F(HIDDeviceClientTest, DestroyingAConnectedClientClosesBothChannels)
{
    {
        // The inner block makes the destructor run before the handles are counted. No disconnect
        // is called, so the closing is the destructor's work.
        HIDDeviceClient client;
        ASSERT_FALSE(client.connect(kPhone));
    }
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
}
