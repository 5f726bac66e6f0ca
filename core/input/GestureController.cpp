/*
 * Posts button and motion events to a worker thread, where the current state answers, and hands
 * that answer back to the waiting caller. The states share the tracking fields on the controller,
 * which outlive a transition. Detection leaves the last stored motion and the last interval there,
 * Injection reads them to arm its timer, and Injection's exit clears them. The order of counting,
 * resetting and transitioning therefore decides what the next state finds.
 */
#include "core/input/GestureController.h"

#include <boost/pointer_cast.hpp>

#include "core/common/Logging.h"
#include "core/input/LogTag.h"

namespace brackenfold {

bool GestureState::mouseDelta(int32_t, int32_t)
{
    onNotProcessed("brackenfold::GestureState::mouseDelta");
    return false;
}

bool GestureState::mouseLButton(bool)
{
    onNotProcessed("brackenfold::GestureState::mouseLButton");
    return false;
}

// getName is virtual, so the log line names the concrete state that left the event unhandled.
void GestureState::onNotProcessed(const char* eventName)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s: Event %s not processed in %s",
                     "brackenfold::GestureState::onNotProcessed", eventName, getName().c_str());
}

// --- The controller ---------------------------------------------------------

GestureController::GestureController() = default;

GestureController::~GestureController()
{
    // The worker goes first: a pending injection must not fire on members being destroyed.
    stopAndJoin();
    onInjectDelta.disconnect_all_slots();
}

void GestureController::start()
{
    postAndWait([this](const StatePtr&) { transitionTo<GestureStateIdle>(); });
}

bool GestureController::mouseDelta(int32_t dx, int32_t dy)
{
    // Before start there is no state to answer.
    return postAndWait([dx, dy](const StatePtr& state) { return state ? state->mouseDelta(dx, dy) : false; });
}

bool GestureController::mouseLButton(bool down)
{
    return postAndWait([down](const StatePtr& state) { return state ? state->mouseLButton(down) : false; });
}

int64_t GestureController::elapsedMs(SteadyClock::time_point now) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - lastEventTime).count();
}

bool GestureController::inTime(SteadyClock::time_point now) const
{
    // The zero time point passes, so a first event is in time. Because elapsedMs truncates, 500.9
    // ms reads as 500 and still passes, while 501 ms does not.
    return lastEventTime == SteadyClock::time_point{} || elapsedMs(now) <= kEventWindow.count();
}

void GestureController::count(SteadyClock::time_point now)
{
    // The first event of a gesture has no interval before it.
    const int64_t elapsed = lastEventTime == SteadyClock::time_point{} ? 0 : elapsedMs(now);
    eventCount += 1;
    // The narrowing fits because the states check inTime before counting, which keeps the interval
    // to 500 at most.
    lastIntervalMs = static_cast<int32_t>(elapsed);
    lastEventTime = now;
}

void GestureController::resetTracking()
{
    clearLastEventTime();
    eventCount = 0;
    lastDx = 0;
    lastDy = 0;
    lastIntervalMs = 0;
}

// --- Idle -------------------------------------------------------------------

void GestureStateIdle::onEnter() { ScopeTrace trace("brackenfold::GestureStateIdle::onEnter"); }
void GestureStateIdle::onExit() { ScopeTrace trace("brackenfold::GestureStateIdle::onExit"); }

bool GestureStateIdle::mouseLButton(bool down)
{
    GestureController* c = owner();
    if (!down) {
        c->resetTracking();
        return false;
    }
    const auto now = SteadyClock::now();
    if (!c->inTime(now)) {
        c->clearLastEventTime();
        c->resetTracking();
        return false;
    }
    c->count(now);
    // Counted before the transition, so a fresh gesture enters Detection with a count of 1 and a
    // start time.
    c->transitionTo<GestureStateDetection>();
    return true;
}

// --- Detection --------------------------------------------------------------

void GestureStateDetection::onEnter() { ScopeTrace trace("brackenfold::GestureStateDetection::onEnter"); }
void GestureStateDetection::onExit() { ScopeTrace trace("brackenfold::GestureStateDetection::onExit"); }

