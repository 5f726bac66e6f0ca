/*
 * Drives a BluetoothHIDClientManager from start to destruction against a simulated HID driver, a
 * test input source and a clock the tests can move. A frame emitted by the source is queued to the
 * manager's worker, and emit returns once the frame is handled, discarded or given up, so checks
 * may follow it directly. Start, stop and resume go through the same queue and answer by callback.
 * Several tests hold the worker at a gate to fix the order of queued work, then read the driver's
 * reports, the signals, the source's counters and the log.
 */
#include "core/hid/BluetoothHIDClientManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/common/Clock.h"
#include "core/errors/ErrorAreas.h"
#include "core/hid/HidLinkTestSupport.h"
#include "core/input/TemplateProxySimplified.h"
#include "platform/clock_control.h"

using namespace brackenfold;
using namespace brackenfold::testing;

namespace {

constexpr uint32_t kConnectCode = 0x220000;
constexpr uint32_t kTypeCode = 0x220004;
constexpr uint32_t kVersionCode = 0x220008;
constexpr uint8_t kScanA = 0x1E;  // usage 0x04

const Bytes kGreeting = {0xA1, 0x13, 0x03};

// What the manager reports through its signals, with the reports written at the
// time of each notice.
class Signals {
public:
    // Both slots lock because a signal can arrive on another thread while the test reads. Counting
    // reports inside the onConnected slot separates what was written before the notice from what
    // came after it.
    explicit Signals(BluetoothHIDClientManager& manager)
    {
        m_up = manager.onConnected.connect([this] {
            std::lock_guard<std::mutex> guard(m_lock);
            connectedAt.push_back(bfsim_hiddriver_report_count(0x13));
        });
        m_down = manager.onDisconnected.connect([this](boost::system::error_code ec) {
            std::lock_guard<std::mutex> guard(m_lock);
            down.push_back(ec);
        });
    }
    size_t ups()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return connectedAt.size();
    }
    std::vector<boost::system::error_code> downs()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return down;
    }
    size_t reportsAtUp(size_t index)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return connectedAt.at(index);
    }

private:
    std::mutex m_lock;
    std::vector<size_t> connectedAt;
    std::vector<boost::system::error_code> down;
    // Declared last and so destroyed first: the slots are disconnected before the vectors and the
    // mutex they use go away.
    boost::signals2::scoped_connection m_up, m_down;
};

boost::system::error_code startAndWait(BluetoothHIDClientManager& manager, const std::string& address = phone())
{
    std::promise<boost::system::error_code> result;
    manager.start(address, [&](boost::system::error_code ec) { result.set_value(ec); });
    return result.get_future().get();
}

boost::system::error_code stopAndWait(BluetoothHIDClientManager& manager)
{
    std::promise<boost::system::error_code> result;
    manager.stop([&](boost::system::error_code ec) { result.set_value(ec); });
    return result.get_future().get();
}

// Runs every task queued on the manager so far.
void drain(BluetoothHIDClientManager& manager)
{
    // A resume serves as the marker task, since its callback comes after the work queued before
    // it. It has effects of its own: it brings a suspended link back, so a drain cannot be used to
    // look at a suspended link. On a stopped manager it opens nothing.
    std::promise<void> done;
    manager.resumeConnection([&](boost::system::error_code) { done.set_value(); });
    done.get_future().wait();
}

// Holds the manager's worker inside a task until released.
class WorkerHold {
public:
    explicit WorkerHold(BluetoothHIDClientManager& manager) : m_gate(std::make_shared<Gate>())
    {
        // The worker holds the gate too: it may still be waking when this object goes.
        std::shared_ptr<Gate> gate = m_gate;
        manager.resumeConnection([gate](boost::system::error_code) { gate->waitOpen(); });
        // Returns once the worker is inside the gate, so work queued after this line stays queued
        // until release.
        m_gate->waitReached();
    }
    ~WorkerHold() { release(); }
    void release() { m_gate->open(); }

private:
    std::shared_ptr<Gate> m_gate;
};

