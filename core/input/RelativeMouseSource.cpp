/*
 * Drives the pointer of a remote phone with relative motion, button and wheel frames, and keeps
 * its own estimate of where that pointer is. Public calls and the signals of the input context and
 * the provider are posted as tasks to the state machine, which hands events to the current state:
 * Start waits for a logical size, Ready turns input into frames and Fini takes the provider down.
 * Parking the pointer in a corner gives the estimate a known start; after that position must
 * follow the motion the phone is expected to make, or later clicks land elsewhere.
 */
#include "core/input/RelativeMouseSource.h"

#include <cmath>
#include <condition_variable>
#include <utility>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/OSALFactory.h"
#include "core/common/ThreadUtils.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/LogTag.h"
#include "platform/clock.h"
#include "platform/windows.h"

namespace brackenfold {

namespace {
// Slept after each parking motion, inside the handler that parks, so the handler's next frame
// waits at least this long.
constexpr std::chrono::milliseconds kHidePause{100};
constexpr int64_t kParkDelayMillis = 1000;
// Cursor reports this soon after our own motion are its echo.
constexpr std::chrono::nanoseconds kEchoWindow{201000000};
// How long stopping waits for the provider's stop to complete.
constexpr uint32_t kProviderStopBoundMillis = 2000;
// Longest move in logical pixels that doMoveAlongCurve makes in one piece.
constexpr int32_t kCurveStep = 420;
// A raw move of exactly (999, 999) is a signal, not motion: Ready answers it with one unit left
// and one right.
constexpr int32_t kNudge = 999;
// Pushed on both axes to reach a corner whatever the starting point, which relies on the pointer
// stopping at the screen edge.
constexpr int32_t kParkDelta = 32767;
constexpr uint32_t kDefaultDragSpeed = 10000;
const wchar_t* const kSettingsKey = L"Software\\Quarn\\Corvel";
const wchar_t* const kDragSpeed = L"DragSpeed";

// Single precision widened to double, shifted by a half and truncated.
int32_t rounded(float value) { return static_cast<int32_t>(static_cast<double>(value) + 0.5); }

// The 64-bit parameters let callers pass a limit such as a 32-bit unsigned size minus one without
// wrapping.
int32_t clamp(int64_t value, int64_t low, int64_t high)
{
    return static_cast<int32_t>(value < low ? low : (value > high ? high : value));
}

// A missing value or one that is not a DWORD makes RegGetValueW fail, and the default of 10000
// then gives doInit a ratio of exactly 1.
uint32_t readDragSpeed()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kDragSpeed, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS ? static_cast<uint32_t>(value) : kDefaultDragSpeed;
}

const boost::system::error_code kSuccess(0, boost::system::system_category());
}  // namespace

// ---- the event interface's defaults ----------------------------------------

void RelativeMouseState::onNotProcessed(const char* event)
{
    // States override only the events they act on. The rest end here, logged with the state's name
    // and dropped, so an event in the wrong state is no error.
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() Event %s not processed in %s",
                     "brackenfold::RelativeMouseState::onNotProcessed", event, getName().c_str());
}

void RelativeMouseState::registerTarget(const boost::shared_ptr<IMediaElement>&)
{
    onNotProcessed("brackenfold::RelativeMouseState::registerTarget");
}
void RelativeMouseState::start(const boost::shared_ptr<IInputContext>&)
{
    onNotProcessed("brackenfold::RelativeMouseState::start");
}
void RelativeMouseState::stop() { onNotProcessed("brackenfold::RelativeMouseState::stop"); }
bool RelativeMouseState::shouldUseClientCoords()
{
    onNotProcessed("brackenfold::RelativeMouseState::shouldUseClientCoords");
    return false;
}
void RelativeMouseState::killFocus() { onNotProcessed("brackenfold::RelativeMouseState::killFocus"); }
void RelativeMouseState::mouseMove(int32_t, int32_t, int32_t)
{
    onNotProcessed("brackenfold::RelativeMouseState::mouseMove");
}
void RelativeMouseState::mouseLButton(bool, int32_t, int32_t, uint32_t, bool)
{
    onNotProcessed("brackenfold::RelativeMouseState::mouseLButton");
}
void RelativeMouseState::mouseRButton(bool, int32_t, int32_t, bool)
{
    onNotProcessed("brackenfold::RelativeMouseState::mouseRButton");
}
void RelativeMouseState::touchMove(int32_t, int32_t, uint32_t)
{
    onNotProcessed("brackenfold::RelativeMouseState::touchMove");
}
void RelativeMouseState::touch(bool, int32_t, int32_t, uint32_t, bool)
{
    onNotProcessed("brackenfold::RelativeMouseState::touch");
}
void RelativeMouseState::mouseWheel(bool, int32_t, int32_t, int32_t)
{
    onNotProcessed("brackenfold::RelativeMouseState::mouseWheel");
}
void RelativeMouseState::rmiServerStarted(boost::system::error_code)
{
    onNotProcessed("brackenfold::RelativeMouseState::rmiServerStarted");
}
void RelativeMouseState::rmiMousePosition(int32_t, int32_t)
{
    onNotProcessed("brackenfold::RelativeMouseState::rmiMousePosition");
}
void RelativeMouseState::rmiMouseViewport(int32_t, int32_t)
{
    onNotProcessed("brackenfold::RelativeMouseState::rmiMouseViewport");
}
void RelativeMouseState::rmiLogicalDimensions(int32_t, int32_t, double, int32_t)
{
    onNotProcessed("brackenfold::RelativeMouseState::rmiLogicalDimensions");
}
void RelativeMouseState::rotationChanged(int32_t) { onNotProcessed("brackenfold::RelativeMouseState::rotationChanged"); }

