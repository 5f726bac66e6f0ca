/*
 * Turns the signals of a host input context into calls on a keyboard source and an optional mouse
 * source, and passes frames on to one registered target. start() makes the sources, gives them the
 * current target and connects the handlers; stop() undoes this, and a later start() makes new
 * ones. A target must be registered before start() for the sources to use it. Handlers take the
 * shared lock and check their source for null, as a signal already under way can outlast stop().
 * refresh() leaves a flag that the next click or accepted touch takes with it.
 */
#include "core/input/GenericInputSource.h"

#include <algorithm>
#include <cinttypes>
#include <exception>

#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/OSALFactory.h"
#include "core/common/ThreadUtils.h"
#include "core/hid/IBluetoothHIDDeviceClient.h"
#include "core/input/LogTag.h"

namespace brackenfold {

namespace {
// Bits of the format's typeFlags: 3 offers both modes, 2 only the relative one, 0 neither.
constexpr uint32_t kAbsoluteFlag = 1u << 0;
constexpr uint32_t kRelativeFlag = 1u << 1;
constexpr uint32_t kRelativeHidType = 2;
// Shared by handleMouseClick() and handlePointer(), so both log under one name; the touch field, 0
// or 1, tells them apart.
constexpr const char* kLButton = "brackenfold::GenericInputSource::onLButton";
constexpr const char* kCreateMouseSource = "brackenfold::GenericInputSource::createMouseSource";

// The device type the virtual HID driver reports; a relative mouse when it cannot be asked.
uint32_t hidTypeOfDriver(KVStore& parameters)
{
    try {
        const boost::shared_ptr<IBluetoothHIDDeviceClient> client =
            OSALFactory::instance().create<IBluetoothHIDDeviceClient>(parameters, "");
        return client->getHidType();
    } catch (const std::exception& e) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kInputTag, "%s() HID device client failed: %s", kCreateMouseSource, e.what());
    } catch (...) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kInputTag, "%s() HID device client failed", kCreateMouseSource);
    }
    // Reached only after a failure. createMouseSource() then goes on with the relative mouse,
    // where an escaping exception would end start() halfway, with the keyboard already connected.
    return kRelativeHidType;
}
}  // namespace

// Without "input" in the record the context is null and start() returns early. The stored pointer
// is cast without a check, so what lies under "input" must be an IInputContext.
GenericInputSource::GenericInputSource(KVStore& record, InputFormat inputFormat)
    : parameters(boost::make_shared<KVStore>(record)),
      target(boost::make_shared<IMediaElement::Dummy>()),
      inputContext(boost::static_pointer_cast<IInputContext>(record.getContextAt("input", boost::shared_ptr<void>()))),
      format(boost::make_shared<InputFormat>(inputFormat)),
      notApple(!record.getBoolAt("apple", false))
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() mInputContext=0x%016" PRIXPTR,
                     "brackenfold::GenericInputSource::GenericInputSource",
                     reinterpret_cast<uintptr_t>(inputContext.get()));
}

GenericInputSource::~GenericInputSource()
{
    ScopeTrace trace("brackenfold::GenericInputSource::~GenericInputSource");
    // An exception leaving a destructor would end the process, so it is logged instead.
    try {
        stop();
    } catch (...) {
        logEscapedException("brackenfold::GenericInputSource::~GenericInputSource");
    }
}

void GenericInputSource::registerTarget(const boost::shared_ptr<IMediaElement>& newTarget)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Null becomes a dummy element, so target is never null and onFrame() can call it without a
    // check.
    target = newTarget ? newTarget : boost::shared_ptr<IMediaElement>(boost::make_shared<IMediaElement::Dummy>());
}

void GenericInputSource::onFrame(const boost::shared_ptr<IMediaBuffer>& frame)
{
    ScopeTrace trace("brackenfold::GenericInputSource::onFrame");
    // Held while the target runs, so registerTarget() on another thread waits until the frame is
    // delivered; being recursive, the lock lets the target call back in on the same thread.
    std::lock_guard<std::recursive_mutex> guard(lock);
    target->onFrame(frame);
}

// Sets an atomic flag without waiting for the lock. takeReconnect() reads and clears it in one
// step, which hands one refresh to a single event.
void GenericInputSource::refresh() { reconnectPending = true; }

