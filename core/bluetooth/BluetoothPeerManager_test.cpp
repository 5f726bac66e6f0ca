/*
 * Drives a real BluetoothPeerManager against a simulated radio and phones (the bfsim_bt_ calls)
 * and a hand-moved clock, and checks what comes out of its six signals, its log lines and the
 * answers sent to the phones. PeerManagerTest sets up radio, manager and Recorder; the Recorder
 * turns each signal into an Event, which tests wait for on their own thread while the machine
 * works on its thread. Since the two threads run side by side, a test has to wait for an event, a
 * log line or a getPeers round trip before it moves the clock.
 */
#include "core/bluetooth/BluetoothPeerManager.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/bluetooth/BluetoothStateMachine.h"
#include "core/common/Clock.h"
#include "core/common/LogCapture.h"
#include "core/errors/ApiCategory.h"
#include "platform/control.h"
#include "platform/text.h"
#include "platform/windows.h"

namespace pmtest {
using namespace brackenfold;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using PeerPtr = BluetoothPeerManager::PeerPtr;
using Log = brackenfold::testing::LogCapture;
using ErrorCode = boost::system::error_code;
namespace errc = boost::system::errc;

constexpr uint64_t kRadio = 0x001A7DDA7113ull;
// In ascending order the phones are kLow, kPhone, kOther, which the ordering test relies on. As
// text kPhone is 12:34:56:78:9A:BC and kOther A0:B1:C2:D3:E4:F5, the forms expected in log lines.
constexpr uint64_t kPhone = 0x123456789ABCull;
constexpr uint64_t kOther = 0xA0B1C2D3E4F5ull;
constexpr uint64_t kLow = 0x000000000042ull;
constexpr int kRealWaitMillis = 10000;  // only so that a broken machine fails instead of hanging
constexpr int kNumericComparison = 3;
// This is 3840 ms; moving the clock by it ends an inquiry that is already waiting.
constexpr auto kInquiry = 3 * 1280ms;  // the machine's inquiries last three units
const std::string kMachine = "brackenfold::BluetoothStateMachine::";
const std::string kRescanDone =
    "Leaving function brackenfold::BluetoothStateMachine::doRescanCachedPeers::<lambda_1>::operator ()";

ErrorCode generic(errc::errc_t e) { return errc::make_error_code(e); }
// Boost compares error codes by value and category, so the expected success needs the generic
// category; a default-constructed code has the system category and is not equal to it.
const ErrorCode kOk(0, boost::system::generic_category());
ErrorCode windowsError(int value, const std::string& call)
{
    return ErrorCode(value, ApiCategory<Win32Api>::getCategory("BluetoothWindows:" + call));
}

std::string text(uint64_t address)
{
    char buffer[32];
    bfsim_bt_format_address(address, buffer, sizeof buffer);
    return buffer;
}
// An empty pointer gives the text (none), so a signal that carries no peer shows up in a failed
// comparison instead of crashing the slot.
std::string text(const PeerPtr& peer)
{
    return peer ? bfp::wideToUtf8(peer->address().getStdStringAddress()) : std::string("(none)");
}

// Counts from the last Log::clear on and without overlaps, as the search goes on behind the end of
// each hit.
size_t occurrences(const std::string& part)
{
    const std::string all = Log::text();
    size_t count = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) ++count;
    return count;
}