// ---- states ----------------------------------------------------------------

using Machine = StateMachine<RelativeMouseSource, RelativeMouseState, std::chrono::milliseconds>;

// Waits for the first usable logical size. The provider's successful start changes nothing by
// itself; the size may come from the provider or from the input context, whichever reports first.
class RelativeMouseStateStart : public Machine::State {
public:
    using Machine::State::State;
    std::string getName() override { return "RelativeMouseStateStart"; }
    void onEnter() override
    {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseStateStart::onEnter");
        owner()->doInit();
    }
    void onExit() override
    {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseStateStart::onExit");
    }
    void doRawMove(int32_t, int32_t) override {}
    void rmiServerStarted(boost::system::error_code ec) override
    {
        if (!ec) return;
        bfremote_log_fmt(LOG_LEVEL_ERROR, kInputTag, "%s() ec=%d", "brackenfold::RelativeMouseStateStart::rmiServerStarted",
                         ec.value());
        owner()->startError = ec;
        owner()->transitionTo<RelativeMouseStateFini>();
    }
    void rmiLogicalDimensions(int32_t width, int32_t height, double, int32_t) override
    {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() %d,%d",
                         "brackenfold::RelativeMouseStateStart::rmiLogicalDimensions", width, height);
        if (width < 1 || height < 1) return;
        // Ready parks again when it is entered, so this path sends the parking motion twice, each
        // followed by its pause.
        owner()->doMouseMoveHide();
        owner()->transitionTo<RelativeMouseStateReady>();
    }
};

// Handles input once the logical size is known. Plain hovering is ignored: the phone's pointer is
// brought to a spot for a click, drag or wheel gesture and parked again afterwards. pendingTimer
// is set while a wheel gesture runs.
class RelativeMouseStateReady : public Machine::State {
public:
    using Machine::State::State;
    std::string getName() override { return "RelativeMouseStateReady"; }
    void onEnter() override
    {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseStateReady::onEnter");
        owner()->doMouseMoveHide();
    }
    void onExit() override
    {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseStateReady::onExit");
        cancelPendingTimer();
    }

    // Cancelling also ends the wheel gesture: with no timer set, the next wheel step places the
    // pointer anew.
    void cancelPendingTimer()
    {
        if (!pendingTimer) return;
        owner()->cancelDelayed(pendingTimer);
        pendingTimer.reset();
    }