// Compares the category as well as the value, because the same number in another category is a
// different error.
bool isSystem(const boost::system::error_code& ec, int value)
{
    return ec.value() == value && &ec.category() == &boost::system::system_category();
}

class ManagerTest : public HidLinkTest {
protected:
    void TearDown() override
    {
        // The manager goes first, so its shutdown still runs under the clock mode the test chose
        // and before the base fixture takes its own state down.
        manager.reset();
        testclock::setManual(false);
        HidLinkTest::TearDown();
    }
    // Called by the tests and not by a SetUp, so that those needing the manual clock can switch it
    // on before the manager exists.
    void make() { manager = boost::make_shared<BluetoothHIDClientManager>(KVStore()); }

    boost::shared_ptr<BluetoothHIDClientManager> manager;
};

}  // namespace

TEST_F(ManagerTest, StartConnectsAndAKeyAndAMoveReachTheDriverAsReportBytes)
{
    make();
    Signals signals(*manager);
    ASSERT_FALSE(startAndWait(*manager));
    EXPECT_EQ(signals.ups(), 1u);

    // The client's type query, then the control channel, then the interrupt channel.
    const std::vector<uint32_t> expectedCodes = {kTypeCode, kVersionCode, kConnectCode, kVersionCode, kConnectCode};
    EXPECT_EQ(driverCodes(), expectedCodes);
    EXPECT_EQ(reports(0x13), (std::vector<Bytes>{kGreeting, kGreeting}));

    auto source = TestInputSource::last();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->startCount(), 1);
    EXPECT_EQ(source->format().mouseType, 3u);
    EXPECT_EQ(source->format().keyboardType, 2u);
    EXPECT_EQ(source->format().touchType, 1u);
    EXPECT_EQ(source->format().typeFlags, 2u);

    source->emit(keyFrame(kScanA, true));
    source->emit(keyFrame(kScanA, false));
    source->emit(mouseFrame(5, -3));
    const std::vector<Bytes> sent = reports(0x13);
    // Two greetings and three frames make five reports, with the frames at indexes 2 to 4.
    ASSERT_EQ(sent.size(), 5u);
    // The press puts usage 0x04 in the first key slot, at byte 4; the release repeats the ten-byte
    // report with that slot back at zero.
    EXPECT_EQ(sent[2], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent[3], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Movement is sent as signed 16-bit values, low byte first: 5 becomes 05 00, and -3 is 0xFFFD,
    // which becomes FD FF.
    EXPECT_EQ(sent[4], (Bytes{0xA1, 0x01, 0x00, 0x05, 0x00, 0xFD, 0xFF, 0x00, 0x00}));

    // A second start leaves the first chain running.
    EXPECT_EQ(startAndWait(*manager), HidErrors::AlreadyStarted);
    EXPECT_EQ(TestInputSource::made().size(), 1u);
    EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x13));

    EXPECT_FALSE(stopAndWait(*manager));
    EXPECT_EQ(source->stopCount(), 1);
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
    // A requested stop is not a link loss, so onDisconnected stays silent. Stopping again also
    // succeeds and just leaves a log line.
    EXPECT_TRUE(signals.downs().empty());
    EXPECT_FALSE(stopAndWait(*manager));
    EXPECT_TRUE(logged("already stopped"));
}

TEST_F(ManagerTest, TheInputContextSetBeforeAStartReachesTheSource)
{
    make();
    auto context = boost::make_shared<int>(7);
    manager->setInputContext(boost::reinterpret_pointer_cast<IInputContext>(context));
    ASSERT_FALSE(startAndWait(*manager));
    auto source = TestInputSource::last();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->config().getContextAt("input").get(), static_cast<void*>(context.get()));
    EXPECT_FALSE(stopAndWait(*manager));
}