bool GestureStateDetection::mouseDelta(int32_t dx, int32_t dy)
{
    GestureController* c = owner();
    const auto now = SteadyClock::now();
    if (!c->inTime(now)) {
        // Only the time is cleared: the count goes on from here if a press comes in time.
        c->clearLastEventTime();
        c->transitionTo<GestureStateIdle>();
        return false;
    }
    c->count(now);
    // A motion such as (0, -4) is counted but leaves the stored pair alone, while (-3, 1) replaces
    // both components.
    if (dx >= 1 || dy >= 1) {
        c->lastDx = dx;
        c->lastDy = dy;
    }
    return true;
}

bool GestureStateDetection::mouseLButton(bool down)
{
    GestureController* c = owner();
    if (down) {
        // This press is not counted itself, so from here a release needs four motions before it to
        // reach 5.
        c->resetTracking();
        return false;
    }
    const auto now = SteadyClock::now();
    if (!c->inTime(now)) {
        c->clearLastEventTime();
        c->transitionTo<GestureStateIdle>();
        c->resetTracking();
        return false;
    }
    c->count(now);
    // Press, three motions and release make 5. This path must not reset: Injection's onEnter still
    // needs lastDx, lastDy and lastIntervalMs.
    if (c->eventCount >= GestureController::kGestureEvents) {
        c->transitionTo<GestureStateInjection>();
        return true;
    }
    c->transitionTo<GestureStateIdle>();
    c->resetTracking();
    return false;
}

// --- Injection --------------------------------------------------------------

void GestureStateInjection::onEnter()
{
    ScopeTrace trace("brackenfold::GestureStateInjection::onEnter");
    injectionCount = 0;
    // Entry arms the first injection by itself; later ones wait for a motion.
    scheduleInjection();
}

void GestureStateInjection::onExit()
{
    ScopeTrace trace("brackenfold::GestureStateInjection::onExit");
    if (pending) {
        owner()->cancelDelayed(pending);
        pending.reset();
    }
    owner()->resetTracking();
}

bool GestureStateInjection::mouseDelta(int32_t, int32_t)
{
    // The motion itself is not replayed: it only arms the next injection.
    return scheduleInjection();
}

bool GestureStateInjection::mouseLButton(bool down)
{
    if (!down) return false;
    GestureController* c = owner();
    const auto now = SteadyClock::now();
    // Motions and releases in this state leave lastEventTime alone, so the window runs from the
    // release that ended the gesture. A late press zeroes the time, so the press after it is
    // accepted.
    if (!c->inTime(now)) {
        c->clearLastEventTime();
        return false;
    }
    // Counted, then cleared again by this state's exit.
    c->count(now);
    c->transitionTo<GestureStateDetection>();
    return true;
}

bool GestureStateInjection::scheduleInjection()
{
    GestureController* c = owner();
    // One timer at most is pending: motions that come faster than the interval keep pushing the
    // injection back.
    if (pending) {
        c->cancelDelayed(pending);
        pending.reset();
    }
    if (injectionCount >= GestureController::kInjections) return false;
    const int32_t dx = c->lastDx;
    const int32_t dy = c->lastDy;
    pending = c->postDelayed(
        [dx, dy](const GestureController::StatePtr& state) {
            // Timers are cancelled when the state is left, so the state that armed it is current.
            if (auto injection = boost::dynamic_pointer_cast<GestureStateInjection>(state)) injection->inject(dx, dy);
        },
        c->lastIntervalMs);
    return true;
}

void GestureStateInjection::inject(int32_t dx, int32_t dy)
{
    // The timer has fired, so its handle is dropped before the slots run and a later exit does not
    // cancel it.
    pending.reset();
    // Counted on firing, not on arming, so re-arming uses up none of the five.
    injectionCount += 1;
    owner()->onInjectDelta(dx, dy, injectionCount >= GestureController::kInjections);
}

}  // namespace brackenfold