    // Losing focus in a drag would leave the button down on the phone. The release is requested at
    // the current position, so doMouseMove sends no motion, only unlocks the cursor and sends left
    // up; then the pointer is parked.
    void killFocus() override
    {
        RelativeMouseSource& s = *owner();
        if (!s.leftHeld()) return;
        logClick(false, false, s.position.x, s.position.y, false);
        cancelPendingTimer();
        s.doMouseMove(s.record(s.position.x, s.position.y, 2));
        s.doMouseMoveHide();
    }
    void mouseMove(int32_t, int32_t, int32_t) override {}
    void mouseLButton(bool down, int32_t x, int32_t y, uint32_t, bool reconnect) override
    {
        doClick(false, down, x, y, reconnect);
    }
    void mouseRButton(bool down, int32_t, int32_t, bool) override { owner()->doSendMouseRButton(down); }
    void touchMove(int32_t x, int32_t y, uint32_t) override
    {
        RelativeMouseSource& s = *owner();
        // Without a held button a touch move has nothing to drag; with one, the screen position
        // becomes a target and doMouseMove sends the way there from the current position.
        if (!s.leftHeld()) return;
        PointerRecord request = s.record(x, y, 0);
        if (!s.convertSurfacePosition(request, true)) return;
        s.doMouseMove(request);
    }
    void touch(bool down, int32_t x, int32_t y, uint32_t, bool reconnect) override
    {
        doClick(true, down, x, y, reconnect);
    }
    void doRawMove(int32_t dx, int32_t dy) override
    {
        RelativeMouseSource& s = *owner();
        // The two units cancel out, so position is not updated. This works with no button held,
        // which is why it comes before the check below.
        if (dx == kNudge && dy == kNudge) {
            s.sendTurned(-1, 0);
            s.sendTurned(1, 0);
            return;
        }
        if (!s.leftHeld()) return;
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() dx=%d, dy=%d", "brackenfold::RelativeMouseStateReady::doRawMove",
                         dx, dy);
        cancelPendingTimer();
        s.doMoveByDelta(dx, dy, true);
    }
    void mouseWheel(bool down, int32_t x, int32_t y, int32_t z) override
    {
        RelativeMouseSource& s = *owner();
        PointerRecord request = s.record(x, y, 0);
        bool placed = false;
        if (s.inputContext) {
            // The point is converted to surface coordinates here, so convertSurfacePosition must
            // not subtract the origin again and gets false. When a conversion fails the wheel
            // frame still goes out, just without the move.
            IInputContext::Point point{x, y};
            if (s.inputContext->screenToInputSurface(point)) {
                request.x = point.x;
                request.y = point.y;
                placed = s.convertSurfacePosition(request, false);
            }
        }
        if (!pendingTimer) {
            // The first step of a wheel gesture: bring the pointer over the spot first.
            if (placed) s.doMouseMove(request);
            sleepFor(s.settleDelay);
        }
        // Each step restarts the delay: steps at 0, 400 and 900 ms park the pointer at 1900 ms.
        // The callback gets a state and checks that it is Ready, so a late call after a transition
        // does nothing.
        cancelPendingTimer();
        s.doSendMouseWheel(down, z);
        pendingTimer = s.postDelayed(
            [](const Machine::StatePtr& state) {
                if (auto* ready = dynamic_cast<RelativeMouseStateReady*>(state.get())) ready->onParkTimer();
            },
            kParkDelayMillis);
    }
    void rmiMousePosition(int32_t x, int32_t y) override
    {
        RelativeMouseSource& s = *owner();
        if (x < 0 || y < 0) return;
        if (s.viewportWidth <= 0 || s.viewportHeight <= 0) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kInputTag, "%s() no RMI viewport info available",
                             "brackenfold::RelativeMouseSource::doConvertRmiToDevicePosition");
            return;
        }
        PointerRecord reported = s.record(x, y, 0);
        if (!s.doConvertToDevicePosition(reported, s.viewportWidth, s.viewportHeight)) return;
        bfremote_log_fmt(LOG_LEVEL_TRACE, kInputTag, "%s() RMI relative mouse detected: (%d, %d)",
                         "brackenfold::RelativeMouseSource::doConvertRmiToDevicePosition", reported.x, reported.y);
        const SteadyClock::time_point now = SteadyClock::now();
        // lastSendTime is set by motion frames alone. After a motion at 1000 ms a report at 1150
        // ms is dropped and one at 1201 ms is taken. Only the coordinates and time are then
        // replaced, since position.flags holds the button state.
        if (now - s.lastSendTime < kEchoWindow) return;
        s.position.x = reported.x;
        s.position.y = reported.y;
        s.position.time = now;
    }
    void rmiLogicalDimensions(int32_t width, int32_t height, double, int32_t) override
    {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() %d,%d",
                         "brackenfold::RelativeMouseStateReady::rmiLogicalDimensions", width, height);
        // The estimate was in pixels of the old size, so the pointer is parked to get a known
        // position in the new one.
        if (width >= 1 && height >= 1) owner()->doMouseMoveHide();
    }
    void rotationChanged(int32_t rotation) override
    {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseStateReady::rotationChanged");
        if (rotation != 0) owner()->doMouseMoveHide();
    }

    void onParkTimer()
    {
        // Cleared first, so the next wheel step counts as the start of a new gesture.
        pendingTimer.reset();
        owner()->doMouseMoveHide();
    }

private:
    static void logClick(bool touch, bool down, int32_t x, int32_t y, bool reconnect)
    {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() touch=%d, down=%d, x=%d, y=%d, reconnect=%d",
                         "brackenfold::RelativeMouseStateReady::doClick", touch ? 1 : 0, down ? 1 : 0, x, y,
                         reconnect ? 1 : 0);
    }

    // Shared by mouse and touch: flag 1 asks for a press, 2 for a release. Presses and touch
    // releases move to the given spot. A mouse release stays at the current position, because a
    // mouse drag moved the pointer by raw deltas and x and y do not say where it is.
    void doClick(bool touch, bool down, int32_t x, int32_t y, bool reconnect)
    {
        RelativeMouseSource& s = *owner();
        logClick(touch, down, x, y, reconnect);
        cancelPendingTimer();
        PointerRecord request = s.record(x, y, down ? 1u : 2u);
        if (touch || down) {
            // Without a surface or logical size the move is dropped; the button still goes.
            if (!s.convertSurfacePosition(request, touch)) {
                request.x = s.position.x;
                request.y = s.position.y;
            }
        } else {
            request.x = s.position.x;
            request.y = s.position.y;
        }
        if (reconnect) s.doMouseMoveHide();
        s.doMouseMove(request);
        if (!down) s.doMouseMoveHide();
    }

    Machine::TimerHandle pendingTimer;
};

