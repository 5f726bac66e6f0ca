/*
 * Drives the client against a simulated HID driver and checks results, threads and clean-up. A
 * Completion carries a callback's result and thread name back to the test, CountingClient records
 * the link notices on their way through the virtual dispatchOnDisconnected, and TestInputSource
 * feeds frames into the link. Callbacks and notices arrive on other threads, so the tests wait on
 * promises or poll with eventually before they check.
 */
#include "core/hid/HidInputClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/ErrorAreas.h"
#include "core/hid/HidLinkTestSupport.h"

using namespace brackenfold;
using namespace brackenfold::testing;

namespace {

// A completion that keeps its result and the name of the thread it ran on.
struct Completion {
    // A promise can be set once and its future taken once, so a Completion serves a single call.
    // It must also outlive that call, because the callback holds a plain pointer to it.
    std::promise<std::pair<boost::system::error_code, std::string>> result;
    IBluetoothService::Callback callback()
    {
        return [this](boost::system::error_code ec) { result.set_value({ec, threadName()}); };
    }
    std::pair<boost::system::error_code, std::string> get() { return result.get_future().get(); }
};

// Counts the notices that reach the service through its virtual dispatch.
class CountingClient : public HidInputClient {
public:
    using HidInputClient::HidInputClient;
    // Records the notice before the base body emits the signal, so a test that sees it in
    // notices() cannot yet assume that the host's slot has run.
    void dispatchOnDisconnected(const boost::system::error_code& ec) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back({ec, threadName()});
        }
        HidInputClient::dispatchOnDisconnected(ec);
    }
    std::vector<std::pair<boost::system::error_code, std::string>> notices()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

private:
    std::mutex lock;
    std::vector<std::pair<boost::system::error_code, std::string>> seen;
};

const BluetoothPeer& thePhone()
{
    static const BluetoothPeer peer{CMacAddress(std::string(phone()))};
    return peer;
}

class HidInputClientTest : public HidLinkTest {};

}  // namespace

TEST_F(HidInputClientTest, ConnectRunsOnTheClientsThreadAndASecondConnectIsAlreadyStarted)
{
    auto client = boost::make_shared<HidInputClient>(KVStore());
    std::promise<std::string> upThread;
    boost::signals2::scoped_connection up = client->onConnected.connect([&] { upThread.set_value(threadName()); });
    Completion first, second;
    client->connect(thePhone(), first.callback());
    const auto result = first.get();
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, "HidInputClientIoThread");
    EXPECT_EQ(upThread.get_future().get(), "HidInputClientIoThread");
    EXPECT_TRUE(bfsim_hiddriver_channel_connected(0x13));
    EXPECT_TRUE(logged("HID started"));

    // Cleared so that the "HID started" found below can only come from the second connect.
    LogCapture::clear();
    client->connect(thePhone(), second.callback());
    EXPECT_EQ(second.get().first, HidErrors::AlreadyStarted);
    EXPECT_TRUE(logged("HID started"));
    EXPECT_FALSE(logged("failed to init HID"));

    Completion stopped;
    client->disconnect(stopped.callback());
    EXPECT_FALSE(stopped.get().first);
    EXPECT_TRUE(logged("HID disconnected"));
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
}

TEST_F(HidInputClientTest, AFailedStartReachesTheCallbackWithTheLinksError)
{
    bfsim_hiddriver_set_connect_result(0x11, ERROR_SEM_TIMEOUT);
    CountingClient client{KVStore()};
    Completion done;
    client.connect(thePhone(), done.callback());
    // The callback gets the value -1, not the ERROR_SEM_TIMEOUT that was set at the driver.
    EXPECT_EQ(done.get().first.value(), -1);
    EXPECT_TRUE(logged("failed to init HID, ec="));
    // The failed connection was also reported as a disconnection.
    ASSERT_TRUE(eventually([&] { return client.notices().size() == 1; }));
    EXPECT_EQ(client.notices()[0].second, "HidInputClientIoThread");
    // Joins the client's thread while the CountingClient is still whole. Left to the base
    // destructor, the join would come after lock and seen are destroyed, and a late notice could
    // still reach them.
    client.teardown();
}