TEST_F(ManagerTest, AFailedConnectIsReportedAndTheNextFrameTriesAgain)
{
    make();
    Signals signals(*manager);
    bfsim_hiddriver_set_connect_result(0x13, ERROR_SEM_TIMEOUT);
    // A refused interrupt channel reaches the caller as -1 in the system category, not as the
    // driver's ERROR_SEM_TIMEOUT. The same value goes out through onDisconnected.
    EXPECT_TRUE(isSystem(startAndWait(*manager), -1));
    ASSERT_EQ(signals.downs().size(), 1u);
    EXPECT_TRUE(isSystem(signals.downs()[0], -1));
    // The control channel had already opened when 0x13 was refused, so zero handles shows that the
    // half-built link was closed.
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);

    // A failed connect leaves the manager started with its source running, so a later frame makes
    // a fresh attempt. The refused retry adds a second notice, and its frame is lost rather than
    // kept for the next connection.
    auto source = TestInputSource::last();
    source->emit(mouseFrame(1, 1));  // still refused: dropped
    EXPECT_EQ(signals.downs().size(), 2u);
    EXPECT_EQ(bfsim_hiddriver_report_count(0x13), 0u);

    bfsim_hiddriver_set_connect_result(0x13, 0);
    source->emit(mouseFrame(1, 1));
    EXPECT_EQ(signals.ups(), 1u);
    EXPECT_EQ(reports(0x13).size(), 3u);  // the greeting twice, then the frame
    EXPECT_FALSE(stopAndWait(*manager));
}

TEST_F(ManagerTest, AnIdleLinkIsSuspendedAndTheNextFrameReconnectsBeforeItIsSent)
{
    testclock::setManual(true);
    make();
    Signals signals(*manager);
    manager->setIdleTimeout(1000);
    ASSERT_FALSE(startAndWait(*manager));
    auto source = TestInputSource::last();

    // Checks both sides of the limit: 999 ms leaves the link up, and one more makes 1000 and
    // suspends it. The drain in between does not restart the wait, or the last millisecond would
    // not be enough.
    testclock::advance(std::chrono::milliseconds(999));
    drain(*manager);
    EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x13));
    testclock::advance(std::chrono::milliseconds(1));
    // Polls instead of draining, because the resume inside drain would reopen the link. The
    // suspension also refreshes the source.
    ASSERT_TRUE(eventually([] { return bfsim_hiddriver_open_handle_count() == 0; }));
    ASSERT_TRUE(eventually([&] { return source->refreshCount() == 1; }));
    EXPECT_TRUE(logged("idle timer ran out"));
    EXPECT_TRUE(signals.downs().empty());  // a suspension is no disconnection

    bfsim_hiddriver_clear_reports();
    source->emit(mouseFrame(2, 0));
    ASSERT_EQ(signals.ups(), 2u);
    EXPECT_EQ(signals.reportsAtUp(1), 2u);  // only the greeting was out when onConnected came
    const std::vector<Bytes> sent = reports(0x13);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], (Bytes{0xA1, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));

    // Switched off while a wait is pending: no suspension.
    manager->setIdleTimeout(0);
    drain(*manager);
    testclock::advance(std::chrono::milliseconds(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    drain(*manager);
    EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x13));
    EXPECT_FALSE(stopAndWait(*manager));
}

TEST_F(ManagerTest, AnExpiryQueuedBeforeAReArmDoesNotSuspend)
{
    testclock::setManual(true);
    make();
    manager->setIdleTimeout(1000);
    ASSERT_FALSE(startAndWait(*manager));
    auto source = TestInputSource::last();
    LogCapture::clear();
    {
        WorkerHold hold(*manager);
        // 1500 ms is past the 1000 ms limit, but the held worker cannot act on the expiry yet. The
        // frame queued next has to count as activity although the time ran out first.
        testclock::advance(std::chrono::milliseconds(1500));  // runs out while the worker is busy
        std::thread producer([&] { source->emit(mouseFrame(1, 0)); });
        ASSERT_TRUE(bfsim_clock_wait_for_pending(1, 5000));  // the frame is queued and waited for
        // Release has to come before the join: the producer waits for the worker, and under the
        // manual clock its timeout would not arrive by itself.
        hold.release();
        producer.join();
    }
    drain(*manager);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drain(*manager);
    // The log is the sign to look at, since drain would have reopened a suspended link. The report
    // count agrees: two greetings and one frame make 3, while a reconnection would add two more
    // greetings.
    EXPECT_FALSE(logged("idle timer ran out"));
    EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x13));
    EXPECT_EQ(reports(0x13).size(), 3u);
    EXPECT_FALSE(stopAndWait(*manager));
}