// Entered after a failed provider start or a stop; the object stays usable, since startTask moves
// on to Start again.
class RelativeMouseStateFini : public Machine::State {
public:
    using Machine::State::State;
    std::string getName() override { return "RelativeMouseStateFini"; }
    void onEnter() override
    {
        ScopeTrace trace("brackenfold::RelativeMouseStateFini::onEnter");
        owner()->doFini();
    }
    void onExit() override { ScopeTrace trace("brackenfold::RelativeMouseStateFini::onExit"); }
    void doRawMove(int32_t, int32_t) override {}
};

// ---- the source ------------------------------------------------------------

std::atomic<uint32_t> RelativeMouseSource::lastLogicalWidth{0};
std::atomic<uint32_t> RelativeMouseSource::lastLogicalHeight{0};

// The logical size starts from the one last learned by a source in this process, so positions can
// be converted before the first report. (-1, -1) stands for a position not yet known.
RelativeMouseSource::RelativeMouseSource(KVStore& configuration)
    : link(std::make_shared<Link>()),
      startError(kSuccess),
      config(boost::make_shared<KVStore>(configuration)),
      position(record(-1, -1, 0)),
      lastSendTime(SteadyClock::now()),
      logicalWidth(lastLogicalWidth.load()),
      logicalHeight(lastLogicalHeight.load()),
      hiddenPosition(record(-1, -1, 0))
{
    link->source = this;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseSource::RelativeMouseSource");
}

RelativeMouseSource::~RelativeMouseSource()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseSource::~RelativeMouseSource");
    // Late completions and slots find the source gone from here on.
    {
        // Taking the lock waits for a callback already running in viaLink; once source is null,
        // later ones return without a call. Only then is the machine joined, as its tasks use this
        // object. The connections are written by those tasks, so they are disconnected after the
        // join.
        std::lock_guard<std::mutex> guard(link->lock);
        link->source = nullptr;
    }
    stopAndJoin();
    contextDimensions.disconnect();
    contextRotation.disconnect();
    providerCursor.disconnect();
    providerViewport.disconnect();
    providerDimensions.disconnect();
}

// Runs call(source) while the source exists; a call after its destructor began does nothing.
template <class F>
auto RelativeMouseSource::viaLink(F call)
{
    // The weak pointer lets a slot outlive the source. The lock stays held during the call, so the
    // destructor cannot get past it; the calls passed in must therefore be brief, and here each
    // one just posts a task.
    return [weak = std::weak_ptr<Link>(link), call](auto&&... args) {
        const std::shared_ptr<Link> held = weak.lock();
        if (!held) return;
        std::lock_guard<std::mutex> guard(held->lock);
        if (held->source) call(*held->source, args...);
    };
}

std::string RelativeMouseSource::getName() { return "RelativeMouseSource"; }

bool RelativeMouseSource::shouldUseClientCoords() { return false; }

void RelativeMouseSource::registerTarget(const boost::shared_ptr<IMediaElement>& newTarget)
{
    post([this, newTarget](const StatePtr&) { target = newTarget; });
}

void RelativeMouseSource::start(const boost::shared_ptr<IInputContext>& context)
{
    ScopeTrace trace("brackenfold::RelativeMouseSource::start");
    const int32_t speed = context ? context->getSystemMouseSpeed() : IInputContext::DEFAULT_MOUSE_SPEED;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() mouse speed=%d", "brackenfold::RelativeMouseSource::start", speed);
    // Returns once startTask has run, not once the source is Ready: that needs a logical size,
    // which arrives as a later task.
    postAndWait([this, context, speed](const StatePtr&) { startTask(context, static_cast<uint32_t>(speed)); });
}

void RelativeMouseSource::stop()
{
    ScopeTrace trace("brackenfold::RelativeMouseSource::stop");
    postAndWait([this](const StatePtr&) { stopTask(); });
}

// Events go to the state current when they run; before the first start there is
// none and they are dropped.
#define BF_POST_EVENT(call)                                 \
    post([=](const StatePtr& state) {                       \
        if (state) state->call;                             \
    })

void RelativeMouseSource::killFocus() { BF_POST_EVENT(killFocus()); }
void RelativeMouseSource::mouseMove(int32_t x, int32_t y, int32_t id) { BF_POST_EVENT(mouseMove(x, y, id)); }
void RelativeMouseSource::mouseLButton(bool down, int32_t x, int32_t y, uint32_t id, bool reconnect)
{
    BF_POST_EVENT(mouseLButton(down, x, y, id, reconnect));
}
void RelativeMouseSource::mouseRButton(bool down, int32_t x, int32_t y, bool reconnect)
{
    BF_POST_EVENT(mouseRButton(down, x, y, reconnect));
}
void RelativeMouseSource::touchMove(int32_t x, int32_t y, uint32_t id) { BF_POST_EVENT(touchMove(x, y, id)); }
void RelativeMouseSource::touch(bool down, int32_t x, int32_t y, uint32_t id, bool reconnect)
{
    BF_POST_EVENT(touch(down, x, y, id, reconnect));
}
void RelativeMouseSource::doRawMove(int32_t dx, int32_t dy) { BF_POST_EVENT(doRawMove(dx, dy)); }
void RelativeMouseSource::mouseWheel(bool down, int32_t x, int32_t y, int32_t z)
{
    BF_POST_EVENT(mouseWheel(down, x, y, z));
}
void RelativeMouseSource::rmiServerStarted(boost::system::error_code ec) { BF_POST_EVENT(rmiServerStarted(ec)); }
void RelativeMouseSource::rmiMousePosition(int32_t x, int32_t y) { BF_POST_EVENT(rmiMousePosition(x, y)); }