// Real-time limit only so that a broken machine fails instead of hanging.
bool eventually(const std::function<bool()>& condition)
{
    // Measures real steady time, since the clock under test stands still until a test moves it.
    // The condition is tried once more after the limit, in case it came true during the last
    // sleep.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// One emission of a manager signal, as the slot saw it.
struct Event {
    std::string kind;  // started, peers, request, pairedByUser, pairFinished, unpairFinished
    ErrorCode error;
    bool btOn = false;
    std::vector<std::string> addresses;  // peers: the list; others: the one peer
    PeerPtr peer;
    std::string thread;
};

class Recorder {
public:
    // The slots capture this, so the recorder has to outlive the manager's signals. It has to be
    // connected before start, because onStarted is emitted before start returns.
    void connect(BluetoothPeerManager& manager)
    {
        manager.onStarted.connect([this](ErrorCode e) { add({"started", e}); });
        manager.onPeersUpdated.connect([this](bool on, BluetoothPeerManager::PeerVector list) {
            Event event{"peers"};
            event.btOn = on;
            // Addresses are turned into text at once, on the machine's thread, so the event keeps
            // the list as it was even when the machine goes on.
            for (const PeerPtr& p : list) event.addresses.push_back(text(p));
            add(event);
        });
        manager.onPairRequest.connect([this](PeerPtr p) { add(withPeer("request", p, {})); });
        manager.onPairedByUser.connect([this](PeerPtr p) { add(withPeer("pairedByUser", p, {})); });
        manager.onPairFinished.connect([this](PeerPtr p, ErrorCode e) { add(withPeer("pairFinished", p, e)); });
        manager.onUnpairFinished.connect([this](PeerPtr p, ErrorCode e) { add(withPeer("unpairFinished", p, e)); });
    }
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    std::vector<std::string> kinds()
    {
        std::vector<std::string> out;
        for (const Event& e : events()) out.push_back(e.kind);
        return out;
    }
    int count(const std::string& kind)
    {
        int n = 0;
        for (const Event& e : events()) n += e.kind == kind;
        return n;
    }
    // The n-th event (from 1) of the kind, once it has been emitted.
    Event waitFor(const std::string& kind, int n = 1)
    {
        // Counts from the first event ever recorded, not from the moment of the call: with n = 2
        // it returns at once if two events of the kind have come already. If the limit runs out,
        // the test is marked failed and an empty Event is returned.
        std::unique_lock<std::mutex> lock(m_lock);
        Event found;
        const bool seen = m_changed.wait_for(lock, std::chrono::milliseconds(kRealWaitMillis), [&] {
            int k = 0;
            for (const Event& e : m_events) {
                if (e.kind == kind && ++k == n) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(seen) << "no " << kind << " #" << n;
        return found;
    }
    // Runs on the machine's thread in the slot of each event, after it is recorded.
    void onEach(std::function<void(const Event&)> hook)
    {
        // An empty function removes the hook, but add works on a copy, so a call already under way
        // runs to its end.
        std::lock_guard<std::mutex> guard(m_lock);
        m_hook = std::move(hook);
    }

private:
    static Event withPeer(const char* kind, const PeerPtr& p, ErrorCode e)
    {
        Event event{kind, e};
        event.peer = p;
        event.addresses.push_back(text(p));
        return event;
    }
    void add(Event event)
    {
        char name[64] = {};
        bfsim_thread_name(0, name, sizeof name);
        event.thread = name;
        std::function<void(const Event&)> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(event);
            hook = m_hook;
        }
        m_changed.notify_all();
        // Runs without the lock, so a hook may block, or call back into the manager or the
        // recorder, without stopping a test that reads the events.
        if (hook) hook(event);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::function<void(const Event&)> m_hook;
};

// An implementation that cannot start.
class UnstartableImpl : public IBluetoothImpl {
public:
    // Only start fails here; each asynchronous operation calls its completion at once with
    // success. What a test sees after the failed start therefore comes from the machine's refusal
    // and not from this class.
    ErrorCode start(bool) override { return generic(errc::no_such_device); }
    void stop() override {}
    std::wstring getLocalName() override { return L"Unstartable"; }
    CMacAddress getLocalAddress() override { return CMacAddress(kRadio); }
    ErrorCode verifyHidDriverVersion() override { return ErrorCode(); }
    ErrorCode enableDiscoverable() override { return ErrorCode(); }
    ErrorCode disableDiscoverable() override { return ErrorCode(); }
    bool isDiscoverable() override { return false; }
    bool isBluetoothOn() override { return true; }
    void rescanPeers(Completion c) override { c(ErrorCode()); }
    void discoverOnce(Completion c, uint16_t) override { c(ErrorCode()); }
    void pair(const CMacAddress&, Completion c) override { c(ErrorCode()); }
    void authRemote(const CMacAddress&, Completion c) override { c(ErrorCode()); }
    void unpair(const CMacAddress&, Completion c) override { c(ErrorCode()); }
    void refuseRemote(const CMacAddress&, Completion c) override { c(ErrorCode()); }
};

// An implementation whose searches end when the test says so.
class ScriptedImpl : public UnstartableImpl {
public:
    // Starts without error, unlike its base; rescans are kept open, while the other operations
    // still end at once.
    ErrorCode start(bool) override { return ErrorCode(); }
    void rescanPeers(Completion c) override
    {
        // The machine calls this while the test may be waiting in rescan on another thread, so
        // both go through the lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_rescans.push_back(std::move(c));
        m_changed.notify_all();
    }
    // Waits for the n-th rescan (from 1) and hands out its completion.
    Completion rescan(size_t n)
    {
        // The completion is copied and stays in the list, so n keeps its meaning and a test may
        // wait for rescan 3 before it completes rescan 2.
        std::unique_lock<std::mutex> lock(m_lock);
        EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::milliseconds(kRealWaitMillis),
                                       [&] { return m_rescans.size() >= n; }));
        return m_rescans.size() >= n ? m_rescans[n - 1] : Completion([](const ErrorCode&) {});
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Completion> m_rescans;
};

class PeerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manual clock has to be on before the machine exists, so that its timers run on
        // simulated time from the first one on.
        testclock::setManual(true);
        ASSERT_EQ(bfsim_bt_radio_add(kRadio, "Desk PC", 0x1C010C), 1);
        manager = boost::make_shared<BluetoothPeerManager>();
        recorder.connect(*manager);
    }
    void TearDown() override
    {
        // The manager goes first, while the clock and the factory it was started with are still in
        // place. After a test that gave its manager away this does nothing.
        manager.reset();
        BluetoothStateMachine::setImplementationFactoryForTesting({});
        testclock::setManual(false);
    }

    // Started, and the first rescan's list is in.
    void startAndSettle(bool incomingPairing)
    {
        // Afterwards the recorder holds started and the first list, the machine is in Idle and the
        // 5-second rescan timer is armed, so tests can count from there.
        manager->start(incomingPairing);
        recorder.waitFor("peers");
        settle(1);
    }
    // The n-th rescan has ended and what it posted has run (so the rescan timer is armed in Idle).
    void settle(size_t rescans)
    {
        // The number counts from the last Log::clear. The getPeers that follows waits for its turn
        // on the machine's thread, by which time the tasks posted by the rescan have run.
        ASSERT_TRUE(eventually([&] { return occurrences(kRescanDone) >= rescans; })) << "rescan " << rescans;
        manager->getPeers();
    }
    PeerPtr listed(uint64_t address)
    {
        // Compares by address and returns the shared object itself, so tests can check that the
        // machine kept the same peer and not just an equal one.
        for (const PeerPtr& p : manager->getPeers())
            if (p->address().getUllAddress() == address) return p;
        return PeerPtr();
    }
    // The phone asks to pair; the implementation has taken the request.
    void phoneRequests(uint64_t address)
    {
        // The count is taken before the phone asks; taken afterwards, it could already include the
        // request, and the wait would ask for one too many.
        const int before = bfsim_bt_request_count();
        ASSERT_EQ(bfsim_bt_phone_request_pairing(address, kNumericComparison, 123456), 1);
        ASSERT_TRUE(bfsim_bt_wait_for_requests(before + 1, kRealWaitMillis));
    }
    struct Answer {
        uint64_t address = 0;
        // The start value -1 is neither accept (0) nor refuse (1), so it cannot be mistaken for an
        // answer.
        int negative = -1;
    };
    Answer response(int index)
    {
        Answer a;
        bfsim_bt_response(index, &a.address, nullptr, nullptr, &a.negative, nullptr);
        return a;
    }

    // Members are destroyed in reverse order, so the recorder outlives the manager whose slots
    // point to it.
    Log log;
    Recorder recorder;
    boost::shared_ptr<BluetoothPeerManager> manager;
};

// --- Start and stop ------------------------------------------------------------------

TEST_F(PeerManagerTest, StartReportsOnceBeforeReturningThenTheFirstListEachStartItsOwn)
{
    // The phone is remembered before the start, so the first rescan already lists it. The first
    // start registers for pairing requests (count 1); the second passes false and the count falls
    // to 0, which shows that the first machine's registration went with it.
    bfsim_bt_phone_add(kPhone, "Phone", 0x5A020C, BFSIM_BT_REMEMBERED);
    manager->start(true);
    // onStarted came before start returned (the first list may follow at any time).
    ASSERT_FALSE(recorder.events().empty());
    ASSERT_EQ(recorder.events()[0].kind, "started");
    EXPECT_EQ(recorder.events()[0].error, kOk);
    EXPECT_EQ(recorder.events()[0].thread, "BluetoothStateMachineThread");
    const Event first = recorder.waitFor("peers");
    EXPECT_TRUE(first.btOn);
    EXPECT_EQ(first.addresses, std::vector<std::string>{text(kPhone)});
    EXPECT_EQ(first.thread, "BluetoothStateMachineThread");
    EXPECT_EQ(bfsim_bt_registration_count(), 1);

    // Again over the live machine: that one goes without its shutdown and says nothing more.
    manager->start(false);
    EXPECT_EQ(recorder.count("started"), 2);
    recorder.waitFor("peers", 2);
    EXPECT_EQ(bfsim_bt_registration_count(), 0);
    EXPECT_EQ(recorder.count("started"), 2);
}

TEST_F(PeerManagerTest, ImplementationThatCannotStartEndsInFini)
{
    BluetoothStateMachine::setImplementationFactoryForTesting([] { return std::make_unique<UnstartableImpl>(); });
    manager->start(true);
    ASSERT_EQ(recorder.kinds(), std::vector<std::string>{"started"});
    EXPECT_EQ(recorder.events()[0].error, generic(errc::no_such_device));
    EXPECT_TRUE(log.has(kMachine + "doInit: unable to initialize bluetooth implementation"));

    // A failed start leaves a live machine in Fini: it answers queries but logs and drops events.
    // The getPeers here also makes sure that both events were handled before the log is read.
    manager->startDiscovery();
    manager->refreshPeers();
    EXPECT_TRUE(manager->getPeers().empty());
    EXPECT_TRUE(log.has("Event brackenfold::BluetoothState::startDiscovery not processed in BluetoothStateFini"));
    EXPECT_TRUE(log.has("Event brackenfold::BluetoothState::refreshPeers not processed in BluetoothStateFini"));
    EXPECT_EQ(manager->enableDiscoverable(), generic(errc::function_not_supported));
    // Queries still reach the implementation.
    EXPECT_EQ(manager->getLocalName(), L"Unstartable");
    EXPECT_EQ(recorder.kinds(), std::vector<std::string>{"started"});
}

TEST_F(PeerManagerTest, FailedRegistrationStartsWithoutTheRequestPath)
{
    // Windows refuses the registration, yet the start counts as a success and goes on without it.
    // A request from the phone then finds nobody registered, and the simulation returns 0 instead
    // of 1.
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    ASSERT_EQ(bfsim_bt_fail_call("BluetoothRegisterForAuthenticationEx", ERROR_NOT_ENOUGH_MEMORY, 0, 0), 1);
    startAndSettle(true);
    EXPECT_EQ(recorder.events()[0].error, kOk);
    EXPECT_TRUE(log.has(kMachine + "doInit: unable to register for pairing requests"));
    EXPECT_EQ(bfsim_bt_registration_count(), 0);
    EXPECT_EQ(bfsim_bt_phone_request_pairing(kPhone, kNumericComparison, 1), 0);
}

TEST_F(PeerManagerTest, StopWithoutStartOnlyDisconnects)
{
    // SetUp connected one slot to each signal, so the zeros below come from stop, although there
    // was no machine to shut down.
    manager->stop();
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(manager->onStarted.num_slots(), 0u);
    EXPECT_EQ(manager->onUnpairFinished.num_slots(), 0u);
}

TEST_F(PeerManagerTest, StopSwitchesDiscoverabilityOffEmitsNothingAndDisconnects)
{
    // Discoverability is switched on only after settling, because Idle is the state that accepts
    // it. stop has to take it back, and the number of events is the same before and after, so the
    // shutdown itself emits nothing.
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_REMEMBERED);
    startAndSettle(true);
    ASSERT_EQ(manager->enableDiscoverable(), kOk);
    EXPECT_EQ(bfsim_bt_radio_discoverable(kRadio), 1);
    const size_t before = recorder.events().size();

    manager->stop();
    EXPECT_EQ(bfsim_bt_radio_discoverable(kRadio), 0);
    EXPECT_EQ(bfsim_bt_registration_count(), 0);
    EXPECT_EQ(recorder.events().size(), before);
    for (size_t slots : {manager->onStarted.num_slots(), manager->onPeersUpdated.num_slots(),
                         manager->onPairRequest.num_slots(), manager->onPairedByUser.num_slots(),
                         manager->onPairFinished.num_slots(), manager->onUnpairFinished.num_slots()})
        EXPECT_EQ(slots, 0u);
    // Not started any more.
    EXPECT_TRUE(manager->getPeers().empty());
    EXPECT_EQ(manager->enableDiscoverable(), generic(errc::function_not_supported));
}

