// The base of the module's active objects with states: a worker thread running
// an event loop, events delivered to the state that is current when they run,
// delayed tasks on steady-clock timers, and transitions with exit and entry
// actions.
//
// Owner is the concrete machine (it derives from this template), Events the
// event interface that the machine and its states implement. DelayUnit is the
// unit of postDelayed's whole-number delay.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "core/bluetooth/LogTag.h"
#include "core/common/Clock.h"
#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"

namespace brackenfold {
namespace statemachine_detail {

// now + delay × nanosPerUnit, clamped to the clock's range instead of overflowing.
SteadyClock::time_point saturatingExpiry(SteadyClock::time_point now, int64_t delay, int64_t nanosPerUnit) noexcept;

// "brackenfold::StateMachine<class Owner,class Events>" with the arguments' qualified names.
std::string machineName(const std::type_info& owner, const std::type_info& events);

// Logs and throws the error of a wait requested on the machine's own thread.
[[noreturn]] void throwWaitOnOwnThread(const char* where);

// Logs that a waiter was released because its task will never run.
void logAbandonedWait(const char* where) noexcept;

}  // namespace statemachine_detail

template <class Owner, class Events, class DelayUnit = std::chrono::seconds>
class StateMachine : public Events {
public:
    // Base of every concrete state: the event interface plus entry and exit actions.
    class State : public Events {
    public:
        explicit State(Owner* owner) : m_owner(owner) {}
        ~State() override = default;
        virtual void onEnter() {}
        virtual void onExit() {}
        virtual Owner* owner() const { return m_owner; }

    private:
        Owner* const m_owner;
    };

    using StatePtr = boost::shared_ptr<State>;
    using Timer = SteadyTimer;
    using TimerHandle = boost::shared_ptr<Timer>;
    using Task = boost::function<void(const StatePtr&)>;

    StateMachine() : m_ioContext(std::make_shared<boost::asio::io_context>())
    {
        ScopeTrace trace(names().constructor.c_str());
        m_thread = std::thread(&StateMachine::workerBody, m_ioContext, names().worker.c_str());
        m_workerId = m_thread.get_id();
    }

    ~StateMachine() override
    {
        ScopeTrace trace(names().destructor.c_str());
        if (runsOnWorkerThread()) {
            // Destroyed by one of its own tasks: the loop ends when that task returns,
            // and the thread keeps the loop alive until then.
            closeQueue();
            m_ioContext->stop();
            if (m_thread.joinable()) m_thread.detach();
        } else {
            stopAndJoin();
        }
    }

    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    // Stops the loop (the task in progress finishes, nothing queued runs after it)
    // and joins the worker thread. Owners call it first in their destructor, before
    // their own members go. On the worker thread itself it only stops the loop.
    //
    // Calls of post and postAndWait that are in progress on other threads finish
    // their queueing first; later ones queue nothing (a waiter is released at once
    // with broken_promise). A call may not start once the machine's destructor has
    // returned: owners keep the machine until no thread can call it any more.
    void stopAndJoin()
    {
        closeQueue();
        m_ioContext->stop();
        if (runsOnWorkerThread()) return;
        std::call_once(m_joined, [this] {
            if (m_thread.joinable()) m_thread.join();
        });
    }

    bool runsOnWorkerThread() const { return std::this_thread::get_id() == m_workerId; }

    // Queues the task; it runs later on the worker thread with the state that is
    // current then. Never runs inline.
    void post(Task task)
    {
        QueueingCall call(*this);
        if (!call.admitted()) return;
        boost::asio::post(*m_ioContext, [this, task = std::move(task)]() {
            StatePtr state = m_currentState;
            try {
                task(state);
            } catch (...) {
                logEscapedException(names().post.c_str());
            }
        });
    }

    // Queues the task and blocks until the worker thread has run it; returns its
    // result or rethrows what it threw. Throws at once on the worker thread itself,
    // and throws std::future_error (broken_promise) when the machine goes before
    // the task could run.
    template <class F>
    auto postAndWait(F task) -> decltype(task(std::declval<const StatePtr&>()))
    {
        using Result = decltype(task(std::declval<const StatePtr&>()));
        if (runsOnWorkerThread()) statemachine_detail::throwWaitOnOwnThread(names().postAndWait.c_str());

        // The handler owns the promise: if it is destroyed unrun, the waiter is released.
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> result = promise->get_future();
        {
            QueueingCall call(*this);
            if (call.admitted()) {
                boost::asio::post(*m_ioContext, [this, task = std::move(task), promise = std::move(promise)]() mutable {
                    StatePtr state = m_currentState;
                    try {
                        if constexpr (std::is_void<Result>::value) {
                            task(state);
                            promise->set_value();
                        } else {
                            promise->set_value(task(state));
                        }
                    } catch (...) {
                        logEscapedException(names().postAndWait.c_str());
                        try {
                            promise->set_exception(std::current_exception());
                        } catch (...) {
                        }
                    }
                });
            } else {
                promise.reset();  // closed: nothing is queued, the waiter is released now
            }
        }
        try {
            return result.get();
        } catch (const std::future_error& e) {
            if (e.code() == std::future_errc::broken_promise)
                statemachine_detail::logAbandonedWait(names().postAndWait.c_str());
            throw;
        }
    }

