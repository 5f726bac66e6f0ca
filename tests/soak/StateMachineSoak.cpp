// The state machine template: a small machine with two states, one of which arms
// a time-out, posted to and waited on from eight threads while it stops; its
// faults are a task, an entry action, an exit action and a delayed task that throw.
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/bind/bind.hpp>

#include "core/bluetooth/StateMachine.h"
#include "tests/soak/Soak.h"

namespace soak {
namespace {

struct Events {
    virtual ~Events() = default;
    virtual void work(int thread, int seq) {}
    virtual int answer() { return -1; }
};

class Machine;

// What the states saw, per posting thread: the last sequence number run, and how
// often one came out of order (lost or run twice).
struct Ledger {
    std::atomic<int> last[Load::kThreads];
    std::atomic<int> outOfOrder{0};
    Ledger()
    {
        for (auto& l : last) l = -1;
    }
};

class Machine : public brackenfold::StateMachine<Machine, Events, std::chrono::milliseconds> {
public:
    explicit Machine(std::shared_ptr<Ledger> ledger) : ledger(std::move(ledger)) {}
    ~Machine() override { stopAndJoin(); }

    void work(int thread, int seq) override
    {
        post([thread, seq](const StatePtr& s) { s->work(thread, seq); });
    }
    int answer() override { return postAndWait([](const StatePtr& s) { return s->answer(); }); }
    template <class S>
    void enter()
    {
        postAndWait([this](const StatePtr&) { transitionTo<S>(); });
    }

    std::shared_ptr<Ledger> ledger;
    bool throwOnEnter = false, throwOnExit = false;
};

class Counting : public Machine::State {
public:
    using Machine::State::State;
    void work(int thread, int seq) override
    {
        auto& last = owner()->ledger->last[thread];
        if (seq != last + 1) ++owner()->ledger->outOfOrder;
        last = seq;
    }
};

class Idle : public Counting {
public:
    using Counting::Counting;
    int answer() override { return 1; }
    void onEnter() override
    {
        if (owner()->throwOnEnter) throw std::runtime_error("entry failed");
    }
};

class Timed : public Counting {
public:
    using Counting::Counting;
    int answer() override { return 2; }
    void onEnter() override { m_timeout = owner()->postDelayed([](const Machine::StatePtr&) {}, 60000); }
    void onExit() override
    {
        owner()->cancelDelayed(m_timeout);
        if (owner()->throwOnExit) throw std::runtime_error("exit failed");
    }

private:
    Machine::TimerHandle m_timeout;
};

const std::string& machineName()
{
    static const std::string name = brackenfold::statemachine_detail::machineName(typeid(Machine), typeid(Events));
    return name;
}

void cycleOnce(Cycle& cycle)
{
    auto ledger = std::make_shared<Ledger>();
    auto machine = std::make_shared<Machine>(ledger);
    machine->enter<Idle>();

    if (cycle.fault) {
        cycle.fault->set(true);
        const std::string& f = cycle.fault->name;
        if (f == "task throws") {
            machine->post([](const Machine::StatePtr&) { throw std::runtime_error("task failed"); });
        } else if (f == "entry throws") {
            machine->throwOnEnter = true;
            machine->enter<Idle>();
            machine->throwOnEnter = false;
        } else if (f == "exit throws") {
            machine->enter<Timed>();
            machine->throwOnExit = true;
            machine->enter<Idle>();
            machine->throwOnExit = false;
        } else if (f == "delayed task throws") {
            auto fired = std::make_shared<std::promise<void>>();
            machine->postAndWait([&machine, fired](const Machine::StatePtr&) {
                machine->postDelayed(
                    [fired](const Machine::StatePtr&) {
                        fired->set_value();
                        throw std::runtime_error("delayed task failed");
                    },
                    0);
            });
            fired->get_future().wait();
        } else if (f == "waited task throws") {
            bool thrown = false;
            try {
                machine->postAndWait([](const Machine::StatePtr&) -> int { throw std::runtime_error("waited task failed"); });
            } catch (const std::runtime_error&) {
                thrown = true;
            }
            cycle.check(thrown, "postAndWait did not rethrow what its task threw");
        }
        // The machine works on, and the failure was logged once.
        cycle.check(machine->answer() == 1, "the machine does not answer after the fault");
        cycle.checkReportedOnce(cycle.fault->reported);
        machine.reset();
        return;
    }

    // Eight threads post numbered work and wait on the machine while it changes
    // state; they hold it only while they call it, so the last reference may go
    // on any of them when the host lets go of its own.
    std::atomic<int> posted[Load::kThreads];
    for (auto& p : posted) p = 0;
    {
        std::weak_ptr<Machine> weak = machine;
        Load load(
            [weak, &posted](int thread, int round) {
                auto m = weak.lock();
                if (!m) return;
                m->work(thread, posted[thread]++);
                if (round % 16 == 0) m->answer();
            },
            cycle.load, 300);
        for (int i = 0; i < 20; ++i) {
            if (i % 2) machine->enter<Timed>();
            else machine->enter<Idle>();
        }
        // Everything posted so far has run, each once, in order.
        machine->answer();
        cycle.check(ledger->outOfOrder == 0, "work lost or run twice: " + std::to_string(ledger->outOfOrder.load()));
        machine.reset();
        // A load thread may hold the last reference, waiting on the machine: real time only so that a
        // broken machine fails the cycle instead of hanging it.
        for (int i = 0; i < 10000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cycle.check(weak.expired(), "the machine outlived the load");
        load.stop();
    }
    cycle.check(ledger->outOfOrder == 0, "work lost or run twice: " + std::to_string(ledger->outOfOrder.load()));
    for (int t = 0; cycle.load && t < Load::kThreads; ++t)
        cycle.check(ledger->last[t] < posted[t], "work ran that was never posted");

    // A second machine, whose last reference goes on the thread the variant names.
    machine = std::make_shared<Machine>(ledger);
    machine->enter<Timed>();
    std::weak_ptr<Machine> watch = machine;
    switch (cycle.lastHolder) {
    case 0: {  // one of its own tasks, on its worker
        auto gone = std::make_shared<std::promise<void>>();
        auto holder = std::make_shared<std::shared_ptr<Machine>>(machine);
        machine->post([holder, gone](const Machine::StatePtr&) {
            holder->reset();
            gone->set_value();
        });
        machine.reset();
        cycle.check(gone->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready,
                    "the task holding the last reference never ran");
        break;
    }
    case 1:
        onOtherThread([&machine] { machine.reset(); });
        break;
    default:
        machine.reset();
    }
    cycle.check(watch.expired(), "the machine outlived its last owner");
}

}  // namespace

Subject stateMachineSubject()
{
    const std::string& name = machineName();
    return {
        "StateMachine",
        cycleOnce,
        {
            {"task throws", [](bool) {}, name + "::post() (what: task failed)"},
            {"waited task throws", [](bool) {}, name + "::postAndWait() (what: waited task failed)"},
            {"entry throws", [](bool) {}, name + "::transitionTo() (what: entry failed)"},
            {"exit throws", [](bool) {}, name + "::transitionTo() (what: exit failed)"},
            {"delayed task throws", [](bool) {}, name + "::postDelayed::<lambda_1>::operator ()() (what: delayed task failed)"},
        },
        {"its own task", "another host thread"},
    };
}

}  // namespace soak