TEST_F(PeerManagerTest, WithoutAMachineOperationsDoNothing)
{
    // The same calls run before the first start and after a stop, since both leave the manager
    // without a machine. The log is cleared in between, so the second round needs its own warning
    // line.
    const auto check = [&] {
        manager->refreshPeers();
        manager->enablePeerScans(true);
        manager->startDiscovery();
        manager->stopDiscovery();
        manager->pairPeer(boost::make_shared<BluetoothPeer>(CMacAddress(kPhone)));
        manager->authPair(PeerPtr());
        manager->cancelPair();
        manager->unpair(PeerPtr());
        EXPECT_FALSE(manager->isBluetoothOn());
        EXPECT_EQ(manager->getLocalName(), L"");
        EXPECT_TRUE(manager->getLocalAddress().isEmpty());
        EXPECT_EQ(manager->verifyHidDriverVersion(), generic(errc::function_not_supported));
        EXPECT_EQ(manager->enableDiscoverable(), generic(errc::function_not_supported));
        EXPECT_EQ(manager->disableDiscoverable(), generic(errc::function_not_supported));
        EXPECT_TRUE(manager->getPeers().empty());
        EXPECT_TRUE(log.has("brackenfold::BluetoothPeerManager::pairPeer: not started, nothing done"));
    };
    check();  // before start
    startAndSettle(false);
    manager->stop();
    Log::clear();
    check();  // after stop
    EXPECT_EQ(recorder.count("started"), 1);
}