    // Runs the task on the worker thread after delay units unless it is cancelled
    // first. Worker thread only. Returns the handle to cancel it with.
    TimerHandle postDelayed(Task task, int64_t delay)
    {
        auto timer = boost::make_shared<Timer>(*m_ioContext);
        timer->expires_at(statemachine_detail::saturatingExpiry(SteadyClock::now(), delay, kNanosPerUnit));
        m_pendingTimers.push_back(timer);
        timer->async_wait([this, task = std::move(task), timer](const boost::system::error_code& error) {
            onTimer(error, task, timer);
        });
        return timer;
    }

    // Stops a delayed task that has not run yet. Worker thread only.
    void cancelDelayed(const TimerHandle& timer)
    {
        if (!timer) return;
        timer->cancel();
        m_pendingTimers.remove(timer);
    }

    // Stops every delayed task that has not run yet. Worker thread only.
    void cancelAllDelayed()
    {
        for (const TimerHandle& timer : m_pendingTimers) timer->cancel();
        m_pendingTimers.clear();
    }

    // Leaves the current state (its exit action) and enters a new S (its entry
    // action). Worker thread only. The new state is held until its entry action
    // returns, so that action may itself make a transition.
    template <class S>
    void transitionTo()
    {
        StatePtr next = boost::make_shared<S>(static_cast<Owner*>(this));
        if (m_currentState) {
            StatePtr previous = m_currentState;
            runAction(previous, &State::onExit);
        }
        m_currentState = next;
        runAction(next, &State::onEnter);
    }

private:
    static_assert(std::ratio_greater_equal<typename DelayUnit::period, std::nano>::value,
                  "delays are counted in nanoseconds or coarser units");
    static constexpr int64_t kNanosPerUnit = std::chrono::duration_cast<std::chrono::nanoseconds>(DelayUnit(1)).count();

    // A post or postAndWait between its start and the end of its queueing.
    class QueueingCall {
    public:
        explicit QueueingCall(StateMachine& machine) : m_machine(machine)
        {
            std::lock_guard<std::mutex> guard(m_machine.m_queueLock);
            m_admitted = !m_machine.m_queueClosed;
            if (m_admitted) ++m_machine.m_callsQueueing;
        }
        ~QueueingCall()
        {
            if (!m_admitted) return;
            std::lock_guard<std::mutex> guard(m_machine.m_queueLock);
            // Notified under the lock: the closing thread may destroy the machine
            // as soon as it sees the count at zero.
            if (--m_machine.m_callsQueueing == 0) m_machine.m_queueDrained.notify_all();
        }
        QueueingCall(const QueueingCall&) = delete;
        QueueingCall& operator=(const QueueingCall&) = delete;
        bool admitted() const { return m_admitted; }

    private:
        StateMachine& m_machine;
        bool m_admitted = false;
    };

    // Refuses new calls and waits for those still queueing.
    void closeQueue()
    {
        std::unique_lock<std::mutex> guard(m_queueLock);
        m_queueClosed = true;
        m_queueDrained.wait(guard, [this] { return m_callsQueueing == 0; });
    }

    struct Names {
        std::string constructor, destructor, worker, post, postAndWait, timer, transition;
    };

    static const Names& names()
    {
        static const Names* const kNames = [] {
            const std::string base = statemachine_detail::machineName(typeid(Owner), typeid(Events));
            return new Names{base + "::StateMachine",
                             base + "::~StateMachine",
                             base + "::StateMachine::<lambda_1>::operator ()",
                             base + "::post",
                             base + "::postAndWait",
                             base + "::postDelayed::<lambda_1>::operator ()",
                             base + "::transitionTo"};
        }();
        return *kNames;
    }

    // The whole life of the worker thread. It holds its own reference to the loop,
    // so a machine destroyed by one of its tasks leaves the loop intact until the
    // task has returned.
    static void workerBody(std::shared_ptr<boost::asio::io_context> io, const char* name)
    {
        ScopeTrace trace(name);
        auto work = boost::asio::make_work_guard(*io);
        // The handlers catch what their tasks throw; anything else that ends the run
        // early is logged by the guarded run and the loop is entered again.
        while (!io->stopped()) safeIoServiceRunWithPtr(*io);
        work.reset();
    }

    void onTimer(const boost::system::error_code& error, const Task& task, const TimerHandle& timer)
    {
        const char* name = names().timer.c_str();
        if (error) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: error %d = %s", name, error.value(),
                             error.message().c_str());
            return;
        }
        if (std::find(m_pendingTimers.begin(), m_pendingTimers.end(), timer) == m_pendingTimers.end()) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kBluetoothTag, "%s: error timer not found in pending timers", name);
            return;
        }
        // Dropped before the task runs: the task may cancel, re-arm or even destroy the machine.
        m_pendingTimers.remove(timer);
        StatePtr state = m_currentState;
        try {
            task(state);
        } catch (...) {
            logEscapedException(name);
        }
    }

    static void runAction(const StatePtr& state, void (State::*action)())
    {
        try {
            ((*state).*action)();
        } catch (...) {
            logEscapedException(names().transition.c_str());
        }
    }

    std::mutex m_queueLock;
    std::condition_variable m_queueDrained;
    bool m_queueClosed = false;
    int m_callsQueueing = 0;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    StatePtr m_currentState;
    std::thread m_thread;
    std::list<TimerHandle> m_pendingTimers;
    std::thread::id m_workerId;
    std::once_flag m_joined;
};

}  // namespace brackenfold