void GenericInputSource::start()
{
    ScopeTrace trace("brackenfold::GenericInputSource::start");
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Cleared ahead of the checks below, so even a start() that returns early drops a pending
    // refresh.
    reconnectPending = false;
    if (!inputContext) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() No input context, not starting",
                         "brackenfold::GenericInputSource::start");
        return;
    }
    // A second start without a stop would connect every handler twice.
    if (keyboardSource) return;

    connections.push_back(inputContext->onInputSurfaceDestroyed.connect([this] { handleInputSurfaceDestroyed(); }));
    connections.push_back(inputContext->onInputSurfaceLostFocus.connect([this] { handleInputSurfaceLostFocus(); }));

    // This pointer also marks the source as started for the check above; mouseSource would not do,
    // since it can stay null after a full start.
    keyboardSource = OSALFactory::instance().create<KeyboardSource>(*parameters, *format, "");
    keyboardSource->registerTarget(target);
    connections.push_back(inputContext->onKeyDown.connect(
        [this](uint32_t vk, uint32_t scan, int32_t repeat) { handleKeyDown(vk, scan, repeat); }));
    connections.push_back(
        inputContext->onKeyUp.connect([this](uint32_t vk, uint32_t scan) { handleKeyUp(vk, scan); }));

    // With mouseType 0 no click, wheel or pointer signal is connected, so touches are ignored as
    // well, whatever touchType says.
    if (format->mouseType != 0) createMouseSource();
}

// Picks the source by typeFlags and, when only the relative bit is set, by the driver's type.
// Flags 3 give absolute without asking the driver; flags 2 give relative if the driver reports 2
// and absolute if it reports 0; flags 0 give none, and the keyboard runs alone. Runs with the lock
// held and a non-null context.
void GenericInputSource::createMouseSource()
{
    const char* context = "absolute_mouse";
    if (format->typeFlags & kAbsoluteFlag) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() using absolute mouse", kCreateMouseSource);
    } else if (!(format->typeFlags & kRelativeFlag)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kInputTag, "%s() No suitable mouse source", kCreateMouseSource);
        return;
    } else if (hidTypeOfDriver(*parameters) == kRelativeHidType) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() using relative mouse", kCreateMouseSource);
        context = "";
    } else {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() using absolute mouse", kCreateMouseSource);
    }

    mouseSource = OSALFactory::instance().create<IMouseSource>(*parameters, context);
    // The target is set before start(), so a frame sent while starting already has its
    // destination.
    mouseSource->registerTarget(target);
    mouseSource->start(inputContext);

    IInputContext& c = *inputContext;
    connections.push_back(c.onMouseClickDown.connect(
        [this](IInputContext::eMouseButton b, int32_t x, int32_t y) { handleMouseClick(true, b, x, y); }));
    connections.push_back(c.onMouseClickUp.connect(
        [this](IInputContext::eMouseButton b, int32_t x, int32_t y) { handleMouseClick(false, b, x, y); }));
    connections.push_back(
        c.onAbsoluteMouseMove.connect([this](int32_t x, int32_t y) { handleAbsoluteMouseMove(x, y); }));
    connections.push_back(
        c.onRelativeMouseMove.connect([this](int32_t dx, int32_t dy) { handleRelativeMouseMove(dx, dy); }));
    connections.push_back(c.onRelativeMouseWheel.connect(
        [this](int32_t delta, int32_t x, int32_t y) { handleRelativeMouseWheel(delta, x, y); }));
    connections.push_back(
        c.onPointerDown.connect([this](IInputContext::ePointerType t, uint32_t id, int32_t x, int32_t y, bool p) {
            handlePointer(true, t, id, x, y, p);
        }));
    connections.push_back(
        c.onPointerUp.connect([this](IInputContext::ePointerType t, uint32_t id, int32_t x, int32_t y, bool p) {
            handlePointer(false, t, id, x, y, p);
        }));
    connections.push_back(
        c.onPointerUpdate.connect([this](IInputContext::ePointerType t, uint32_t id, int32_t x, int32_t y, bool p) {
            handlePointerUpdate(t, id, x, y, p);
        }));
}

void GenericInputSource::stop()
{
    ScopeTrace trace("brackenfold::GenericInputSource::stop");
    std::lock_guard<std::recursive_mutex> guard(lock);
    // disconnect() does not wait for a handler already running on another thread; that handler
    // blocks on the lock and then finds null sources, or the new ones if start() has run since.
    for (auto& connection : connections) connection.disconnect();
    connections.clear();
    if (inputContext) {
        if (mouseSource) {
            // The dummy goes in first, so a frame sent from within the source's own stop() no
            // longer reaches the target.
            mouseSource->registerTarget(boost::make_shared<IMediaElement::Dummy>());
            mouseSource->stop();
        }
        if (keyboardSource) keyboardSource->registerTarget(boost::make_shared<IMediaElement::Dummy>());
    }
    keyboardSource.reset();
    mouseSource.reset();
}