// --- Calls from the machine's own thread -----------------------------------------------

TEST_F(PeerManagerTest, WaitingCallsFromASlotAreRefusedAndChangeNothing)
{
    // The three waiting calls are made inside the first peers slot, where each must throw; a wait
    // there would never end, as the machine's thread would wait for itself. once keeps the list
    // that the posted refresh brings from running them again.
    std::vector<std::string> refused;
    std::mutex lock;
    bool once = false;
    recorder.onEach([&](const Event& e) {
        if (e.kind != "peers" || once) return;
        once = true;
        for (const auto& call : std::vector<std::pair<const char*, std::function<void()>>>{
                 {"getPeers", [&] { manager->getPeers(); }},
                 {"start", [&] { manager->start(true); }},
                 {"stop", [&] { manager->stop(); }}}) {
            try {
                call.second();
            } catch (const std::exception&) {
                std::lock_guard<std::mutex> guard(lock);
                refused.push_back(call.first);
            }
        }
        manager->refreshPeers();  // posting is fine
    });
    manager->start(false);
    recorder.waitFor("peers");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return refused.size() >= 3;
    }));
    recorder.onEach({});
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(refused, (std::vector<std::string>{"getPeers", "start", "stop"}));
    }
    // One started event and the slot still on onStarted show that the refused start built no
    // machine and the refused stop disconnected nothing.
    EXPECT_EQ(recorder.count("started"), 1);
    EXPECT_EQ(manager->enableDiscoverable(), kOk) << "still the same machine, in Idle";
    EXPECT_EQ(manager->onStarted.num_slots(), 1u);
}

TEST_F(PeerManagerTest, LastShareReleasedInASlotDoesNotJoinTheMachinesThread)
{
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_REMEMBERED);
    std::mutex lock;
    boost::shared_ptr<BluetoothPeerManager> held;
    bool armed = false;
    bool released = false;
    std::promise<void> go;
    std::shared_future<void> goSeen = go.get_future().share();
    recorder.onEach([&](const Event& e) {
        boost::shared_ptr<BluetoothPeerManager> last;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (e.kind != "peers" || !armed) return;
            armed = false;
        }
        goSeen.wait();  // the host thread holds nothing of the manager any more
        {
            // The share is moved out under the lock and dropped after it, so the manager's
            // destructor does not run with the test's lock held.
            std::lock_guard<std::mutex> guard(lock);
            last.swap(held);
        }
        last.reset();  // the manager goes here, on the machine's thread
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    });
    startAndSettle(false);
    // Cleared after settling, so the lines found below, and the absence of stop, come from the
    // release alone.
    Log::clear();
    // The plain pointer is good for the refresh below: the slot that drops the manager waits for
    // go, which is set only after refreshPeers has returned.
    BluetoothPeerManager* raw = manager.get();
    {
        std::lock_guard<std::mutex> guard(lock);
        held = std::move(manager);
        armed = true;
    }
    raw->refreshPeers();  // a refresh always notifies
    go.set_value();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return released;
    }));
    // The machine and its implementation go by a task of their own, and the
    // thread ends by itself.
    EXPECT_TRUE(eventually([] {
        return Log::has("Leaving function brackenfold::StateMachine<class brackenfold::BluetoothStateMachine,class "
                        "brackenfold::BluetoothState>::~StateMachine");
    }));
    EXPECT_TRUE(eventually([] {
        return Log::has("Leaving function brackenfold::StateMachine<class brackenfold::BluetoothStateMachine,class "
                        "brackenfold::BluetoothState>::StateMachine::<lambda_1>::operator ()");
    }));
    EXPECT_TRUE(Log::has("Leaving function brackenfold::BluetoothWindows::stop"));
    EXPECT_FALSE(Log::has("brackenfold::BluetoothPeerManager::stop")) << "no shutdown from the machine's thread";
    recorder.onEach({});
}

// --- The peer list ---------------------------------------------------------------------

TEST_F(PeerManagerTest, ReportedPeersAreUpdatedInPlaceAndNotifiedOnlyOnAChange)
{
    // Changes made in the simulation reach the list through the periodic rescan, every 5 simulated
    // seconds. The settle before each further advance waits until the timer is armed again; an
    // advance made earlier would not count for it.
    bfsim_bt_phone_add(kPhone, "Old name", 0x5A020C, BFSIM_BT_REMEMBERED);
    startAndSettle(false);
    const PeerPtr held = listed(kPhone);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->isPaired());

    // The periodic rescan finds nothing new: no notification.
    testclock::advance(5s);
    settle(2);
    EXPECT_EQ(recorder.count("peers"), 1);

    bfsim_bt_phone_set_name(kPhone, "New name");
    testclock::advance(5s);
    EXPECT_EQ(recorder.waitFor("peers", 2).addresses, std::vector<std::string>{text(kPhone)});
    EXPECT_EQ(held->name(), L"New name") << "the host's reference sees the update";
    EXPECT_TRUE(log.has(kMachine + "doUpdatePeer: Existing peer updated: New name (12:34:56:78:9A:BC), not paired"));
    EXPECT_EQ(listed(kPhone), held);

    // Paired in Windows: the flag reaches the list.
    settle(3);
    bfsim_bt_phone_set_flags(kPhone, BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    testclock::advance(5s);
    recorder.waitFor("peers", 3);
    EXPECT_TRUE(held->isPaired());
    EXPECT_TRUE(log.has("Existing peer updated: New name (12:34:56:78:9A:BC), paired"));

    // The radio goes: the unchanged list with btOn false; a refresh always notifies.
    settle(4);
    bfsim_bt_radio_remove(kRadio);
    testclock::advance(5s);
    const Event off = recorder.waitFor("peers", 4);
    EXPECT_FALSE(off.btOn);
    settle(5);
    manager->refreshPeers();
    EXPECT_FALSE(recorder.waitFor("peers", 5).btOn);
}