TEST_F(ManagerTest, PauseSuspendsAndResumeReconnects)
{
    make();
    Signals signals(*manager);
    ASSERT_FALSE(startAndWait(*manager));
    manager->pauseConnection();
    drain(*manager);  // drain resumes: the link comes back
    EXPECT_EQ(signals.ups(), 2u);
    EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x13));
    EXPECT_EQ(TestInputSource::last()->refreshCount(), 1);

    manager->pauseConnection();
    manager->pauseConnection();  // while down: nothing more
    std::promise<boost::system::error_code> resumed;
    manager->resumeConnection([&](boost::system::error_code ec) { resumed.set_value(ec); });
    EXPECT_FALSE(resumed.get_future().get());
    // Three pauses but two refreshes: a pause while the link is already down does nothing to the
    // source.
    EXPECT_EQ(TestInputSource::last()->refreshCount(), 2);
    EXPECT_EQ(signals.ups(), 3u);
    EXPECT_FALSE(stopAndWait(*manager));
}

TEST_F(ManagerTest, LinkLossWithFramesQueuedBehindItIsReportedOnceAndNotReconnected)
{
    make();
    Signals signals(*manager);
    ASSERT_FALSE(startAndWait(*manager));
    auto source = TestInputSource::last();
    std::vector<std::thread> producers;
    {
        WorkerHold hold(*manager);
        bfsim_hiddriver_drop_link(0);
        // emit blocks until its frame is dealt with, so getting three frames into the queue takes
        // three threads. k is captured by value because the loop changes it while they run.
        for (int k = 0; k < 3; ++k) producers.emplace_back([&, k] { source->emit(mouseFrame(k, 0)); });
        ASSERT_TRUE(bfsim_clock_wait_for_pending(3, 5000));
        bfsim_hiddriver_clear_calls();
    }
    for (auto& p : producers) p.join();
    drain(*manager);
    // The first failed write ends the session: the source is stopped, and the frames behind it
    // neither report again nor reconnect. After a failed connect, by contrast, the manager stays
    // started.
    ASSERT_EQ(signals.downs().size(), 1u);
    EXPECT_TRUE(isSystem(signals.downs()[0], ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(driverCodes().empty());  // no reconnect
    EXPECT_EQ(signals.ups(), 1u);
    EXPECT_EQ(source->stopCount(), 1);
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);

    // Stopped: a new start works.
    ASSERT_FALSE(startAndWait(*manager));
    EXPECT_EQ(TestInputSource::made().size(), 2u);
    EXPECT_FALSE(stopAndWait(*manager));
}

TEST_F(ManagerTest, ARemovalWhileFramesFlowEndsInOneNoticeWithTheClosedHandle)
{
    make();
    Signals signals(*manager);
    ASSERT_FALSE(startAndWait(*manager));
    auto source = TestInputSource::last();
    std::atomic<bool> flowing{true};
    std::thread producer([&] {
        while (flowing) source->emit(mouseFrame(1, 0));
    });
    ASSERT_TRUE(eventually([] { return bfsim_hiddriver_report_count(0x13) > 5; }));
    ASSERT_EQ(bfsim_hiddriver_request_removal(), 1);
    ASSERT_TRUE(eventually([&] { return signals.downs().size() == 1; }));
    flowing = false;
    producer.join();
    drain(*manager);
    ASSERT_EQ(signals.downs().size(), 1u);
    // The driver's removal may complete before the handle is closed on the
    // monitoring thread: a write in between reads the device removed.
    const boost::system::error_code down = signals.downs()[0];
    EXPECT_TRUE(isSystem(down, ERROR_INVALID_HANDLE) || isSystem(down, ERROR_DEVICE_REMOVED)) << down.value();
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
}

TEST_F(ManagerTest, AStopReleasesAWaitingProducerAtOnceAndDiscardsItsFrame)
{
    testclock::setManual(true);  // a 5 s wait could only end if the test moved the clock
    make();
    ASSERT_FALSE(startAndWait(*manager));
    auto source = TestInputSource::last();
    std::promise<boost::system::error_code> stopped, resumed;
    {
        WorkerHold hold(*manager);
        std::thread producer([&] { source->emit(mouseFrame(1, 0)); });
        ASSERT_TRUE(bfsim_clock_wait_for_pending(1, 5000));
        manager->stop([&](boost::system::error_code ec) { stopped.set_value(ec); });
        producer.join();  // let go while the worker is still held
        // Queued behind the stop, this resume finds a stopped manager: it answers without error
        // and opens nothing, as the zero handle count shows.
        manager->resumeConnection([&](boost::system::error_code ec) { resumed.set_value(ec); });
    }
    EXPECT_FALSE(stopped.get_future().get());
    EXPECT_FALSE(resumed.get_future().get());
    EXPECT_TRUE(logged("Got an input event while stopping, discarding this event"));
    EXPECT_TRUE(logged("stopping"));
    EXPECT_FALSE(logged("waited too much"));
    EXPECT_EQ(bfsim_hiddriver_report_count(0x13), 2u);  // the greeting only
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
}

TEST_F(ManagerTest, AFrameNotHandledInFiveSecondsIsGivenUp)
{
    testclock::setManual(true);
    make();
    ASSERT_FALSE(startAndWait(*manager));
    auto source = TestInputSource::last();
    {
        WorkerHold hold(*manager);
        std::thread producer([&] { source->emit(mouseFrame(1, 0)); });
        // The producer must already be waiting when the clock moves. A wait begun after the
        // advance would count its 5000 ms from the later time and not end.
        ASSERT_TRUE(bfsim_clock_wait_for_pending(1, 5000));
        testclock::advance(std::chrono::milliseconds(5000));
        producer.join();
        EXPECT_TRUE(logged("waited too much, returning"));
    }
    drain(*manager);
    // Giving up frees the producer but does not withdraw its task, so the frame goes out after the
    // release: two greetings plus one makes 3.
    EXPECT_EQ(bfsim_hiddriver_report_count(0x13), 3u);  // the task still ran
    EXPECT_FALSE(stopAndWait(*manager));
}

TEST_F(ManagerTest, AStartFailingInTheSourceEndsStoppedAndTheNextStartWorks)
{
    make();
    TestInputSource::failNextStart();
    const boost::system::error_code ec = startAndWait(*manager);
    // An exception from the source's start comes back as an error code, here 5, and the link is
    // closed again.
    EXPECT_TRUE(isSystem(ec, 5));
    EXPECT_TRUE(logged("exception while starting input provider: the window is gone"));
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
    ASSERT_FALSE(startAndWait(*manager));
    EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x13));
    EXPECT_FALSE(stopAndWait(*manager));
}