#undef BF_POST_EVENT

void RelativeMouseSource::rmiMouseViewport(int32_t width, int32_t height)
{
    post([this, width, height](const StatePtr&) {
        viewportWidth = width;
        viewportHeight = height;
    });
}

void RelativeMouseSource::rmiLogicalDimensions(int32_t width, int32_t height, double scale, int32_t inset)
{
    // Two tasks in this order: the first stores the new size, so the state's handler in the second
    // already parks with it. rotationChanged does the same.
    post([this, width, height, scale, inset](const StatePtr&) { updateLogicalDimensions(width, height, scale, inset); });
    post([=](const StatePtr& state) {
        if (state) state->rmiLogicalDimensions(width, height, scale, inset);
    });
}

void RelativeMouseSource::rotationChanged(int32_t newRotation)
{
    post([this, newRotation](const StatePtr&) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() new rotation=%d", "brackenfold::RelativeMouseSource::rotationChanged",
                         newRotation);
        rotation = static_cast<uint32_t>(newRotation);
    });
    post([newRotation](const StatePtr& state) {
        if (state) state->rotationChanged(newRotation);
    });
}

void RelativeMouseSource::startTask(const boost::shared_ptr<IInputContext>& context, uint32_t speed)
{
    ScopeTrace trace("brackenfold::RelativeMouseSource::start::<lambda_1>::operator ()");
    mouseSpeed = speed;
    inputContext = context;
    contextDimensions.disconnect();
    contextRotation.disconnect();
    if (inputContext) {
        contextDimensions = inputContext->onLogicalDimensionsChanged.connect(
            viaLink([](RelativeMouseSource& s, int32_t w, int32_t h, double scale, int32_t inset) {
                s.rmiLogicalDimensions(w, h, scale, inset);
            }));
        contextRotation = inputContext->onRotationChanged.connect(
            viaLink([](RelativeMouseSource& s, int32_t r) { s.rotationChanged(r); }));
    }
    transitionTo<RelativeMouseStateStart>();
}

void RelativeMouseSource::stopTask()
{
    ScopeTrace trace("brackenfold::RelativeMouseSource::stop::<lambda_1>::operator ()");
    if (leftHeld()) {
        // Stopped in a drag: give the host its cursor back. The release frame goes
        // to the target of the moment (the null element when the generic source stops us).
        if (inputContext) inputContext->unlockSystemMouse();
        doSendMouseLButton(false);
        position.flags = 0;
    }
    // Also when a failed provider start has let go of the context already: the
    // slots on it are still ours.
    contextDimensions.disconnect();
    contextRotation.disconnect();
    startError = kSuccess;
    transitionTo<RelativeMouseStateFini>();
}

void RelativeMouseSource::doInit()
{
    ScopeTrace trace("brackenfold::RelativeMouseSource::doInit");
    position = record(-1, -1, 0);
    hiddenPosition = record(-1, -1, 0);
    const std::string hint = config->getStringAt("hint", "");
    reverser = OSALFactory::instance().create<IMouseReverser>(*config, hint.c_str());
    provider = OSALFactory::instance().create<IRemoteMouseInfoProvider>(*config, hint.c_str());
    const bool apple = config->getBoolAt("apple", false);
    settleDelay = std::chrono::milliseconds(apple ? 100 : 0);
    const float dragSpeed = static_cast<float>(readDragSpeed());
    // With the default drag speed the factor is 1.2 for apple and 0.16667 otherwise. At a mouse
    // speed of 10, a linear drag of 12 raw units then becomes 10 * 12 * 0.16667, cut to 20.
    dragFactor = dragSpeed / 10000.0f * (apple ? 1.2f : 0.16667f);

    // Connected before provider->start, so a report made while it starts is not lost. The
    // completion just posts rmiServerStarted, so even one that comes at once is handled after this
    // task.
    providerCursor =
        provider->onCursorMove.connect(viaLink([](RelativeMouseSource& s, int32_t x, int32_t y) { s.rmiMousePosition(x, y); }));
    providerViewport = provider->onCursorViewPortChanged.connect(
        viaLink([](RelativeMouseSource& s, int32_t w, int32_t h) { s.rmiMouseViewport(w, h); }));
    providerDimensions = provider->onLogicalDimensionsChanged.connect(
        viaLink([](RelativeMouseSource& s, int32_t w, int32_t h, double scale, int32_t inset) {
            s.rmiLogicalDimensions(w, h, scale, inset);
        }));
    provider->start(viaLink([](RelativeMouseSource& s, boost::system::error_code ec) { s.rmiServerStarted(ec); }));
}