TEST_F(PeerManagerTest, PairedPeerSurvivesRescansThatOverlap)
{
    // The machine owns the implementation, so the plain pointer set by the factory is valid only
    // as long as that machine lives. With it the test decides when a rescan reports a peer and
    // when it ends, and can let two rescans overlap.
    ScriptedImpl* scripted = nullptr;
    BluetoothStateMachine::setImplementationFactoryForTesting([&] {
        auto made = std::make_unique<ScriptedImpl>();
        scripted = made.get();
        return made;
    });
    manager->start(false);
    const CMacAddress phone(kPhone);
    scripted->onPeerFound(phone, L"Paired", 0, true);
    scripted->rescan(1)(kOk);
    recorder.waitFor("peers");
    const PeerPtr held = listed(kPhone);
    ASSERT_TRUE(held && held->isPaired());

    // The second rescan marks the paired peer after the first one's report,
    // before that one's completion.
    manager->refreshPeers();
    scripted->rescan(2);
    scripted->onPeerFound(phone, L"Paired", 0, true);
    manager->refreshPeers();
    scripted->rescan(3);
    scripted->rescan(2)(kOk);
    manager->getPeers();
    EXPECT_EQ(listed(kPhone), held);
    scripted->onPeerFound(phone, L"Paired", 0, true);
    scripted->rescan(3)(kOk);
    manager->getPeers();
    EXPECT_EQ(listed(kPhone), held) << "the same object all along";
    EXPECT_FALSE(log.has("Removing peer"));
    for (const Event& e : recorder.events())
        if (e.kind == "peers") EXPECT_EQ(e.addresses, std::vector<std::string>{text(kPhone)});

    // Not reported by the latest rescan: now it goes.
    manager->refreshPeers();
    scripted->rescan(4)(kOk);
    EXPECT_TRUE(recorder.waitFor("peers", 3).addresses.empty());
    EXPECT_TRUE(log.has("Removing peer: Paired (12:34:56:78:9A:BC)"));
}

TEST_F(PeerManagerTest, PeersComeInAddressOrder)
{
    // The phones are added highest, lowest, middle, so a list in order of arrival would fail.
    // events()[1] is the first list, since events()[0] is started.
    bfsim_bt_phone_add(kOther, "C", 0, BFSIM_BT_REMEMBERED);
    bfsim_bt_phone_add(kLow, "A", 0, BFSIM_BT_REMEMBERED);
    bfsim_bt_phone_add(kPhone, "B", 0, BFSIM_BT_REMEMBERED);
    startAndSettle(false);
    std::vector<std::string> order;
    for (const PeerPtr& p : manager->getPeers()) order.push_back(text(p));
    EXPECT_EQ(order, (std::vector<std::string>{text(kLow), text(kPhone), text(kOther)}));
    EXPECT_EQ(recorder.events()[1].addresses, order);
}

TEST_F(PeerManagerTest, PeerUnseenForThirtySecondsIsRemovedAndScansCanBeSwitchedOff)
{
    bfsim_bt_phone_add(kPhone, "Near", 0, BFSIM_BT_IN_RANGE);
    startAndSettle(false);
    // Discovery finds the phone; the pass ends after discovery was stopped.
    manager->startDiscovery();
    // Waits until the inquiry itself sleeps on the simulated clock; an advance before that would
    // not bring it to its end.
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
    manager->stopDiscovery();
    // Makes sure that stopDiscovery has been handled before the inquiry ends, so its end finds the
    // machine in Idle and no second pass begins.
    manager->getPeers();
    testclock::advance(kInquiry);
    EXPECT_EQ(recorder.waitFor("peers", 2).addresses, std::vector<std::string>{text(kPhone)});
    settle(2);  // the rescan of Idle's entry ran behind the inquiry
    EXPECT_TRUE(log.has("Event brackenfold::BluetoothState::discoverOnce not processed in BluetoothStateIdle"));

    bfsim_bt_phone_set_flags(kPhone, 0);
    // The phone was last seen when the inquiry ended, so its age is now 30 seconds, and isStale
    // counts an age equal to the limit.
    testclock::advance(30s);  // one rescan, at the 5-second mark
    const Event removed = recorder.waitFor("peers", 3);
    EXPECT_TRUE(removed.addresses.empty());
    EXPECT_TRUE(log.has("doRescanCachedPeers::<lambda_1>::operator (): Removing peer: Near (12:34:56:78:9A:BC)"));

    // No periodic rescans once switched off; an explicit refresh still runs.
    settle(3);
    manager->enablePeerScans(false);
    manager->getPeers();
    const size_t rescans = occurrences(kRescanDone);
    // Twenty seconds would hold several 5-second periods; a total of rescans + 1 afterwards means
    // that the explicit refresh was the only one to run.
    testclock::advance(20s);
    manager->getPeers();
    manager->refreshPeers();
    settle(rescans + 1);
    EXPECT_EQ(occurrences(kRescanDone), rescans + 1);
    EXPECT_TRUE(log.has("brackenfold::BluetoothStateIdle::enablePeerScans() enable=0"));
}

// --- Discovery and discoverability -------------------------------------------------------