TEST_F(HidInputClientTest, LinkLossReachesTheHostThroughDispatchOnDisconnected)
{
    CountingClient client{KVStore()};
    std::vector<boost::system::error_code> hostSaw;
    std::mutex lock;
    boost::signals2::scoped_connection slot = client.onDisconnected.connect([&](boost::system::error_code ec) {
        std::lock_guard<std::mutex> guard(lock);
        hostSaw.push_back(ec);
    });
    Completion done;
    client.connect(thePhone(), done.callback());
    ASSERT_FALSE(done.get().first);
    bfsim_hiddriver_drop_link(0);
    // The frame is emitted after the link was dropped, and the notice that follows carries the
    // driver's ERROR_DEVICE_NOT_CONNECTED.
    TestInputSource::last()->emit(mouseFrame(1, 0));
    ASSERT_TRUE(eventually([&] { return client.notices().size() == 1; }));
    EXPECT_EQ(client.notices()[0].first.value(), static_cast<int>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(client.notices()[0].second, "HidInputClientIoThread");
    ASSERT_TRUE(eventually([this] { return logged("onDisconnected - "); }));
    // Also waits for a notice that is still being handled: it was counted before the signal was
    // emitted, so without the join hostSaw might still be empty.
    client.teardown();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(hostSaw.size(), 1u);  // the default body emitted the signal
}

TEST_F(HidInputClientTest, ForceDisconnectReturnsAtOnceAndCompletesOnTheManagersThread)
{
    HidInputClient client{KVStore()};
    Completion connected, forced;
    client.connect(thePhone(), connected.callback());
    ASSERT_FALSE(connected.get().first);
    // The completion runs on the manager's own thread, unlike those of connect and disconnect,
    // which run on the client's.
    client.forceDisconnect(forced.callback());
    const auto result = forced.get();
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, "BluetoothHIDClientManagerIoThread");
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
}

TEST_F(HidInputClientTest, DeletingAConnectedClientStopsEverythingAndCallsNothingAfter)
{
    auto client = boost::make_shared<HidInputClient>(KVStore());
    std::atomic<int> calls{0};
    boost::signals2::scoped_connection down =
        client->onDisconnected.connect([&](boost::system::error_code) { ++calls; });
    Completion done;
    client->connect(thePhone(), done.callback());
    ASSERT_FALSE(done.get().first);
    // Holds a reference of its own, so the source can be examined and made to emit after the
    // client is gone.
    auto source = TestInputSource::last();
    // Gives up the scoped connection without disconnecting it, so the slot stays attached and
    // would count a notice raised during the deletion.
    down.release();
    // The destructor runs here on the test's thread and joins the client's thread, so calls is
    // final once this returns.
    client.reset();
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
    EXPECT_EQ(source->stopCount(), 1);
    source->emit(mouseFrame(1, 0));  // the proxy is left in the source: the frame goes nowhere
    // Both reports were written before the frame above, which adds none.
    EXPECT_EQ(bfsim_hiddriver_report_count(0x13), 2u);
    EXPECT_EQ(calls, 0);
}

TEST_F(HidInputClientTest, TheLastReferenceDroppedByACompletionOnTheClientsThreadEndsCleanly)
{
    auto client = boost::make_shared<HidInputClient>(KVStore());
    std::promise<void> released;
    // A second reference to the same client, kept in a shared holder so that the callback can
    // empty it.
    auto holder = std::make_shared<boost::shared_ptr<HidInputClient>>(client);
    Completion connected;
    client->connect(thePhone(), connected.callback());
    ASSERT_FALSE(connected.get().first);
    client->disconnect([holder, &released](boost::system::error_code) mutable {
        holder->reset();  // not the last yet: the test still holds one
        released.set_value();
    });
    released.get_future().wait();
    // Now the last one goes from a task on the client's own thread.
    std::promise<void> gone;
    HidInputClient* raw = client.get();
    // Moves the test's reference into a holder shared with the callback. From here only raw names
    // the client, and it is valid until that callback empties the holder.
    auto last = std::make_shared<boost::shared_ptr<HidInputClient>>(std::move(client));
    raw->setIdleTimeout(0);
    raw->disconnect([last, &gone](boost::system::error_code) {
        // Runs the destructor on the client's own thread, which therefore detaches itself. The
        // promise is set only after the destructor has returned, so waiting for gone covers the
        // whole shutdown.
        last->reset();
        gone.set_value();
    });
    // Drops only the test's share of the holder; the client's reference inside goes when the
    // callback resets it.
    last.reset();
    gone.get_future().wait();
    EXPECT_TRUE(eventually([] { return bfsim_hiddriver_open_handle_count() == 0; }));
}

TEST_F(HidInputClientTest, AnEmptyCallbackIsLoggedAndTheLoopRunsOn)
{
    HidInputClient client{KVStore()};
    // The start itself completes first. Calling the empty callback then throws, and the
    // exception's text is what the log is searched for.
    client.connect(thePhone(), IBluetoothService::Callback());
    ASSERT_TRUE(eventually([this] { return logged("call to empty boost::function"); }));
    Completion done;
    // Completes only if the loop was entered again after the exception.
    client.disconnect(done.callback());
    EXPECT_FALSE(done.get().first);
    EXPECT_EQ(bfsim_hiddriver_open_handle_count(), 0);
}