void RelativeMouseSource::doFini()
{
    ScopeTrace trace("brackenfold::RelativeMouseSource::doFini");
    if (provider) {
        // Shared with the completion, so one that comes after we gave up is harmless.
        struct Done {
            std::mutex lock;
            std::condition_variable cv;
            bool done = false;
        };
        const auto done = std::make_shared<Done>();
        provider->stop([done](boost::system::error_code) {
            std::lock_guard<std::mutex> guard(done->lock);
            done->done = true;
            done->cv.notify_all();
        });
        std::unique_lock<std::mutex> guard(done->lock);
        if (!bfp::waitUntil(done->cv, guard, bfp::deadlineAfterMillis(kProviderStopBoundMillis),
                            [&] { return done->done; }))
            bfremote_log_fmt(LOG_LEVEL_WARNING, kInputTag, "%s() provider did not complete its stop in %u ms",
                             "brackenfold::RelativeMouseSource::doFini", kProviderStopBoundMillis);
        guard.unlock();
        providerCursor.disconnect();
        providerViewport.disconnect();
        providerDimensions.disconnect();
        provider.reset();
    }
    inputContext.reset();
}

void RelativeMouseSource::updateLogicalDimensions(int32_t width, int32_t height, double scale, int32_t inset)
{
    // Negated here and added in doMouseMoveHide: with a logical width of 1000 and an inset of 10
    // the parked x is 1000 - 1 - 10 = 989.
    insetOffset = -inset;
    highDensity = scale > 1.0;
    if (highDensity) {
        // A scale of 2 gives k = 1 / 1.596, so a width of 1596 becomes 1000. Adding 0.5 before the
        // cut rounds to the nearest pixel.
        const double k = 2.0 / scale / 1.596;
        logicalWidth = static_cast<uint32_t>(static_cast<int64_t>(width * k + 0.5));
        logicalHeight = static_cast<uint32_t>(static_cast<int64_t>(height * k + 0.5));
    } else {
        logicalWidth = static_cast<uint32_t>(width);
        logicalHeight = static_cast<uint32_t>(height);
    }
    lastLogicalWidth = logicalWidth;
    lastLogicalHeight = logicalHeight;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() new dimensions %dx%d, scale=%lf, inset=%d, logical %dx%d",
                     "brackenfold::RelativeMouseSource::rmiLogicalDimensions::<lambda_1>::operator ()", width, height,
                     scale, inset, static_cast<int>(logicalWidth), static_cast<int>(logicalHeight));
}

PointerRecord RelativeMouseSource::record(int32_t x, int32_t y, uint32_t flags) const
{
    return PointerRecord{x, y, flags, SteadyClock::now()};
}

bool RelativeMouseSource::doConvertToDevicePosition(PointerRecord& r, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || logicalWidth == 0 || logicalHeight == 0) return false;
    // Clamping includes width itself: on a 1000 wide surface with a logical width of 400, x = 250
    // gives 100 and x = 1000 gives 400, which doSetPosition limits to 399 when a move ends there.
    // The product is 64-bit, so large sizes do not overflow it.
    const int64_t x = clamp(r.x, 0, width);
    const int64_t y = clamp(r.y, 0, height);
    r.x = rounded(static_cast<float>(x * logicalWidth) / static_cast<float>(width));
    r.y = rounded(static_cast<float>(y * logicalHeight) / static_cast<float>(height));
    r.time = SteadyClock::now();
    return true;
}

bool RelativeMouseSource::convertSurfacePosition(PointerRecord& r, bool fromScreen)
{
    if (!inputContext) return false;
    if (fromScreen) {
        IInputContext::Point origin{0, 0};
        if (!inputContext->inputSurfaceToScreen(origin)) return false;
        r.x -= origin.x;
        r.y -= origin.y;
    }
    IInputContext::Rect rect{0, 0, 0, 0};
    // On failure r may already be shifted by the origin, so its coordinates must not be used:
    // doClick overwrites them and the other callers give up the move.
    if (!inputContext->getInputSurfaceRectWithinScreen(rect)) return false;
    return doConvertToDevicePosition(r, rect.right - rect.left, rect.bottom - rect.top);
}

void RelativeMouseSource::doSetPosition(int32_t x, int32_t y)
{
    // No logical size, no range to keep the position in.
    if (logicalWidth == 0 || logicalHeight == 0) return;
    // The estimate stops at the edges as the phone's pointer is expected to. The size is widened
    // before the subtraction to keep the arithmetic signed.
    position.x = clamp(x, 0, int64_t{logicalWidth} - 1);
    position.y = clamp(y, 0, int64_t{logicalHeight} - 1);
    position.time = SteadyClock::now();
}