TEST_F(PeerManagerTest, DiscoveryRunsPassAfterPassAndDiscoverabilityOnlyInIdle)
{
    // The phone is in range but not remembered, so the first rescan lists nothing and it takes an
    // inquiry to find it: the first pass brings the second peers event.
    bfsim_bt_phone_add(kPhone, "Near", 0, BFSIM_BT_IN_RANGE);
    startAndSettle(false);
    manager->startDiscovery();
    for (int pass = 1; pass <= 2; ++pass) {
        ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
        testclock::advance(kInquiry);
        ASSERT_TRUE(eventually(
            [&] { return occurrences("impl->discoverOnce() has funished, bluetooth is ON") >= size_t(pass); }));
    }
    EXPECT_EQ(recorder.count("peers"), 2) << "the second pass found nothing new";
    // With discovery running, a second start and the switch to discoverable are both turned down
    // by the state, the latter without reaching the radio.
    manager->startDiscovery();
    EXPECT_EQ(manager->enableDiscoverable(), generic(errc::function_not_supported));
    EXPECT_EQ(bfsim_bt_radio_discoverable(kRadio), 0);
    EXPECT_TRUE(log.has("Event brackenfold::BluetoothState::startDiscovery not processed in BluetoothStateDiscovery"));

    // Leaving discovery does not cut the inquiry short; it takes another 3840 ms of simulated time
    // to end.
    manager->stopDiscovery();
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
    testclock::advance(kInquiry);  // the pass under way still ends
    EXPECT_EQ(manager->enableDiscoverable(), kOk);
    EXPECT_EQ(bfsim_bt_radio_discoverable(kRadio), 1);
    bfsim_bt_radio_refuse_discoverability(1);
    EXPECT_NE(manager->disableDiscoverable().value(), 0);
    EXPECT_TRUE(log.has(kMachine + "doDisableDiscoverable: unable to disable discoverability"));
    bfsim_bt_radio_refuse_discoverability(0);
    EXPECT_EQ(manager->disableDiscoverable(), kOk);
}

// --- Pairing that the host starts ----------------------------------------------------------

TEST_F(PeerManagerTest, HostPairingIsAutoApprovedWhenThePhoneAsks)
{
    // Both phones ask back during the host's pairing, which must be approved without
    // onPairRequest. The second row gives a peer with only a name and no address; it resolves to
    // the list's Tablet, and the signal must carry the list's object instead of the one handed in.
    bfsim_bt_phone_add(kPhone, "Phone", 0x5A020C, BFSIM_BT_REMEMBERED | BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_add(kOther, "Tablet", 0x5A020C, BFSIM_BT_REMEMBERED | BFSIM_BT_IN_RANGE);
    startAndSettle(true);
    const struct {
        const char* what;
        uint64_t phone;
        PeerPtr given;
    } rows[] = {
        {"the list's peer", kPhone, listed(kPhone)},
        {"a name only one peer has", kOther, boost::make_shared<BluetoothPeer>(std::string("Tablet"))},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ++n;
        manager->pairPeer(row.given);
        const Event done = recorder.waitFor("pairFinished", n);
        EXPECT_EQ(done.error, kOk);
        EXPECT_EQ(done.peer, listed(row.phone)) << "the list's peer";
        ASSERT_TRUE(bfsim_bt_wait_for_responses(n, kRealWaitMillis));
        EXPECT_EQ(response(n - 1).address, row.phone);
        EXPECT_EQ(response(n - 1).negative, 0);
        EXPECT_EQ(bfsim_bt_phone_flags(row.phone) & BFSIM_BT_AUTHENTICATED, BFSIM_BT_AUTHENTICATED);
        EXPECT_EQ(manager->enableDiscoverable(), kOk) << "back in Idle";
    }
    EXPECT_EQ(recorder.count("request"), 0);
    EXPECT_TRUE(log.has(kMachine + "doPairRequest: local and remote peers match: auto-approving"));
    EXPECT_TRUE(eventually([] { return bfsim_bt_pairings_in_progress() == 0; }));
}

TEST_F(PeerManagerTest, HostPairingWithoutARequestTimesOutWithALogLineOnly)
{
    // A pairing that the phone does not confirm by a request has no remote peer to report, so its
    // end, by cancelling or by the 20-second timer, shows only in the log. The second pairPeer
    // arrives in Pair and is dropped.
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_IN_RANGE);
    startAndSettle(false);  // not registered: the phone pairs without asking
    manager->pairPeer(listed(kPhone));
    manager->pairPeer(listed(kPhone));
    manager->cancelPair();  // ends the attempt in Pair, with no signal
    manager->getPeers();
    EXPECT_TRUE(log.has("Event brackenfold::BluetoothState::pair not processed in BluetoothStatePair"));
    EXPECT_TRUE(log.has(kMachine + "doPairFinished: no remote peer information"));
    EXPECT_TRUE(eventually([] { return Log::has("impl->pair() has finished successfully"); }));

    // Now a pairing that only the time-out ends.
    bfsim_bt_phone_add(kOther, "Other", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_IN_RANGE);
    manager->refreshPeers();
    ASSERT_TRUE(eventually([&] { return listed(kOther) != nullptr; }));
    // Without this the doPairFinished line of the cancelled attempt would spoil the check at 19
    // seconds.
    Log::clear();
    manager->pairPeer(listed(kOther));
    manager->getPeers();  // the 20-second timer is armed
    // 19 seconds must not end the attempt and one more must, which pins the limit from both sides.
    testclock::advance(19s);
    manager->getPeers();
    EXPECT_FALSE(log.has("doPairFinished"));
    testclock::advance(1s);
    EXPECT_TRUE(eventually([] { return Log::has("doPairFinished: no remote peer information"); }));
    EXPECT_EQ(recorder.count("pairFinished"), 0);
    EXPECT_EQ(manager->enableDiscoverable(), kOk) << "back in Idle";
    manager->cancelPair();
    manager->getPeers();
    EXPECT_TRUE(log.has("Event brackenfold::BluetoothState::cancelPair not processed in BluetoothStateIdle"));
}