void GenericInputSource::handleKeyDown(uint32_t vk, uint32_t scanCode, int32_t repeatCount)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (keyboardSource) keyboardSource->keyDown(vk, scanCode, repeatCount);
}

void GenericInputSource::handleKeyUp(uint32_t vk, uint32_t scanCode)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (keyboardSource) keyboardSource->keyUp(vk, scanCode);
}

void GenericInputSource::handleInputSurfaceDestroyed()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::GenericInputSource::handleInputSurfaceDestroyed");
    // Key-ups may not arrive once the surface is gone, so held keys are released here.
    if (keyboardSource) keyboardSource->releaseAllKeys();
}

void GenericInputSource::handleInputSurfaceLostFocus()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (keyboardSource) keyboardSource->releaseAllKeys();
    if (mouseSource) mouseSource->killFocus();
}

void GenericInputSource::handleMouseClick(bool down, IInputContext::eMouseButton button, int32_t x, int32_t y)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (button == IInputContext::LEFT_BUTTON) {
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() touch: %d, down: %d, x: %d, y: %d, id: %d", kLButton, 0,
                         down ? 1 : 0, x, y, 0);
        if (!mouseSource) return;
        // The flag is taken after the null check, so a click that finds no source leaves a refresh
        // pending.
        mouseSource->mouseLButton(down, x, y, 0, takeReconnect());
    } else if (button == IInputContext::RIGHT_BUTTON) {
        bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() down:%s.", "brackenfold::GenericInputSource::onRButton",
                                 down ? "true" : "false");
        if (mouseSource) mouseSource->mouseRButton(down, x, y, takeReconnect());
    }
}

void GenericInputSource::handleAbsoluteMouseMove(int32_t x, int32_t y)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The position is stored only once a source is there to get it, so a move that reached none
    // does not suppress the next.
    if (!mouseSource || (x == lastX && y == lastY)) return;
    lastX = x;
    lastY = y;
    mouseSource->mouseMove(x, y, 0);
}

void GenericInputSource::handleRelativeMouseMove(int32_t dx, int32_t dy)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // No duplicate check here: two equal deltas are two separate motions.
    if (mouseSource) mouseSource->doRawMove(dx, dy);
}

void GenericInputSource::handleRelativeMouseWheel(int32_t delta, int32_t x, int32_t y)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!mouseSource) return;
    // Clamping comes before the sign change, so INT32_MIN is never negated. A delta of 5 becomes
    // 3, or -3 for an apple peer, and the down flag follows the final sign: true for 3, false for
    // -3 and for 0.
    int32_t steps = std::max(-3, std::min(3, delta));
    if (!notApple) steps = -steps;
    mouseSource->mouseWheel(steps >= 1, x, y, steps);
}

// Decides whether a pointer event goes on and puts its position in point, which counts only when
// the result is true. Needs the lock held and mouseSource non-null; a mouse source implies a
// context, since start() makes none without it.
bool GenericInputSource::processPointerEvent(IInputContext::ePointerType type, int32_t x, int32_t y, bool primary,
                                             IInputContext::Point& point)
{
    if (type != IInputContext::POINTER_PEN && type != IInputContext::POINTER_TOUCH) return false;
    if (format->touchType == 0) return false;
    // Type 2 lets non-primary pointers through; at touchType 1 they are dropped.
    if (format->touchType != 2 && !primary) return false;
    point = IInputContext::Point{x, y};
    if (mouseSource->shouldUseClientCoords() && !inputContext->screenToInputSurface(point)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kInputTag, "%s() Unable to get pointer client position.",
                         "brackenfold::GenericInputSource::processPointerEvent");
        return false;
    }
    return true;
}

void GenericInputSource::handlePointer(bool down, IInputContext::ePointerType type, uint32_t id, int32_t x, int32_t y,
                                       bool primary)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    IInputContext::Point point{0, 0};
    if (!mouseSource || !processPointerEvent(type, x, y, primary, point)) return;
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() touch: %d, down: %d, x: %d, y: %d, id: %d", kLButton, 1,
                     down ? 1 : 0, point.x, point.y, static_cast<int>(id));
    // Only events that pass the filter get here, so a dropped touch leaves a pending refresh for
    // the next one.
    mouseSource->touch(down, point.x, point.y, id, takeReconnect());
}

void GenericInputSource::handlePointerUpdate(IInputContext::ePointerType type, uint32_t id, int32_t x, int32_t y,
                                             bool primary)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    IInputContext::Point point{0, 0};
    if (!mouseSource || !processPointerEvent(type, x, y, primary, point)) return;
    // Updates carry no reconnect flag and leave a pending one for the next press or release.
    mouseSource->touchMove(point.x, point.y, id);
}

}  // namespace brackenfold
