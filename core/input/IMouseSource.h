// A mouse source: turns the host window's pointer input into mouse frames for
// its target, either as absolute positions or as relative motion.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "core/input/IMediaElement.h"

namespace brackenfold {

class IInputContext;

class IMouseSource {
public:
    virtual void registerTarget(const boost::shared_ptr<IMediaElement>& target) = 0;
    virtual void start(const boost::shared_ptr<IInputContext>& inputContext) = 0;
    virtual void stop() = 0;
    // True asks for input-surface coordinates in touch and touchMove.
    virtual bool shouldUseClientCoords() = 0;
    virtual void killFocus() = 0;
    virtual void mouseMove(int32_t x, int32_t y, int32_t id) = 0;
    virtual void mouseLButton(bool down, int32_t x, int32_t y, uint32_t id, bool reconnect) = 0;
    virtual void mouseRButton(bool down, int32_t x, int32_t y, bool reconnect) = 0;
    virtual void touchMove(int32_t x, int32_t y, uint32_t id) = 0;
    virtual void touch(bool down, int32_t x, int32_t y, uint32_t id, bool reconnect) = 0;
    virtual void doRawMove(int32_t dx, int32_t dy) = 0;
    virtual void mouseWheel(bool down, int32_t x, int32_t y, int32_t z) = 0;

protected:
    // Not virtual: a source is never deleted through this interface (shared
    // pointers keep the deleter of the class they were made with).
    ~IMouseSource() = default;
};

}  // namespace brackenfold