TEST_F(PeerManagerTest, HostPairingOfAPeerItCannotPairFailsWithoutASignal)
{
    // No row gets as far as a pairing in the simulation. Two phones carry the name Twin, so the
    // name does not single out one of them. The peers come from functions, each called when its
    // row runs.
    bfsim_bt_phone_add(kPhone, "Paired", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    bfsim_bt_phone_add(kOther, "Twin", 0, BFSIM_BT_REMEMBERED);
    bfsim_bt_phone_add(kLow, "Twin", 0, BFSIM_BT_REMEMBERED);
    startAndSettle(true);
    const struct {
        const char* what;
        std::function<PeerPtr()> peer;
        std::string line;
    } rows[] = {
        {"no peer", [] { return PeerPtr(); }, "doPair: no peer information"},
        {"unlisted", [] { return boost::make_shared<BluetoothPeer>(CMacAddress(0x777ull)); },
         "doPair: unable to find discovered peer to pair"},
        {"shared name", [] { return boost::make_shared<BluetoothPeer>(std::string("Twin")); },
         "doPair: unable to find discovered peer to pair"},
        {"paired", [&] { return listed(kPhone); }, "doPair: peer is already paired"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Log::clear();
        manager->pairPeer(row.peer());
        // Accepted only in Idle, so this call both waits for the failed attempt and proves that it
        // left Pair.
        EXPECT_EQ(manager->enableDiscoverable(), kOk) << "back in Idle";
        EXPECT_TRUE(log.has(kMachine + row.line));
        EXPECT_TRUE(log.has(kMachine + "doPairFinished: no remote peer information"));
    }
    EXPECT_EQ(bfsim_bt_pairings_in_progress(), 0);
    EXPECT_EQ(recorder.count("pairFinished"), 0);
}

TEST_F(PeerManagerTest, RequestAfterATimedOutAttemptGoesToTheHost)
{
    // Windows fails the pairing, yet the machine stays in Pair until its 20 seconds are over. The
    // attempt has to be forgotten then: a later request from the same phone goes to the host and
    // is not approved on the strength of the old one.
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_IN_RANGE);
    bfsim_bt_phone_set_pairing(kPhone, BFSIM_BT_PAIRING_FAIL, ERROR_CANCELLED, kNumericComparison, 0);
    startAndSettle(true);
    manager->pairPeer(listed(kPhone));
    manager->getPeers();
    EXPECT_TRUE(eventually([] { return Log::has("doPair: unable to pair the device"); }));
    testclock::advance(20s);
    EXPECT_TRUE(eventually([] { return Log::has("doPairFinished: no remote peer information"); }));

    phoneRequests(kPhone);
    EXPECT_EQ(recorder.waitFor("request").peer, listed(kPhone));
    EXPECT_EQ(bfsim_bt_response_count(), 0) << "not auto-approved";
    manager->cancelPair();
    EXPECT_EQ(recorder.waitFor("pairFinished").error, generic(errc::connection_aborted));
    ASSERT_TRUE(bfsim_bt_wait_for_responses(1, kRealWaitMillis));
    EXPECT_EQ(response(0).negative, 1);
}

// --- Pairing that the phone asks for -----------------------------------------------------------

TEST_F(PeerManagerTest, UnsolicitedRequestIsAnsweredByTheHost)
{
    // Each row lets a new phone ask and gives one kind of answer. Whatever the outcome, a
    // pairFinished follows and one answer goes to the phone: refusing and running out of time send
    // a negative one, while an acceptance that Windows rejects is still sent as positive and
    // reports the error.
    startAndSettle(true);
    const struct {
        const char* what;
        uint64_t phone;
        std::function<void(const PeerPtr&)> answer;
        ErrorCode result;
        int negative;  // the answer sent: 0 accept, 1 refuse
    } rows[] = {
        {"accepted", 0x01, [&](const PeerPtr& p) { manager->authPair(p); }, kOk, 0},
        {"accepted, empty peer", 0x02, [&](const PeerPtr&) { manager->authPair(PeerPtr()); }, kOk, 0},
        {"accepted, answer fails", 0x03,
         [&](const PeerPtr& p) {
             bfsim_bt_fail_call("BluetoothSendAuthenticationResponseEx", ERROR_NOT_READY, 0, 0);
             manager->authPair(p);
         },
         windowsError(ERROR_NOT_READY, "BluetoothSendAuthenticationResponseEx"), 0},
        {"refused", 0x04, [&](const PeerPtr&) { manager->cancelPair(); }, generic(errc::connection_aborted), 1},
        {"timed out", 0x05,
         [&](const PeerPtr&) {
             // The request signal is emitted from inside a task of the machine; getPeers waits
             // until that task is over and the 20-second timer is armed.
             manager->getPeers();
             testclock::advance(20s);
         },
         generic(errc::timed_out), 1},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ++n;
        // Error 0 takes back the failure set by the third row, so it does not carry over to the
        // next ones.
        bfsim_bt_fail_call("BluetoothSendAuthenticationResponseEx", 0, 0, 0);
        bfsim_bt_phone_add(row.phone, "Asking", 0x5A020C, BFSIM_BT_IN_RANGE);
        phoneRequests(row.phone);
        const Event request = recorder.waitFor("request", n);
        ASSERT_EQ(request.addresses, std::vector<std::string>{text(row.phone)});
        // Added to the list and announced just before the request.
        const std::vector<Event> events = recorder.events();
        // Walks to the position of the n-th request: with started, peers, peers, request it stops
        // at 3, and the entry before it is the list that already holds the new phone.
        size_t at = 0;
        for (int k = 0; at < events.size(); ++at)
            if (events[at].kind == "request" && ++k == n) break;
        ASSERT_GT(at, 0u);
        EXPECT_EQ(events[at - 1].kind, "peers");
        EXPECT_TRUE(events[at - 1].btOn);
        EXPECT_THAT(events[at - 1].addresses, ::testing::Contains(text(row.phone)));
        EXPECT_EQ(request.peer, listed(row.phone));

        // An answer for another device changes nothing.
        manager->authPair(boost::make_shared<BluetoothPeer>(CMacAddress(kOther)));
        // Waits until the stray answer has been handled, so a count of n - 1 means that it sent
        // nothing.
        manager->getPeers();
        EXPECT_EQ(bfsim_bt_response_count(), n - 1);

        row.answer(request.peer);
        const Event done = recorder.waitFor("pairFinished", n);
        EXPECT_EQ(done.error, row.result);
        EXPECT_EQ(done.peer, request.peer);
        ASSERT_TRUE(bfsim_bt_wait_for_responses(n, kRealWaitMillis));
        EXPECT_EQ(bfsim_bt_response_count(), n) << "exactly one answer";
        EXPECT_EQ(response(n - 1).address, row.phone);
        EXPECT_EQ(response(n - 1).negative, row.negative);
        EXPECT_EQ(manager->enableDiscoverable(), kOk) << "back in Idle";
    }
    EXPECT_TRUE(log.has(kMachine + "doSetPairingRequestDevice: remote peer not in the list - adding"));
    EXPECT_TRUE(log.has(
        "brackenfold::BluetoothStatePairRequest::authPair: no pending request of A0:B1:C2:D3:E4:F5, ignored"));
}

TEST_F(PeerManagerTest, RequestOfADeviceWindowsPairedEndsAsPairedByUser)
{
    // Windows has the phone as paired already, so the request needs no answer from the host and
    // ends as pairedByUser. The exact list of kinds also shows that no pairFinished came in its
    // place.
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED | BFSIM_BT_IN_RANGE);
    startAndSettle(true);
    phoneRequests(kPhone);
    recorder.waitFor("pairedByUser");
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string>{"started", "peers", "request", "pairedByUser"}));
    EXPECT_EQ(recorder.events()[3].peer, listed(kPhone));
    EXPECT_EQ(manager->enableDiscoverable(), kOk) << "back in Idle";
}

