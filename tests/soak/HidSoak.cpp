// The HID link: the host's HID input client over the virtual HID driver, with
// an input source the cycle drives. Connected and disconnected while eight
// threads hand key frames to the link; its faults are the phone's: a channel
// refused, the link dropped, the driver failing to open or to write.
#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "core/bluetooth/BluetoothPeer.h"
#include "core/common/CMacAddress.h"
#include "core/common/KVStore.h"
#include "core/common/OSALTesting.h"
#include "core/hid/HidInputClient.h"
#include "core/hid/HidLinkTestSupport.h"
#include "platform/control.h"
#include "platform/windows.h"
#include "tests/soak/Soak.h"

namespace soak {
namespace {

using brackenfold::BluetoothPeer;
using brackenfold::HidInputClient;
using brackenfold::testing::TestInputSource;

// Takes HidInputClient through connect, key traffic and disconnect, with await() turning its
// callbacks into blocking calls. Key frames are emitted on the TestInputSource made for the
// connection, so setUp must have registered that source before a cycle runs. A cycle with a fault
// checks that the failure is reported once and that a later connect works. Otherwise two rounds
// compare the reports on channel 0x13 with the frames sent, and the client is then released while
// connected. The Notices counters run on through the whole cycle.
const BluetoothPeer& phonePeer()
{
    static const BluetoothPeer peer{brackenfold::CMacAddress(std::string(brackenfold::testing::phone()))};
    return peer;
}

// Lives from setUp to tearDown, so the cycles between them all get the test source.
std::unique_ptr<brackenfold::ScopedOSALRegistration> g_source;

// Calls the client's operation and waits for its callback; returns its code.
template <class Op>
boost::system::error_code await(Op op)
{
    // Shared with the callback, which may still run after the wait below has given up and this
    // function has returned.
    auto done = std::make_shared<std::promise<boost::system::error_code>>();
    auto result = done->get_future();
    // The callback may come only once: a second set_value on the same promise throws.
    op([done](boost::system::error_code ec) { done->set_value(ec); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return boost::system::errc::make_error_code(boost::system::errc::timed_out);
    return result.get();
}

// Held by shared pointer in the client's slots, so that a late signal still finds its counters.
struct Notices {
    Counter connected, disconnected;
};

void hidCycle(Cycle& cycle)
{
    TestInputSource::forget();
    bfsim_hiddriver_install_interface(brackenfold::testing::driverPath(), 1);
    auto client = boost::make_shared<HidInputClient>(brackenfold::KVStore());
    auto notices = std::make_shared<Notices>();
    client->onConnected.connect([notices] { notices->connected.add(); });
    client->onDisconnected.connect([notices](boost::system::error_code) { notices->disconnected.add(); });
    // Both helpers capture the client variable by reference, so they cannot be used once it has
    // been reset or moved from.
    auto connect = [&] { return await([&](auto cb) { client->connect(phonePeer(), cb); }); };
    auto disconnect = [&] { return await([&](auto cb) { client->disconnect(cb); }); };

    if (cycle.fault) {
        const std::string& f = cycle.fault->name;
        // These two faults need a working link and are set after the connect; the others must be
        // in place before it. The match is by text, so these names have to stay equal to those in
        // hidInputClientSubject().
        const bool afterConnect = f == "the phone drops the link" || f == "the driver fails a write";
        if (!afterConnect) cycle.fault->set(true);
        const boost::system::error_code first = connect();
        if (afterConnect) {
            cycle.check(!first, "connect failed: " + first.message());
            cycle.fault->set(true);
            // The press and release give the failing write something to send.
            if (auto source = TestInputSource::last()) {
                source->emit(brackenfold::testing::keyFrame(0x04, true));
                source->emit(brackenfold::testing::keyFrame(0x04, false));
            }
            cycle.check(notices->disconnected.waitFor(1), "the lost link was not reported");
        } else {
            cycle.check(static_cast<bool>(first), "a refused connect succeeded");
            // A refused connect has to show twice: as the error in its callback and as an
            // onDisconnected signal.
            cycle.check(notices->disconnected.waitFor(1), "the failed connect was not reported as a disconnection");
        }
        // The link is already down, so the result does not matter. What counts is that this call
        // adds no second report.
        disconnect();
        cycle.check(notices->disconnected.value() == 1,
                    "the failure was reported " + std::to_string(notices->disconnected.value()) + " times");
        cycle.check(bfsim_hiddriver_open_handle_count() == 0, "driver handles left open after the failure");
        // Clears the refused channels and the failing driver calls. For the dropped link it does
        // nothing, as that switch acts only when turned on.
        cycle.fault->set(false);
        // Works again on the next connect.
        const boost::system::error_code again = connect();
        cycle.check(!again, "the connect after the fault failed: " + again.message());
        cycle.check(bfsim_hiddriver_channel_connected(0x13) == 1, "no interrupt channel after the fault ended");
        disconnect();
        client.reset();
        cycle.check(bfsim_hiddriver_open_handle_count() == 0, "driver handles left open");
        return;
    }

    for (int round = 0; round < 2; ++round) {
        const boost::system::error_code up = connect();
        cycle.check(!up, "connect failed: " + up.message());
        // The counter is not reset between rounds: round 0 waits for 1, round 1 for 2.
        cycle.check(notices->connected.waitFor(round + 1), "no onConnected");
        auto source = TestInputSource::last();
        if (!source) {
            cycle.check(false, "no input source was made");
            break;
        }
        // Reports from earlier rounds are still in this count, so the checks below use the
        // difference.
        const size_t before = bfsim_hiddriver_report_count(0x13);
        std::atomic<int> sent{0};
        {
            Load load(
                [source, &sent](int thread, int round) {
                    // One scan code per thread, so presses and releases of different threads do
                    // not mix. The round here is the thread's own, not the loop's: even presses,
                    // odd releases.
                    const uint8_t scan = static_cast<uint8_t>(0x10 + thread);
                    source->emit(brackenfold::testing::keyFrame(scan, round % 2 == 0));
                    ++sent;
                },
                cycle.load, 50);
            load.stop();
        }
        // Without load, one press and release are sent from here so that the delivery check has
        // something to count.
        if (!cycle.load) {
            source->emit(brackenfold::testing::keyFrame(0x1E, true));
            source->emit(brackenfold::testing::keyFrame(0x1E, false));
            sent += 2;
        }
        // One report is expected for each frame: with 16 before and 8 sent, it waits for 24.
        const bool delivered = brackenfold::testing::eventually(
            [&] { return bfsim_hiddriver_report_count(0x13) >= before + static_cast<size_t>(sent); });
        cycle.check(delivered, "key reports lost: " + std::to_string(bfsim_hiddriver_report_count(0x13) - before) +
                                   " of " + std::to_string(sent));
        const boost::system::error_code down = disconnect();
        cycle.check(!down, "disconnect failed: " + down.message());
        // Checked after the disconnect so that late reports count too. Up to two more reports than
        // frames are accepted: for 2 sent, 4 pass and 5 fail.
        cycle.check(bfsim_hiddriver_report_count(0x13) - before <= static_cast<size_t>(sent) + 2,
                    "key reports sent twice: " + std::to_string(bfsim_hiddriver_report_count(0x13) - before) + " for " +
                        std::to_string(sent));
        cycle.check(bfsim_hiddriver_open_handle_count() == 0, "driver handles left open after disconnect");
    }

    // The last reference goes while connected.
    connect();
    switch (cycle.lastHolder) {
    case 0: {  // a completion on the client's own thread
        auto gone = std::make_shared<std::promise<void>>();
        // Taken before the move below, which leaves client null.
        HidInputClient* raw = client.get();
        auto last = std::make_shared<boost::shared_ptr<HidInputClient>>(std::move(client));
        raw->disconnect([last, gone](boost::system::error_code) {
            // The client is released inside its own callback, and only then is the waiting thread
            // let go.
            last->reset();
            gone->set_value();
        });
        // Gives up this function's share, so that the callback holds the last one. Without this
        // the client would outlive the completion.
        last.reset();
        cycle.check(gone->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready,
                    "the completion holding the last reference never ran");
        break;
    }
    case 1:
        onOtherThread([&] { client.reset(); });
        break;
    default:
        client.reset();
    }
    // Polled, because the driver handles may be closed a little after the last reference has gone.
    cycle.check(brackenfold::testing::eventually([] { return bfsim_hiddriver_open_handle_count() == 0; }),
                "driver handles left open after the client went");
    TestInputSource::forget();
}

}  // namespace

Subject hidInputClientSubject()
{
    // The last list names the lastHolder variants in the order of the switch in hidCycle: 0 is the
    // completion, 1 the other thread.
    Subject s{
        "HidInputClient",
        hidCycle,
        {
            {"the phone refuses the control channel",
             [](bool on) { bfsim_hiddriver_set_connect_result(0x11, on ? ERROR_SEM_TIMEOUT : 0); }, ""},
            {"the phone refuses the interrupt channel",
             [](bool on) { bfsim_hiddriver_set_connect_result(0x13, on ? ERROR_SEM_TIMEOUT : 0); }, ""},
            {"the driver fails to open", [](bool on) { bfsim_hiddriver_fail("Driver:CreateFileW", on ? ERROR_ACCESS_DENIED : 0, 0); },
             ""},
            {"the phone drops the link", [](bool on) { if (on) bfsim_hiddriver_drop_link(0); }, ""},
            {"the driver fails a write", [](bool on) { bfsim_hiddriver_fail("Driver:WriteFile", on ? ERROR_DEVICE_NOT_CONNECTED : 0, 0); },
             ""},
        },
        {"a completion on its own thread", "another host thread"},
    };
    // Registered under the name "GenericInputSource", so that the client's request for an input
    // source is met by TestInputSource::create.
    s.setUp = [] {
        g_source = std::make_unique<brackenfold::ScopedOSALRegistration>(
            "GenericInputSource",
            brackenfold::OSALFactory::Creator<brackenfold::IInputSource, brackenfold::KVStore, brackenfold::InputFormat>(
                &TestInputSource::create));
    };
    s.tearDown = [] {
        TestInputSource::forget();
        g_source.reset();
    };
    return s;
}

}  // namespace soak
