// The mouse source of a peer that takes absolute positions: cursor moves,
// left-button presses, touches and wheel steps of the input surface become
// frames whose positions are scaled to 0..65535 across the surface, handed to
// the target at once on the caller's thread. While the left button or a contact
// is down it holds the input context's exclusive mouse capture, so a drag that
// leaves the window keeps reporting.
//
// No lock of its own: the generic input source serialises every call.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "core/input/IInputContext.h"
#include "core/input/IMediaElement.h"
#include "core/input/IMouseSource.h"

namespace brackenfold {

class AbsoluteMouseSource : public IMouseSource {
public:
    AbsoluteMouseSource();
    virtual ~AbsoluteMouseSource() = default;

    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
    void start(const boost::shared_ptr<IInputContext>& inputContext) override;
    void stop() override;
    bool shouldUseClientCoords() override;
    void killFocus() override;
    void mouseMove(int32_t x, int32_t y, int32_t id) override;
    void mouseLButton(bool down, int32_t x, int32_t y, uint32_t id, bool reconnect) override;
    void mouseRButton(bool down, int32_t x, int32_t y, bool reconnect) override;
    void touchMove(int32_t x, int32_t y, uint32_t id) override;
    void touch(bool down, int32_t x, int32_t y, uint32_t id, bool reconnect) override;
    void doRawMove(int32_t dx, int32_t dy) override;
    void mouseWheel(bool down, int32_t x, int32_t y, int32_t z) override;

    virtual void moveTo(int32_t x, int32_t y, uint32_t id);
    virtual void leftClick(bool down, int32_t x, int32_t y, uint32_t id);

private:
    // Scales an input-surface position to 0..65535 in place, clamped to the
    // surface. False (the position unchanged) when there is no context or the
    // surface has no width or height.
    bool normalizeMouseCoordinates(int32_t& x, int32_t& y);
    // A touch frame for a contact id, else a mouse frame, at a scaled position.
    void sendPositionFrame(uint32_t id, int32_t x, int32_t y, uint8_t type);
    void send(const boost::shared_ptr<IMediaBuffer>& frame);

    boost::shared_ptr<IMediaElement> target;
    boost::shared_ptr<IInputContext> inputContext;
    int32_t captureCount = 0;
};

}  // namespace brackenfold
