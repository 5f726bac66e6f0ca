/*
 * Tests the state machine through a small concrete machine whose states write what they do into a
 * journal. The test thread drives the machine and uses postAndWait as a barrier: handlers run in
 * queue order on one worker, so a returned answer() proves that the tasks queued before it are
 * done. Delayed tasks follow a manual clock that the tests advance, while waits for journal
 * entries and log lines have limits in real time. Expected log lines are searched for in the
 * captured debug output.
 */
#include "core/bluetooth/StateMachine.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/bind/bind.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/Clock.h"
#include "core/common/Exception.h"
#include "core/common/Logging.h"
#include "platform/control.h"

namespace smtest {
using namespace std::chrono_literals;
using namespace boost::placeholders;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the machine's states and tasks did, in order, from whichever thread.
class Journal {
public:
    void add(std::string entry)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back(std::move(entry));
        }
        // Notified after the lock is released, so that a woken waiter does not run straight into a
        // mutex that is still held.
        m_changed.notify_all();
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    bool contains(const std::string& entry) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
    }
    // Real-time limit only so that a broken machine fails the test instead of hanging it.
    bool waitFor(const std::string& entry)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before the first wait, so an entry added before the call returns
        // true at once. False means that 10 s went by without it.
        return m_changed.wait_for(lock, 10s, [&] {
            return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

// The defaults do nothing or return -1, so an answer of 1, 2 or 3 shows which state replied.
// getName is pure, which makes the machine itself implement it as well as its states.
struct TestEvents {
    virtual ~TestEvents() = default;
    virtual void ping(int) {}
    virtual int answer() { return -1; }
    virtual std::string getName() = 0;
};

// With milliseconds as the delay unit, postDelayed(task, 1000) means one second of the clock. The
// event methods may be called from the test thread: ping queues and returns, while answer blocks
// until the current state has replied.
class TestMachine : public brackenfold::StateMachine<TestMachine, TestEvents, std::chrono::milliseconds> {
public:
    explicit TestMachine(Journal& journal) : journal(journal) {}
    // Stops the worker while the TestMachine part still exists, since queued tasks reach journal
    // and ping through it. The base destructor stops the machine once more, which joins nothing
    // new because the join sits behind a once_flag.
    ~TestMachine() override { stopAndJoin(); }

    // The placeholder receives the state pointer when the task runs, and the call through
    // TestEvents is virtual. So the ping goes to the state that is current then, not to the one
    // that was current when ping was called.
    void ping(int n) override { post(boost::bind(&TestEvents::ping, _1, n)); }
    // Needs a state to have been entered before, since the current state pointer is empty until
    // the first transition.
    int answer() override { return postAndWait(boost::bind(&TestEvents::answer, _1)); }
    std::string getName() override { return "TestMachine"; }

    template <class S>
    void enter()
    {
        // Returns after the exit and entry actions have run, so a test may look at the journal
        // straight away. transitionTo logs what those actions throw and does not pass it on, so
        // enter returns normally even for a state whose entry throws.
        postAndWait([this](const StatePtr&) { transitionTo<S>(); });
    }
    // Runs fn on the worker thread and waits for it.
    void onWorker(std::function<void()> fn)
    {
        // fn may capture the caller's locals by reference, because the caller is blocked until fn
        // has run. An exception from fn comes back to the caller. Tests use this for postDelayed
        // and the cancel calls, which belong on the worker thread.
        postAndWait([fn](const StatePtr&) { fn(); });
    }
    Task record(std::string entry)
    {
        // The entry is captured by value, as the task may run long after record has returned.
        return [this, entry](const StatePtr&) { journal.add(entry); };
    }

    // Written to from the worker thread by states and tasks, so the journal has to outlive the
    // machine. Tests declare it before the machine for that reason.
    Journal& journal;
};

// Journals entry, exit and ping under the name of the concrete state. An override that does not
// call the version here leaves no such line, as with the entry of ThrowingEntryState.
class JournalState : public TestMachine::State {
public:
    using TestMachine::State::State;
    void onEnter() override { owner()->journal.add("enter " + getName()); }
    void onExit() override { owner()->journal.add("exit " + getName()); }
    void ping(int n) override { owner()->journal.add(getName() + ":" + std::to_string(n)); }
};

class StateA : public JournalState {
public:
    using JournalState::JournalState;
    std::string getName() override { return "A"; }
    int answer() override { return 1; }
    void ping(int n) override
    {
        JournalState::ping(n);
        if (n == 1) owner()->ping(10);  // queued behind whatever is queued already
    }
};

class StateB : public JournalState {
public:
    using JournalState::JournalState;
    std::string getName() override { return "B"; }
    int answer() override { return 2; }
};

// Moves on to A from its own entry action and keeps using itself afterwards.
class StartState : public JournalState {
public:
    using JournalState::JournalState;
    ~StartState() override { owner()->journal.add("~Start"); }
    std::string getName() override { return "Start"; }
    void onEnter() override
    {
        JournalState::onEnter();
        // Runs this state's own exit action and makes A current. From then on only the local
        // pointer in the outer transitionTo, which called this entry action, keeps the object
        // alive; without it the use of m_own below would read freed memory.
        owner()->transitionTo<StateA>();
        owner()->journal.add("Start entry done, " + m_own);
    }

private:
    std::string m_own = std::string(64, 's');  // heap storage, so a freed state shows
};

// Leaves itself from inside its own event handler and keeps using itself afterwards.
class LeavingState : public JournalState {
public:
    using JournalState::JournalState;
    ~LeavingState() override { owner()->journal.add("~Leaving"); }
    std::string getName() override { return "Leaving"; }
    void ping(int n) override
    {
        // After this call the machine no longer refers to this state. The copy of the state
        // pointer that the posted handler took before it ran the task keeps the object alive until
        // the handler returns.
        owner()->transitionTo<StateB>();
        owner()->journal.add("handler done, " + m_own);
    }

private:
    std::string m_own = std::string(64, 'l');
};

// Arms a time-out on entry and cancels it on exit.
class TimedState : public JournalState {
public:
    using JournalState::JournalState;
    std::string getName() override { return "Timed"; }
    void onEnter() override
    {
        JournalState::onEnter();
        m_timeout = owner()->postDelayed(owner()->record("timeout"), 1000);
    }
    void onExit() override
    {
        // Does no harm if the time-out has already run: no wait is pending on the timer then, and
        // onTimer has taken the handle off the list.
        owner()->cancelDelayed(m_timeout);
        m_timeout.reset();
        JournalState::onExit();
    }

private:
    TestMachine::TimerHandle m_timeout;
};

// Its answer of 3 shows that the state has become current although its entry action threw:
// transitionTo sets the current state before it runs the action.
class ThrowingEntryState : public JournalState {
public:
    using JournalState::JournalState;
    std::string getName() override { return "ThrowingEntry"; }
    int answer() override { return 3; }
    void onEnter() override
    {
        throw brackenfold::Exception(boost::system::errc::make_error_code(boost::system::errc::io_error),
                                     "entry boom");
    }
};

class ThrowingExitState : public JournalState {
public:
    using JournalState::JournalState;
    std::string getName() override { return "ThrowingExit"; }
    // An int carries no description, so this reaches the logging that has to cope with exceptions
    // of unknown type.
    void onExit() override { throw 42; }
};

std::string debugText() { return bfsim::debugOutput(); }

// Counts occurrences that do not overlap, since the search goes on behind each hit: "aa" is
// counted twice in "aaaa". The part must not be empty, or the search would stay in one place for
// ever.
size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Measures its limit on the standard steady clock, because the project's clock is in manual mode
// during the tests and would not move while this loop polls.
bool waitForLog(const std::string& part)
{
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (debugText().find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Built by the same function that the machine uses, so a comparison with it cannot reveal a wrong
// format. TraceLinesNameTheInstance compares it with a literal for that purpose.
std::string machineName() { return brackenfold::statemachine_detail::machineName(typeid(TestMachine), typeid(TestEvents)); }
std::string timerHandlerName() { return machineName() + "::postDelayed::<lambda_1>::operator ()"; }
// Ends at the equals sign, because the text that follows comes from the error category and is not
// part of the check.
std::string cancelledLine()
{
    return timerHandlerName() + ": error " + std::to_string(static_cast<int>(boost::asio::error::operation_aborted)) +
           " = ";
}
std::string notFoundLine() { return timerHandlerName() + ": error timer not found in pending timers"; }

// A task for postAndWait that tells when it is first moved: that happens inside
// the call, once the call counts as queueing and before it reaches the loop.
class SignalsWhenQueueing {
public:
    explicit SignalsWhenQueueing(std::shared_ptr<std::promise<void>> signal) : m_signal(std::move(signal)) {}
    // The argument is built directly in postAndWait's parameter, so the first move is the one into
    // the handler's capture, after the call was admitted. That move takes the promise out and
    // fulfils it. Later moves find a null pointer and skip it; a second set_value would throw
    // inside a noexcept function and end the process.
    SignalsWhenQueueing(SignalsWhenQueueing&& other) noexcept : m_signal(std::exchange(other.m_signal, nullptr))
    {
        if (m_signal) std::exchange(m_signal, nullptr)->set_value();
    }
    SignalsWhenQueueing(const SignalsWhenQueueing&) = delete;
    SignalsWhenQueueing& operator=(const SignalsWhenQueueing&) = delete;
    int operator()(const TestMachine::StatePtr&) const { return 7; }

private:
    std::shared_ptr<std::promise<void>> m_signal;
};

class StateMachineTest : public ::testing::Test {
protected:
    // The log level and the clock mode are not tied to the fixture object and would carry over
    // into the next test, so TearDown sets them back. A test's local machines are gone by then, as
    // its body has ended.
    void SetUp() override
    {
        m_level = get_log_level();
        brackenfold::testclock::setManual(true);
        bfsim_debug_clear();
    }
    void TearDown() override
    {
        brackenfold::testclock::setManual(false);
        set_log_level(m_level);
    }

    Journal journal;

private:
    int32_t m_level = 6;
};

TEST_F(StateMachineTest, EventsReachTheStateThatIsCurrentWhenTheyRun)
{
    TestMachine machine(journal);
    machine.enter<StateA>();
    // Queued in one go from the worker, so the order is fixed; A's handler of 1 queues 10.
    machine.onWorker([&] {
        machine.ping(1);
        machine.ping(2);
        // Queued as a task of its own, the transition takes its place between the pings: 2 still
        // reaches A and 3 already reaches B.
        machine.post([&machine](const TestMachine::StatePtr&) { machine.transitionTo<StateB>(); });
        machine.ping(3);
    });
    // The ping of 10 is queued while A handles 1, when 2, the transition and 3 are already
    // waiting. It therefore comes last and reaches B, and once it is in the journal the whole
    // sequence is.
    ASSERT_TRUE(journal.waitFor("B:10"));
    EXPECT_THAT(journal.entries(), ElementsAre("enter A", "A:1", "A:2", "exit A", "enter B", "B:3", "B:10"));
    EXPECT_EQ(machine.answer(), 2);
}

TEST_F(StateMachineTest, EntryActionMayMakeATransitionOfItsOwn)
{
    TestMachine machine(journal);
    machine.enter<StartState>();
    // "~Start" is written when the outer transitionTo returns and drops the last reference. That
    // happens inside the awaited task, before the waiter is released, so the journal is complete
    // here without a further wait.
    EXPECT_THAT(journal.entries(), ElementsAre("enter Start", "exit Start", "enter A",
                                               "Start entry done, " + std::string(64, 's'), "~Start"));
    EXPECT_EQ(machine.answer(), 1);
}

TEST_F(StateMachineTest, StateThatLeavesItselfInItsHandlerLivesUntilTheHandlerReturns)
{
    TestMachine machine(journal);
    machine.enter<LeavingState>();
    machine.ping(7);
    // Also serves as the barrier: it is queued behind the ping, so when it returns the ping's
    // handler has ended, released its copy of the state and let "~Leaving" be written.
    EXPECT_EQ(machine.answer(), 2);
    EXPECT_THAT(journal.entries(), ElementsAre("enter Leaving", "exit Leaving", "enter B",
                                               "handler done, " + std::string(64, 'l'), "~Leaving"));
}

TEST_F(StateMachineTest, PostAndWaitReturnsTheResultAndRefusesToWaitForItself)
{
    set_log_level(4);
    TestMachine machine(journal);
    machine.enter<StateA>();
    EXPECT_EQ(machine.answer(), 1);

    boost::system::error_code refused;
    // Run on the worker so that answer() is called on the very thread that would have to serve it.
    // Without the refusal the worker would block on a future that only it can fulfil. The
    // exception is caught here because onWorker would otherwise hand it to the test thread.
    machine.onWorker([&] {
        try {
            machine.answer();
            journal.add("waited on its own thread");
        } catch (const brackenfold::Exception& e) {
            refused = e.code();
        }
    });
    EXPECT_EQ(refused, boost::system::errc::resource_deadlock_would_occur);
    EXPECT_FALSE(journal.contains("waited on its own thread"));
    EXPECT_THAT(debugText(), HasSubstr(machineName() + "::postAndWait() called on the state machine's own thread"));

    machine.enter<StateB>();
    EXPECT_EQ(machine.answer(), 2);
}

// Waiters still queueing their tasks when the machine goes: the destruction
// waits for their queueing, the tasks never run, every waiter is released.
TEST_F(StateMachineTest, WaitersQueueingWhenTheMachineGoesAreReleased)
{
    const int kRounds = 20;
    const int kWaiters = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto machine = std::make_unique<TestMachine>(journal);
        TestMachine* raw = machine.get();
        machine->enter<StateA>();

        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        // Keeps the worker busy until the gate opens, so the waiters' tasks pile up behind it and
        // none can run. It uses the raw pointer because the test thread resets the unique_ptr in
        // the meantime.
        machine->post([raw, opened](const TestMachine::StatePtr&) {
            opened.wait();
            raw->stopAndJoin();  // on the worker itself: ends the loop after this task
        });

        std::vector<std::future<void>> queueing;
        // Sized before the threads start and written by index, one slot for each waiter, so no
        // lock is needed. The slots are read after the joins.
        std::vector<std::error_code> released(kWaiters);
        std::atomic<int> answered{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            auto signal = std::make_shared<std::promise<void>>();
            queueing.push_back(signal->get_future());
            waiters.emplace_back([raw, signal, &released, &answered, i] {
                try {
                    raw->postAndWait(SignalsWhenQueueing(signal));
                    ++answered;
                } catch (const std::future_error& e) {
                    released[static_cast<size_t>(i)] = e.code();
                }
            });
        }
        // Every waiter is inside its call before the machine may go.
        for (auto& q : queueing) q.wait();
        gate.set_value();
        // Destroying the machine destroys the loop and with it the unrun handlers, and each of
        // these owns the promise of its waiter. The waiters have to be joined after this line:
        // stopping the loop alone leaves the handlers queued, and the waiters would stay blocked.
        machine.reset();
        for (auto& t : waiters) t.join();
        EXPECT_EQ(answered.load(), 0);
        for (const auto& code : released) EXPECT_EQ(code, std::future_errc::broken_promise);
    }
}

// A call that comes after the machine stopped queues nothing.
TEST_F(StateMachineTest, CallsAfterTheStopQueueNothing)
{
    TestMachine machine(journal);
    machine.enter<StateA>();
    machine.stopAndJoin();
    std::error_code released;
    try {
        // The machine still exists here, so the release cannot come from the loop's destruction.
        // It comes from postAndWait itself, which drops the promise when the queue is closed.
        machine.answer();
    } catch (const std::future_error& e) {
        released = e.code();
    }
    EXPECT_EQ(released, std::future_errc::broken_promise);
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    // The refused task is destroyed together with its captured copy instead of being stored. Once
    // the test gives up its own reference, the weak pointer must have expired although the machine
    // is still alive.
    machine.post([captured](const TestMachine::StatePtr&) {});
    captured.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(StateMachineTest, DestroyingTheMachineRunsNothingMoreAndNoExitAction)
{
    auto machine = std::make_unique<TestMachine>(journal);
    TestMachine* raw = machine.get();
    machine->enter<StateA>();
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;

    // Everything below is queued or armed while the loop runs, and the loop is stopped
    // before any of it can run.
    machine->post([raw, captured](const TestMachine::StatePtr&) {
        raw->ping(1);
        raw->post([raw, captured](const TestMachine::StatePtr&) { raw->journal.add("queued task ran"); });
        raw->postDelayed(raw->record("delay 0 ran"), 0);
        raw->postDelayed(raw->record("delay 10 s ran"), 10000);
        raw->post([raw](const TestMachine::StatePtr&) { raw->transitionTo<StateB>(); });
        // On the worker thread this stops the loop without joining, so it returns and the entry
        // below is still written. The loop ends when this task does.
        raw->stopAndJoin();
        raw->journal.add("stopped");
    });
    captured.reset();
    ASSERT_TRUE(journal.waitFor("stopped"));
    // Takes the clock past the 10 s delay as well, so the stopped loop is what keeps that task
    // from running, not a time that has yet to come.
    brackenfold::testclock::advance(1min);
    machine.reset();

    EXPECT_THAT(journal.entries(), ElementsAre("enter A", "stopped"));
    EXPECT_TRUE(watch.expired()) << "the unrun tasks were not released";

    // The same with an idle loop and a pending delayed task, destroyed from outside.
    Journal idleJournal;
    auto idle = std::make_unique<TestMachine>(idleJournal);
    idle->enter<TimedState>();
    idle.reset();
    // No "exit Timed" appears, so the state did not cancel its time-out. The pending task goes
    // with the loop instead.
    EXPECT_THAT(idleJournal.entries(), ElementsAre("enter Timed"));
}

TEST_F(StateMachineTest, DestroyedByItsOwnTaskTheMachineDoesNotJoinItself)
{
    set_log_level(1);
    auto* machine = new TestMachine(journal);
    machine->enter<StateA>();
    machine->post([machine](const TestMachine::StatePtr&) {
        // Queued behind the running task. The delete that follows stops the loop, so this ping is
        // dropped and "A:5" must not appear.
        machine->ping(5);
        // The TestMachine destructor stops the loop and returns without joining, as it runs on the
        // worker. The base destructor then detaches the thread, which ends by itself after this
        // task. The test must not use the pointer after its post.
        delete machine;
    });
    // With the machine deleted and its thread detached, this trace line from the end of the
    // worker's body is what still tells that the loop has ended.
    ASSERT_TRUE(waitForLog("Leaving function " + machineName() + "::StateMachine::<lambda_1>::operator ()"));
    EXPECT_THAT(journal.entries(), ElementsAre("enter A"));
    EXPECT_THAT(debugText(), HasSubstr("Leaving function " + machineName() + "::~StateMachine"));
}

TEST_F(StateMachineTest, TraceLinesNameTheInstance)
{
    set_log_level(1);
    { TestMachine machine(journal); }
    const std::string text = debugText();
    EXPECT_EQ(machineName(), "brackenfold::StateMachine<class smtest::TestMachine,class smtest::TestEvents>");
    for (const char* line : {"Entering function %::StateMachine", "Leaving function %::StateMachine",
                             "Entering function %::~StateMachine", "Leaving function %::~StateMachine"}) {
        std::string expected = line;
        expected.replace(expected.find('%'), 1, machineName());
        EXPECT_THAT(text, HasSubstr(expected));
    }
}

TEST_F(StateMachineTest, ExceptionsFromStateCodeAreLoggedAndTheLoopRunsOn)
{
    set_log_level(4);
    // The first string in logged is the one waited for, and the others are looked up after it.
    // answerAfter names the state expected to be current: 1 is the untouched A, 3 the state whose
    // entry threw, and 2 is B, entered although the exit before it threw.
    struct Case {
        const char* what;
        std::function<void(TestMachine&)> provoke;
        std::vector<std::string> logged;
        int answerAfter;
    };
    const std::vector<Case> cases = {
        {"task",
         [](TestMachine& m) {
             m.post([](const TestMachine::StatePtr&) { throw std::runtime_error("task boom"); });
         },
         {machineName() + "::post() (what: task boom)"}, 1},
        {"delayed task",
         [](TestMachine& m) {
             m.onWorker([&m] {
                 // A delay of 0 is due at the clock's present time, so the task runs although this
                 // test does not advance the manual clock.
                 m.postDelayed([](const TestMachine::StatePtr&) { throw std::runtime_error("timer boom"); }, 0);
             });
         },
         {timerHandlerName() + "() (what: timer boom)"}, 1},
        {"entry action", [](TestMachine& m) { m.enter<ThrowingEntryState>(); },
         {machineName() + "::transitionTo() ", "entry boom"}, 3},
        {"exit action",
         [](TestMachine& m) {
             m.enter<ThrowingExitState>();
             m.enter<StateB>();
         },
         {machineName() + "::transitionTo() unexpected exception!"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bfsim_debug_clear();
        Journal own;
        TestMachine machine(own);
        machine.enter<StateA>();
        c.provoke(machine);
        // Needed for the posted and the delayed task, which nobody waits for; the two transition
        // cases have written their lines by the time enter returns.
        ASSERT_TRUE(waitForLog(c.logged.front()));
        for (const std::string& part : c.logged) EXPECT_THAT(debugText(), HasSubstr(part));
        EXPECT_EQ(machine.answer(), c.answerAfter);
    }
}

TEST_F(StateMachineTest, TaskThatThrowsWhileAWaiterWaitsHandsTheErrorToTheWaiter)
{
    set_log_level(4);
    TestMachine machine(journal);
    machine.enter<StateA>();
    try {
        // The declared int result sends postAndWait down its branch for values. A body that only
        // throws would be deduced as void and take the other one.
        machine.postAndWait([](const TestMachine::StatePtr&) -> int { throw std::runtime_error("waited boom"); });
        ADD_FAILURE() << "the waiter saw no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "waited boom");
    }
    // No polling is needed, because the handler logs the exception before it passes it to the
    // promise that wakes this thread.
    EXPECT_THAT(debugText(), HasSubstr(machineName() + "::postAndWait() (what: waited boom)"));
    EXPECT_EQ(machine.answer(), 1);
}

TEST_F(StateMachineTest, DelayedTaskRunsWithTheCurrentStateOnceItsTimeHasCome)
{
    TestMachine machine(journal);
    machine.enter<StateA>();
    machine.onWorker([&] {
        // Armed while A is current and due at 1000 ms, after the change to B. The state is looked
        // up when the timer fires, so "B:9" is expected and "A:9" is not.
        machine.postDelayed(boost::bind(&TestEvents::ping, _1, 9), 1000);
        machine.postDelayed(machine.record("999 ms"), 999);
    });
    machine.enter<StateB>();

    // Stops 1 ms short of the ping; the next step lands exactly on its expiry, which has to count
    // as reached.
    brackenfold::testclock::advance(999ms);
    ASSERT_TRUE(journal.waitFor("999 ms"));
    EXPECT_FALSE(journal.contains("B:9"));

    brackenfold::testclock::advance(1ms);
    ASSERT_TRUE(journal.waitFor("B:9"));
    EXPECT_FALSE(journal.contains("A:9"));
}

TEST_F(StateMachineTest, DelayedTaskCancelledInTheStatesExitNeverRuns)
{
    set_log_level(4);
    TestMachine machine(journal);
    machine.enter<TimedState>();
    machine.enter<StateA>();
    // Serves as a witness. It is armed at the same clock reading as the time-out but is due 500 ms
    // later, so once its entry is there, a time-out still pending would have run as well.
    machine.onWorker([&] { machine.postDelayed(machine.record("1500 ms"), 1500); });

    brackenfold::testclock::advance(2s);
    ASSERT_TRUE(journal.waitFor("1500 ms"));
    EXPECT_FALSE(journal.contains("timeout"));
    EXPECT_EQ(countOf(debugText(), cancelledLine()), 1u) << debugText();
}

TEST_F(StateMachineTest, TimerThatExpiredBeforeItWasCancelledDoesNotRun)
{
    set_log_level(4);
    struct Case {
        const char* what;
        bool all;
        size_t cancelledLines;  // the 10 s timer is cancelled only by cancelAllDelayed
    };
    for (const Case& c : {Case{"cancelDelayed", false, 0}, Case{"cancelAllDelayed", true, 1}}) {
        SCOPED_TRACE(c.what);
        bfsim_debug_clear();
        Journal own;
        TestMachine machine(own);
        machine.enter<StateA>();
        // Both expire in one step of the clock, so the late one's completion is already
        // queued behind the early one when the early one cancels it.
        machine.onWorker([&machine, all = c.all] {
            auto late = machine.postDelayed(machine.record("late ran"), 2);
            machine.postDelayed(
                [&machine, late, all](const TestMachine::StatePtr&) {
                    if (all)
                        machine.cancelAllDelayed();
                    else
                        machine.cancelDelayed(late);
                    machine.journal.add("early ran");
                },
                1);
            machine.postDelayed(machine.record("10 s ran"), 10000);
        });
        // One second goes past the delays of 1 ms and 2 ms but not past 10 s, so the third timer
        // is still waiting when the early task runs.
        brackenfold::testclock::advance(1s);
        ASSERT_TRUE(own.waitFor("early ran"));
        EXPECT_EQ(machine.answer(), 1);  // runs after the late completion
        EXPECT_FALSE(own.contains("late ran"));
        // A cancel after the expiry cannot turn the queued completion into an aborted one, so
        // onTimer receives it without an error. The handle's absence from the pending list is what
        // stops the task, and this line reports it.
        EXPECT_EQ(countOf(debugText(), notFoundLine()), 1u) << debugText();
        EXPECT_EQ(countOf(debugText(), cancelledLine()), c.cancelledLines) << debugText();
    }
}

TEST_F(StateMachineTest, ZeroAndNegativeDelaysRunLaterFromTheLoop)
{
    TestMachine machine(journal);
    machine.enter<StateA>();
    // The smallest delay overflows when converted to nanoseconds and is clamped to the start of
    // the clock's range, so it is as overdue as -5 and runs at once.
    for (int64_t delay : {int64_t{0}, int64_t{-5}, std::numeric_limits<int64_t>::min()}) {
        const std::string name = "delay " + std::to_string(delay);
        machine.onWorker([&] {
            machine.postDelayed(machine.record(name + " ran"), delay);
            // Written after the timer is armed but within the same task, so a delayed task that
            // ran inline would put its "ran" entry before this one.
            journal.add(name + " posted");
        });
        ASSERT_TRUE(journal.waitFor(name + " ran"));
    }
    EXPECT_THAT(journal.entries(),
                ElementsAre("enter A", "delay 0 posted", "delay 0 ran", "delay -5 posted", "delay -5 ran",
                            "delay -9223372036854775808 posted", "delay -9223372036854775808 ran"));
}

TEST_F(StateMachineTest, HugeDelaySaturatesInsteadOfOverflowing)
{
    TestMachine machine(journal);
    machine.enter<StateA>();
    // 24 × 36525 hours are 3,155,760,000,000 ms, or about 3.16e18 ns. That still fits a 64-bit
    // count, whose limit is about 9.22e18, so this delay is not clamped.
    const auto century = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 36525));
    machine.onWorker([&] {
        // Converted with plain wrap-around, this delay would become -1,000,000 ns and the task
        // would run at once. Clamped, it expires at the end of the clock's range, far beyond the
        // century.
        machine.postDelayed(machine.record("max ran"), std::numeric_limits<int64_t>::max());
        machine.postDelayed(machine.record("century ran"), century.count());
    });
    brackenfold::testclock::advance(century);
    ASSERT_TRUE(journal.waitFor("century ran"));
    EXPECT_FALSE(journal.contains("max ran"));
}

TEST(StateMachineExpiry, SaturatesAtTheEndsOfTheClock)
{
    using brackenfold::SteadyClock;
    using brackenfold::statemachine_detail::saturatingExpiry;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kSecond = 1000000000, kMilli = 1000000;
    struct Case {
        int64_t now, delay, unit, expected;
    };
    // The rows cover both places of overflow. kMax / kSecond + 1 is 9223372037, the smallest
    // number of seconds whose product no longer fits. From kMax - 10, a delay of 11 overflows in
    // the sum, while 10 reaches kMax exactly. In the last row both operands are extreme, yet the
    // sum is -1 and must not be clamped.
    const Case cases[] = {
        {5000, 20, kSecond, 5000 + 20 * kSecond},  // the 20 s pairing time-out
        {5000, 250, kMilli, 5000 + 250 * kMilli},
        {5000, -3, kMilli, 5000 - 3 * kMilli},
        {5000, kMax, kSecond, kMax},
        {5000, kMax / kSecond + 1, kSecond, kMax},
        {5000, kMin, kSecond, kMin},
        {5000, kMin / kMilli - 1, kMilli, kMin},
        {kMax - 10, 11, 1, kMax},
        {kMax - 10, 10, 1, kMax},
        {-5000, kMin, 1, kMin},
        {kMax, kMin, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "now=" << c.now << " delay=" << c.delay << " unit=" << c.unit);
        auto at = saturatingExpiry(SteadyClock::time_point(SteadyClock::duration(c.now)), c.delay, c.unit);
        EXPECT_EQ(at.time_since_epoch().count(), c.expected);
    }
}

}  // namespace smtest
