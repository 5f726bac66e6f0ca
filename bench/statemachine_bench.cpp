// Costs of handing work to a state machine's worker thread: a posted event
// delivered to the current state (the relative mouse source posts one per mouse
// move), and a round trip that waits for the state's answer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include <boost/bind/bind.hpp>

#include "core/bluetooth/StateMachine.h"

namespace {
using namespace boost::placeholders;

struct BenchEvents {
    virtual ~BenchEvents() = default;
    virtual void move(int dx, int dy) {}
    virtual int count() { return 0; }
    virtual std::string getName() = 0;
};

class BenchMachine : public brackenfold::StateMachine<BenchMachine, BenchEvents, std::chrono::milliseconds> {
public:
    BenchMachine()
    {
        postAndWait([this](const StatePtr&) { transitionTo<Counting>(); });
    }
    ~BenchMachine() override { stopAndJoin(); }
    void move(int dx, int dy) override { post(boost::bind(&BenchEvents::move, _1, dx, dy)); }
    int count() override { return postAndWait(boost::bind(&BenchEvents::count, _1)); }
    std::string getName() override { return "BenchMachine"; }

    class Counting : public State {
    public:
        using State::State;
        void move(int dx, int dy) override { moves.fetch_add(1, std::memory_order_relaxed); }
        int count() override { return moves.load(std::memory_order_relaxed); }
        std::string getName() override { return "Counting"; }
        std::atomic<int> moves{0};
    };
};

void postedEvent(benchmark::State& state)
{
    BenchMachine machine;
    for (auto _ : state) machine.move(3, -2);
    // Includes draining what was queued, so the figure is the delivered rate.
    benchmark::DoNotOptimize(machine.count());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(postedEvent);

void waitedEvent(benchmark::State& state)
{
    BenchMachine machine;
    for (auto _ : state) benchmark::DoNotOptimize(machine.count());
}
BENCHMARK(waitedEvent);

}  // namespace