TEST_F(PeerManagerTest, LateAnswerOfAnEarlierRequestDoesNotEndTheNewOne)
{
    // Two threads matter here: the machine takes requests and answers at once, while the
    // implementation sits in an inquiry until the clock moves. The cancel ends the first request
    // although its acceptance is still queued, and that old completion then arrives while the
    // second request waits.
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    startAndSettle(true);
    // An inquiry holds the implementation's thread, so the acceptance waits behind it.
    manager->startDiscovery();
    ASSERT_TRUE(bfsim_clock_wait_for_pending(1, kRealWaitMillis));
    phoneRequests(kPhone);
    const Event first = recorder.waitFor("request");
    manager->authPair(first.peer);
    manager->cancelPair();  // an answer went already: no refusal
    EXPECT_EQ(recorder.waitFor("pairFinished").error, generic(errc::connection_aborted));
    phoneRequests(kPhone);
    recorder.waitFor("request", 2);

    // The acceptance now runs (Windows applies it to the phone's latest request)
    // and completes: that does not end the new request as a success of its own;
    // the rescan behind it sees the phone paired.
    testclock::advance(kInquiry);
    EXPECT_EQ(recorder.waitFor("pairedByUser").peer, listed(kPhone));
    EXPECT_TRUE(log.has(
        "brackenfold::BluetoothStatePairRequest::pairFinished: not the answer of the pending request, ignored"));
    EXPECT_EQ(recorder.count("pairFinished"), 1);
    EXPECT_EQ(bfsim_bt_response_count(), 1);
    EXPECT_EQ(response(0).negative, 0);
}

TEST_F(PeerManagerTest, WithoutIncomingPairingNoRequestIsDelivered)
{
    // With false the machine does not register at all, so the phone's request returns 0 and no
    // event comes from it.
    bfsim_bt_phone_add(kPhone, "Phone", 0, BFSIM_BT_IN_RANGE);
    startAndSettle(false);
    EXPECT_EQ(bfsim_bt_registration_count(), 0);
    EXPECT_EQ(bfsim_bt_phone_request_pairing(kPhone, kNumericComparison, 1), 0);
    EXPECT_EQ(recorder.count("request"), 0);
}

// --- Unpairing ------------------------------------------------------------------------------

TEST_F(PeerManagerTest, UnpairReportsItsResultForEveryPeer)
{
    // Each unpairing ends in an unpairFinished, also when nothing was removed. An unlisted peer
    // comes back as the object handed in. The failure is injected just before the last row, so the
    // row before it still succeeds.
    bfsim_bt_phone_add(kPhone, "Paired", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    bfsim_bt_phone_add(kOther, "Remembered", 0, BFSIM_BT_REMEMBERED);
    bfsim_bt_phone_add(kLow, "Paired too", 0, BFSIM_BT_REMEMBERED | BFSIM_BT_AUTHENTICATED);
    startAndSettle(false);
    const PeerPtr unlisted = boost::make_shared<BluetoothPeer>(CMacAddress(0x777ull));
    const struct {
        const char* what;
        PeerPtr peer;
        PeerPtr reported;
        ErrorCode result;
        std::function<void()> before;
    } rows[] = {
        {"unlisted", unlisted, unlisted, generic(errc::destination_address_required), [] {}},
        {"not paired", listed(kOther), listed(kOther), generic(errc::not_connected), [] {}},
        {"paired", listed(kPhone), listed(kPhone), kOk, [] {}},
        {"paired, Windows fails", listed(kLow), listed(kLow), windowsError(ERROR_NOT_FOUND, "BluetoothRemoveDevice"),
         [] { bfsim_bt_fail_call("BluetoothRemoveDevice", ERROR_NOT_FOUND, 0, 0); }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.before();
        manager->unpair(row.peer);
        const Event done = recorder.waitFor("unpairFinished", ++n);
        EXPECT_EQ(done.peer, row.reported);
        EXPECT_EQ(done.error, row.result);
        EXPECT_EQ(manager->enableDiscoverable(), kOk) << "back in Idle";
    }
    EXPECT_EQ(bfsim_bt_phone_flags(kPhone) & BFSIM_BT_AUTHENTICATED, 0);
    EXPECT_EQ(bfsim_bt_phone_flags(kLow) & BFSIM_BT_AUTHENTICATED, BFSIM_BT_AUTHENTICATED);
}

}  // namespace pmtest
