// Recognises a quick left-button drag (a press, at least three motions and a
// release, each at most 500 ms after the one before) and then replays the
// drag's last motion through onInjectDelta, up to five times, each after a pause
// as long as the gesture's last interval. Its owner feeds it button and motion
// events and connects to the signal; it decides nothing else.
//
// States: Idle, Detection (counting a gesture) and Injection (replaying it).
// Everything runs on the machine's worker thread; mouseDelta and mouseLButton
// wait for the state's answer, so they must not be called from that thread (or
// from a slot of onInjectDelta). Before start they answer false.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/signals2/signal.hpp>

#include "core/bluetooth/StateMachine.h"
#include "core/common/Clock.h"

namespace brackenfold {

// The controller's events. Each answers whether the state used it; the defaults
// log that the event was not processed and answer false.
class GestureState {
public:
    virtual ~GestureState() = default;
    virtual bool mouseDelta(int32_t dx, int32_t dy);
    virtual bool mouseLButton(bool down);
    virtual std::string getName() = 0;

protected:
    void onNotProcessed(const char* eventName);
};

class GestureController : public StateMachine<GestureController, GestureState, std::chrono::milliseconds> {
public:
    // An event counts when it comes at most this long after the last counted one.
    static constexpr std::chrono::milliseconds kEventWindow{500};
    // A release with at least this many counted events (press and motions included) starts injection.
    static constexpr int32_t kGestureEvents = 5;
    // Injections of one series; the last one is flagged.
    static constexpr int32_t kInjections = 5;

    GestureController();
    ~GestureController() override;

    // Enters Idle and waits for it.
    void start();

    bool mouseDelta(int32_t dx, int32_t dy) override;
    bool mouseLButton(bool down) override;
    std::string getName() override { return "GestureController"; }

    // One injected motion; last is true on the fifth of a series. Emitted on the worker thread.
    boost::signals2::signal<void(int32_t dx, int32_t dy, bool last)> onInjectDelta;

    // Tracking of the current gesture, used by the states on the worker thread.
    SteadyClock::time_point lastEventTime{};  // of the last counted event; the zero time point: none
    int32_t eventCount = 0;
    int32_t lastDx = 0;  // the last motion with a positive component
    int32_t lastDy = 0;
    int32_t lastIntervalMs = 0;  // between the last two counted events

    // Whole milliseconds since the last counted event, truncated toward zero.
    int64_t elapsedMs(SteadyClock::time_point now) const;
    // No event counted yet, or the last one at most kEventWindow ago.
    bool inTime(SteadyClock::time_point now) const;
    void count(SteadyClock::time_point now);
    void clearLastEventTime() { lastEventTime = SteadyClock::time_point{}; }
    void resetTracking();
};

class GestureStateIdle : public GestureController::State {
public:
    using GestureController::State::State;
    void onEnter() override;
    void onExit() override;
    bool mouseLButton(bool down) override;
    std::string getName() override { return "GestureStateIdle"; }
};

class GestureStateDetection : public GestureController::State {
public:
    using GestureController::State::State;
    void onEnter() override;
    void onExit() override;
    bool mouseDelta(int32_t dx, int32_t dy) override;
    bool mouseLButton(bool down) override;
    std::string getName() override { return "GestureStateDetection"; }
};

class GestureStateInjection : public GestureController::State {
public:
    using GestureController::State::State;
    void onEnter() override;
    void onExit() override;
    bool mouseDelta(int32_t dx, int32_t dy) override;
    bool mouseLButton(bool down) override;
    std::string getName() override { return "GestureStateInjection"; }

private:
    // Arms the next injection with the last motion (re-arming a pending one);
    // false once the series is complete.
    bool scheduleInjection();
    void inject(int32_t dx, int32_t dy);

    int32_t injectionCount = 0;
    GestureController::TimerHandle pending;
};

}  // namespace brackenfold
