// The input source the HID side connects to a peer. Started, it makes a keyboard
// source and, when the peer takes mouse input, the mouse source that suits it
// (absolute, or relative when the peer and the virtual HID driver have a
// relative mouse), and turns each signal of the host's input context into one
// call on them. The sources hand their frames straight to the element
// registered here.
//
// One recursive lock serialises start, stop, registerTarget, onFrame and every
// handler; handlers run on the thread that emits the context's signals.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "core/common/KVStore.h"
#include "core/input/IInputContext.h"
#include "core/input/IInputSource.h"
#include "core/input/IMouseSource.h"
#include "core/input/InputFormat.h"
#include "core/input/KeyboardSource.h"

namespace brackenfold {

class GenericInputSource : public IInputSource {
public:
    // Takes the input context from the record's "input"; "apple" (default
    // false, stored in the caller's record) marks a peer whose wheel runs the
    // other way.
    GenericInputSource(KVStore& parameters, InputFormat format);
    ~GenericInputSource() override;
    GenericInputSource(const GenericInputSource&) = delete;
    GenericInputSource& operator=(const GenericInputSource&) = delete;

    using IInputSource::start;
    void start() override;
    void stop() override;
    // Sources made later get this target; those already made keep theirs.
    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override;
    // The next click or touch tells the mouse source that the link is new.
    void refresh() override;

private:
    void createMouseSource();
    bool takeReconnect() { return reconnectPending.exchange(false); }
    bool processPointerEvent(IInputContext::ePointerType type, int32_t x, int32_t y, bool primary,
                             IInputContext::Point& point);

    void handleKeyDown(uint32_t vk, uint32_t scanCode, int32_t repeatCount);
    void handleKeyUp(uint32_t vk, uint32_t scanCode);
    void handleInputSurfaceDestroyed();
    void handleInputSurfaceLostFocus();
    void handleMouseClick(bool down, IInputContext::eMouseButton button, int32_t x, int32_t y);
    void handleAbsoluteMouseMove(int32_t x, int32_t y);
    void handleRelativeMouseMove(int32_t dx, int32_t dy);
    void handleRelativeMouseWheel(int32_t delta, int32_t x, int32_t y);
    void handlePointer(bool down, IInputContext::ePointerType type, uint32_t id, int32_t x, int32_t y, bool primary);
    void handlePointerUpdate(IInputContext::ePointerType type, uint32_t id, int32_t x, int32_t y, bool primary);

    const boost::shared_ptr<KVStore> parameters;
    std::vector<boost::signals2::connection> connections;
    boost::shared_ptr<IMediaElement> target;
    const boost::shared_ptr<IInputContext> inputContext;
    std::recursive_mutex lock;
    boost::shared_ptr<KeyboardSource> keyboardSource;
    boost::shared_ptr<IMouseSource> mouseSource;
    const boost::shared_ptr<InputFormat> format;
    std::atomic<bool> reconnectPending{false};
    const bool notApple;
    int32_t lastX = -1;
    int32_t lastY = -1;
};

}  // namespace brackenfold