void RelativeMouseSource::doMouseMove(const PointerRecord& request)
{
    // doMoveAlongCurve splits long moves by calling back in here. The depth count makes the
    // outermost call alone act on the button flags, so a split move ending in a press sends one
    // press, after the whole way is covered.
    ++moveDepth;
    const bool outermost = moveDepth == 1;
    struct Depth {
        int& depth;
        ~Depth() { --depth; }
    } depthGuard{moveDepth};

    if (request.x != position.x || request.y != position.y) {
        if (highDensity)
            doMoveAlongCurve(request);
        else
            doMoveByDelta(request.x - position.x, request.y - position.y, false);
    }
    if (!outermost) return;
    if (request.flags & 1u) {
        // Order matters: let the pointer settle on the spot, mark the button as held, press, then
        // lock the host cursor.
        sleepFor(settleDelay);
        bfremote_log_fmt(LOG_LEVEL_TRACE, kInputTag, "%s() left down", "brackenfold::RelativeMouseSource::doMouseMove");
        position.flags = 1;
        doSendMouseLButton(true);
        doMouseLock();
    }
    if (request.flags & 2u) {
        bfremote_log_fmt(LOG_LEVEL_TRACE, kInputTag, "%s() left up", "brackenfold::RelativeMouseSource::doMouseMove");
        doMouseUnlock();
        doSendMouseLButton(false);
        position.flags = 0;
    }
}

void RelativeMouseSource::doMouseLock()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseSource::doMouseLock");
    // Locked only with a size known, because doMouseUnlock needs it to work out where the cursor
    // goes.
    if (logicalWidth != 0 && logicalHeight != 0 && inputContext) inputContext->lockSystemMouse();
}

void RelativeMouseSource::doMouseUnlock()
{
    if (logicalWidth == 0 || logicalHeight == 0 || !inputContext) return;
    IInputContext::Rect rect{0, 0, 0, 0};
    inputContext->getInputSurfaceRectWithinScreen(rect);
    IInputContext::Point origin{0, 0};
    inputContext->inputSurfaceToScreen(origin);
    // Maps the logical position back to the screen: on a surface 1000 wide starting at x = 100,
    // position 200 of 400 gives 100 + 500 = 600.
    const int32_t sx = origin.x + rounded(static_cast<float>(int64_t{rect.right - rect.left} * position.x) /
                                          static_cast<float>(logicalWidth));
    const int32_t sy = origin.y + rounded(static_cast<float>(int64_t{rect.bottom - rect.top} * position.y) /
                                          static_cast<float>(logicalHeight));
    bfremote_log_fmt(LOG_LEVEL_TRACE, kInputTag, "%s() current pos=(%d,%d), screen pos=(%d,%d)",
                     "brackenfold::RelativeMouseSource::doMouseUnlock", position.x, position.y, sx, sy);
    inputContext->unlockSystemMouse(sx, sy);
}

void RelativeMouseSource::doMoveByDelta(int32_t dx, int32_t dy, bool drag)
{
    int32_t mx = dx;
    int32_t my = dy;
    if (!drag) {
        reverser->reverse(mx, my);
    } else if (highDensity) {
        // Square root of the scaled delta with its sign kept: speed 10, factor 1.2 and d = -12
        // give sqrt(144) = 12, so -12. Multiplying by sign inside keeps the root's argument from
        // being negative.
        const auto curve = [this](int32_t d) {
            const float sign = d < 0 ? -1.0f : 1.0f;
            return static_cast<int32_t>(sign * std::sqrt(static_cast<float>(static_cast<int64_t>(mouseSpeed) * d) *
                                                         sign * dragFactor));
        };
        int32_t qx = curve(dx);
        int32_t qy = curve(dy);
        sendTurned(qx, qy);
        // The estimate moves by the raw delta here, not by the curved one that was sent.
        doSetPosition(position.x + dx, position.y + dy);
        return;
    } else {
        // Signed: the mouse speed is unsigned, the delta is not.
        mx = static_cast<int32_t>(static_cast<float>(static_cast<int64_t>(mouseSpeed) * dx) * dragFactor);
        my = static_cast<int32_t>(static_cast<float>(static_cast<int64_t>(mouseSpeed) * dy) * dragFactor);
    }
    if (rotation >= 2 && rotation <= 4) {
        // sendTurned works on copies, so the accelerated delta does not come back and position
        // moves by the unturned mx and my.
        sendTurned(mx, my);
    } else {
        // Unturned, the send overwrites the delta with the accelerated one: the
        // motion the phone is expected to make.
        doSendMouseDeltaAfterRotation(mx, my);
    }
    doSetPosition(position.x + mx, position.y + my);
}

