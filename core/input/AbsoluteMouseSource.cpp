/*
 * Turns mouse and touch calls on an input surface into frames and hands them to the registered
 * target. Moves pass through moveTo, presses and releases through leftClick; both scale with
 * normalizeMouseCoordinates and finish in sendPositionFrame, which picks a touch or mouse frame by
 * id. Wheel steps skip the scaling and go straight to send. start supplies the context that gives
 * the surface size and the capture; before it, moves are dropped and presses go out at 0.
 */
#include "core/input/AbsoluteMouseSource.h"

#include <cinttypes>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

#include "core/common/Logging.h"
#include "core/common/ThreadUtils.h"
#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IInputMediaBufferTouch.h"
#include "core/input/LogTag.h"

namespace brackenfold {

namespace {
constexpr int64_t kFullScale = 65535;

// Clamps to 0..extent and scales to 0..65535; 64-bit, so no surface overflows it.
int32_t scaled(int32_t value, int32_t extent)
{
    int64_t v = value;
    if (v < 0) v = 0;
    if (v >= extent) v = extent;
    // The division truncates: 500 of 1000 gives 32767 and 999 gives 65469, so only the far edge
    // itself reaches 65535. The extent must be above zero, which normalizeMouseCoordinates checks
    // first.
    return static_cast<int32_t>(v * kFullScale / extent);
}

uint32_t toNetwork(int32_t value) { return boost::endian::native_to_big(static_cast<uint32_t>(value)); }
}  // namespace

AbsoluteMouseSource::AbsoluteMouseSource()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() ", "brackenfold::AbsoluteMouseSource::AbsoluteMouseSource");
}

void AbsoluteMouseSource::registerTarget(const boost::shared_ptr<IMediaElement>& newTarget)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() target=0x%016" PRIXPTR,
                     "brackenfold::AbsoluteMouseSource::registerTarget", reinterpret_cast<uintptr_t>(newTarget.get()));
    target = newTarget;
}

void AbsoluteMouseSource::start(const boost::shared_ptr<IInputContext>& context)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kInputTag, "%s() context=0x%016" PRIXPTR, "brackenfold::AbsoluteMouseSource::start",
                     reinterpret_cast<uintptr_t>(context.get()));
    inputContext = context;
}

void AbsoluteMouseSource::stop() {}

// Positions count from the surface's own corner: normalizeMouseCoordinates uses its width and
// height but never subtracts left or top.
bool AbsoluteMouseSource::shouldUseClientCoords() { return true; }

void AbsoluteMouseSource::killFocus() {}

void AbsoluteMouseSource::mouseMove(int32_t x, int32_t y, int32_t id) { moveTo(x, y, static_cast<uint32_t>(id)); }

void AbsoluteMouseSource::mouseLButton(bool down, int32_t x, int32_t y, uint32_t id, bool) { leftClick(down, x, y, id); }

void AbsoluteMouseSource::mouseRButton(bool, int32_t, int32_t, bool) {}

void AbsoluteMouseSource::touchMove(int32_t x, int32_t y, uint32_t id) { moveTo(x, y, id); }

void AbsoluteMouseSource::touch(bool down, int32_t x, int32_t y, uint32_t id, bool) { leftClick(down, x, y, id); }

void AbsoluteMouseSource::doRawMove(int32_t, int32_t) {}

// The position is ignored, so a wheel step needs neither context nor surface size; down chooses
// between the two wheel types.
void AbsoluteMouseSource::mouseWheel(bool down, int32_t, int32_t, int32_t z)
{
    // z is passed in network order with the flag set, so the record holds it big-endian.
    send(boost::make_shared<IInputMediaBufferMouse>(
        0, static_cast<uint32_t>(z), down ? IInputMediaBufferMouse::WHEEL : IInputMediaBufferMouse::WHEEL_ALT, true,
        elapsedMicrosSinceStart()));
}

bool AbsoluteMouseSource::normalizeMouseCoordinates(int32_t& x, int32_t& y)
{
    if (!inputContext) return false;
    IInputContext::Rect rect{0, 0, 0, 0};
    // Whatever a failed call left in rect is wiped, so the size check below refuses it.
    if (!inputContext->getInputSurfaceRectWithinScreen(rect)) rect = IInputContext::Rect{0, 0, 0, 0};
    // Subtracted in 64 bits because the difference can exceed an int32: left -1 with right
    // INT32_MAX gives 2147483648, which the check below refuses.
    const int64_t width = int64_t{rect.right} - rect.left;
    const int64_t height = int64_t{rect.bottom} - rect.top;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
    x = scaled(x, static_cast<int32_t>(width));
    y = scaled(y, static_cast<int32_t>(height));
    return true;
}

void AbsoluteMouseSource::moveTo(int32_t x, int32_t y, uint32_t id)
{
    // Without a surface size there is no position to report.
    if (!normalizeMouseCoordinates(x, y)) return;
    sendPositionFrame(id, x, y, IInputMediaBufferMouse::MOVE);
}

void AbsoluteMouseSource::leftClick(bool down, int32_t x, int32_t y, uint32_t id)
{
    if (down) {
        // The count is only ever 0 or 1: a second press while held adds nothing, so the first
        // release gives the capture back, whichever contact it comes from.
        if (captureCount == 0) {
            captureCount = 1;
            if (inputContext) inputContext->setCaptureMouseExclusively();
        }
    } else if (captureCount > 0) {
        // Never below zero: a stray release must not stop the next press from capturing.
        if (--captureCount == 0 && inputContext) inputContext->releaseCaptureMouseExclusively();
    }
    const char* word = down ? "down" : "up";
    bfremote_log_fmt(LOG_LEVEL_INFO, kInputTag, "%s() Before normalizing: %s (%d, %d)",
                     "brackenfold::AbsoluteMouseSource::leftClick", word, x, y);
    // The press or release still goes without a surface size, at position 0.
    if (!normalizeMouseCoordinates(x, y)) x = y = 0;
    bfremote_log_fmt(LOG_LEVEL_INFO, kInputTag, "%s() After normalizing: %s (%d, %d)",
                     "brackenfold::AbsoluteMouseSource::leftClick", word, x, y);
    sendPositionFrame(id, x, y, down ? IInputMediaBufferMouse::LEFT_DOWN : IInputMediaBufferMouse::LEFT_UP);
}

void AbsoluteMouseSource::sendPositionFrame(uint32_t id, int32_t x, int32_t y, uint8_t type)
{
    const int64_t now = elapsedMicrosSinceStart();
    // Id 0 means a mouse frame. The choice uses the full id, but a touch frame carries just its
    // low byte, so 0x207 goes out as contact 7.
    if (id != 0)
        send(boost::make_shared<IInputMediaBufferTouch>(static_cast<uint8_t>(id & 0xFF), toNetwork(x), toNetwork(y),
                                                        type, true, now));
    else
        send(boost::make_shared<IInputMediaBufferMouse>(toNetwork(x), toNetwork(y), type, true, now, 0, 0));
}

void AbsoluteMouseSource::send(const boost::shared_ptr<IMediaBuffer>& frame)
{
    // Without a target the frame is dropped, not queued, so a target registered later never sees
    // it.
    if (target) target->onFrame(frame);
}

}  // namespace brackenfold