TEST_F(ManagerTest, DestroyingAStartedManagerStopsItAndCallsNothingAfter)
{
    make();
    Signals signals(*manager);
    ASSERT_FALSE(startAndWait(*manager));
    auto source = TestInputSource::last();
    manager.reset();
    EXPECT_EQ(source->stopCount(), 1);
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
    // The proxy outlives the manager in the source: a frame now goes nowhere.
    source->emit(mouseFrame(1, 0));
    EXPECT_EQ(bfsim_hiddriver_report_count(0x13), 2u);
    EXPECT_TRUE(signals.downs().empty());
}

TEST(TemplateProxySimplifiedTest, FramesGoToTheFunctionAndNeverToTheTarget)
{
    std::vector<boost::shared_ptr<IMediaBuffer>> seen;
    IMediaElement::TemplateProxySimplified<IMediaElement> proxy(
        [&](const boost::shared_ptr<IMediaBuffer>& frame) { seen.push_back(frame); }, "proxy");
    EXPECT_TRUE(boost::dynamic_pointer_cast<IMediaElement::Dummy>(proxy.getTarget()));
    struct Counting : IMediaElement {
        int frames = 0;
        void onFrame(const boost::shared_ptr<IMediaBuffer>&) override { ++frames; }
    };
    auto target = boost::make_shared<Counting>();
    proxy.registerTarget(target);
    const auto frame = mouseFrame(1, 1);
    proxy.onFrame(frame);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], frame);
    EXPECT_EQ(target->frames, 0);
    EXPECT_EQ(proxy.getTarget(), target);
    EXPECT_EQ(proxy.getName(), "proxy");

    IMediaElement::TemplateProxySimplified<IMediaElement> empty(nullptr, "");
    // An empty function is accepted at construction and fails on the first frame, with the
    // exception std::function throws when it holds nothing.
    EXPECT_THROW(empty.onFrame(frame), std::bad_function_call);
}