void RelativeMouseSource::doMoveAlongCurve(const PointerRecord& request)
{
    const int32_t dx = request.x - position.x;
    const int32_t dy = request.y - position.y;
    const int32_t sx = request.x < position.x ? -1 : 1;
    const int32_t sy = request.y < position.y ? -1 : 1;
    const double ax = std::abs(static_cast<double>(dx));
    const double ay = std::abs(static_cast<double>(dy));
    const double dist = std::sqrt(ax * ax + ay * ay);
    if (dist > kCurveStep) {
        // From (0, 0) to (600, 800) the distance is 1000 and f is 0.42, so the step goes to (252,
        // 336), 420 long. The remaining 580 is split once more by the second doMouseMove.
        const double f = kCurveStep / dist;
        const PointerRecord step = record(position.x + static_cast<int32_t>(f * ax * sx),
                                          position.y + static_cast<int32_t>(f * ay * sy), 0);
        doMouseMove(step);
        // Set outright, since doSetPosition may clamp the step or, with no logical size, ignore
        // it. Without progress towards the request the recursion would not end.
        position.x = step.x;
        position.y = step.y;
        position.time = SteadyClock::now();
        doMouseMove(request);
        return;
    }
    // The two branches meet at 160: (sqrt(961) - 1) * 1.66666667 and 325 / 6.5 both give 50.
    // Distance 8 gives 10 and the longest, 420, gives 90. dist is not zero here, because
    // doMouseMove calls this only for a request that differs from position.
    const double m = dist <= 160 ? (std::sqrt(6 * dist + 1) - 1) * 1.66666667 : (dist + 165) / 6.5;
    const double s = m / dist;
    // The 0.5 is added before the sign, so moves in opposite directions round alike and an axis
    // with no way to go gives 0.
    sendTurned(static_cast<int32_t>((s * ax + 0.5) * sx), static_cast<int32_t>((s * ay + 0.5) * sy));
    doSetPosition(request.x, request.y);
}

void RelativeMouseSource::doMouseMoveHide()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseSource::doMouseMoveHide");
    // Released first so that the motion to the corner does not drag; the new position record
    // below, with flags 0, marks the button as up.
    if (leftHeld()) doSendMouseLButton(false);
    sendTurned(kParkDelta, kParkDelta);
    hiddenPosition = record(static_cast<int32_t>(logicalWidth) - 1 + insetOffset,
                            static_cast<int32_t>(logicalHeight) - 1 + insetOffset, 0);
    position = record(hiddenPosition.x, hiddenPosition.y, 0);
    sleepFor(kHidePause);
}

void RelativeMouseSource::turn(int32_t& dx, int32_t& dy) const
{
    // Copies are needed because dx is overwritten before dy is worked out. For (5, 0) the cases 2,
    // 3 and 4 give (0, -5), (-5, 0) and (0, 5); other values leave the delta alone.
    const int32_t x = dx;
    const int32_t y = dy;
    switch (rotation) {
    case 2:
        dx = y;
        dy = -x;
        break;
    case 3:
        dx = -x;
        dy = -y;
        break;
    case 4:
        dx = -y;
        dy = x;
        break;
    default:
        break;
    }
}

void RelativeMouseSource::sendTurned(int32_t dx, int32_t dy)
{
    turn(dx, dy);
    doSendMouseDeltaAfterRotation(dx, dy);
}

void RelativeMouseSource::doSendMouseDeltaAfterRotation(int32_t& dx, int32_t& dy)
{
    // An empty motion sends nothing and leaves lastSendTime alone, so it does not open a new echo
    // window.
    if (dx == 0 && dy == 0) return;
    bfremote_log_fmt(LOG_LEVEL_TRACE, kInputTag, "%s() move dx=%d, dy=%d",
                     "brackenfold::RelativeMouseSource::doSendMouseDeltaAfterRotation", dx, dy);
    send(boost::make_shared<IInputMediaBufferMouse>(static_cast<uint32_t>(dx), static_cast<uint32_t>(dy),
                                                    IInputMediaBufferMouse::MOVE, false, elapsedMicrosSinceStart()));
    lastSendTime = SteadyClock::now();
    if (reverser) reverser->accelerate(dx, dy, lastSendTime);
}

void RelativeMouseSource::doSendMouseLButton(bool down)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseSource::doSendMouseLButton");
    send(boost::make_shared<IInputMediaBufferMouse>(0, 0, static_cast<uint8_t>(1 + (down ? 1 : 0)), true,
                                                    elapsedMicrosSinceStart()));
}

void RelativeMouseSource::doSendMouseRButton(bool down)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::RelativeMouseSource::doSendMouseRButton");
    send(boost::make_shared<IInputMediaBufferMouse>(0, 0, static_cast<uint8_t>(3 + (down ? 1 : 0)), true,
                                                    elapsedMicrosSinceStart()));
}

void RelativeMouseSource::doSendMouseWheel(bool down, int32_t z)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() down=%d, z=%d", "brackenfold::RelativeMouseSource::doSendMouseWheel",
                     down ? 1 : 0, z);
    // z takes the y field and is put in big-endian order here, unlike motion deltas: on a
    // little-endian host 1 is passed as 0x01000000.
    send(boost::make_shared<IInputMediaBufferMouse>(0, boost::endian::native_to_big(static_cast<uint32_t>(z)),
                                                    static_cast<uint8_t>(5 + (down ? 1 : 0)), true,
                                                    elapsedMicrosSinceStart()));
}

void RelativeMouseSource::send(const boost::shared_ptr<IMediaBuffer>& frame)
{
    // With no target the frame is dropped, while position and lastSendTime go on as if it had been
    // sent.
    if (target) target->onFrame(frame);
}

}  // namespace brackenfold