namespace {

// A client the test can make report the link down, from any thread.
class FakeClient : public IBluetoothHIDClient {
public:
    void onFrame(const boost::shared_ptr<IMediaBuffer>&) override { ++frames; }
    void disconnect() override { connected = false; }
    boost::system::error_code connect(std::string) override
    {
        connected = true;
        return boost::system::error_code(0, boost::system::system_category());
    }
    bool isConnected() override { return connected; }
    boost::system::error_code virtualCableUnplug() override { return {}; }

    std::atomic<bool> connected{false};
    std::atomic<int> frames{0};

    // Takes the real client's place in the factory. Clients are kept in creation order, so index 0
    // belongs to the first start and index 1 to the second. This shared ownership keeps the first
    // one alive after the manager drops it, which the late notice needs.
    static boost::shared_ptr<IBluetoothHIDClient> create(const std::string&, const std::string&, const std::string&,
                                                         const KVStore&)
    {
        auto made = boost::make_shared<FakeClient>();
        std::lock_guard<std::mutex> guard(lock);
        all.push_back(made);
        return made;
    }
    static inline std::mutex lock;
    static inline std::vector<boost::shared_ptr<FakeClient>> all;
};

}  // namespace

TEST_F(ManagerTest, ALinkDownNoticeFromAClientNoLongerInUseIsIgnored)
{
    FakeClient::all.clear();
    ScopedOSALRegistration fake("BluetoothHIDClient",
                                OSALFactory::Creator<IBluetoothHIDClient, KVStore>(&FakeClient::create));
    make();
    Signals signals(*manager);
    ASSERT_FALSE(startAndWait(*manager));
    std::promise<boost::system::error_code> restarted;
    {
        // The held worker fixes the order: stop, start, then the old client's notice. When the
        // notice is handled a new client is in use, and the manager has to tell the two apart.
        WorkerHold hold(*manager);
        manager->stop([](boost::system::error_code) {});
        manager->start(phone(), [&](boost::system::error_code ec) { restarted.set_value(ec); });
        // The first client reports its link down from another thread: the notice
        // is queued behind the stop and the new start.
        std::thread other([] { FakeClient::all.at(0)->onDisconnected(boost::system::error_code(1, boost::system::system_category())); });
        other.join();
    }
    EXPECT_FALSE(restarted.get_future().get());
    drain(*manager);
    EXPECT_TRUE(logged("from a client no longer in use, ignored"));
    EXPECT_TRUE(signals.downs().empty());
    ASSERT_EQ(FakeClient::all.size(), 2u);
    TestInputSource::last()->emit(mouseFrame(1, 0));
    EXPECT_EQ(FakeClient::all[1]->frames, 1);  // still started, on the new client
    EXPECT_FALSE(stopAndWait(*manager));
    // Done here and not left to TearDown, which runs after the factory registration has gone out
    // of scope.
    manager.reset();
    FakeClient::all.clear();
}
