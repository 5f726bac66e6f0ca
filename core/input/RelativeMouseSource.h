// The mouse source of a phone whose pointer only takes relative motion (a
// Bluetooth HID mouse). The phone reports nothing back over the HID link, so the
// source keeps a model of where the phone's pointer is (the tracked position, in
// the phone's logical coordinates), turns host positions into deltas, undoes the
// phone's acceleration (through an IMouseReverser, or a fixed curve on
// high-density screens) and parks the phone's pointer in its bottom-right corner
// whenever no button is held, so every press starts from a known place.
//
// An active object: events are posted to the current state and run on the
// machine's worker thread; start and stop wait for their task there (never call
// them from that thread). States: Start (the provider is starting), Ready (the
// logical size is known), Fini (stopped or the provider failed).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include "core/bluetooth/StateMachine.h"
#include "core/common/Clock.h"
#include "core/common/KVStore.h"
#include "core/input/IInputContext.h"
#include "core/input/IMediaElement.h"
#include "core/input/IMouseReverser.h"
#include "core/input/IMouseSource.h"
#include "core/input/IRemoteMouseInfoProvider.h"

namespace brackenfold {

// A position with button flags. In a move request bit 0 presses and bit 1
// releases the left button; in the tracked position bit 0 means it is held.
struct PointerRecord {
    int32_t x;
    int32_t y;
    uint32_t flags;
    SteadyClock::time_point time;
};

// The events of the relative mouse source and its states. Every event that a
// state leaves alone is logged as not processed.
class RelativeMouseState : public IMouseSource {
public:
    virtual ~RelativeMouseState() = default;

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
    void mouseWheel(bool down, int32_t x, int32_t y, int32_t z) override;
    // doRawMove has no default: every state decides.

    virtual void rmiServerStarted(boost::system::error_code ec);
    virtual void rmiMousePosition(int32_t x, int32_t y);
    virtual void rmiMouseViewport(int32_t width, int32_t height);
    virtual void rmiLogicalDimensions(int32_t width, int32_t height, double scale, int32_t inset);
    virtual void rotationChanged(int32_t rotation);
    virtual std::string getName() = 0;

protected:
    void onNotProcessed(const char* event);
};

class RelativeMouseStateStart;
class RelativeMouseStateReady;
class RelativeMouseStateFini;

class RelativeMouseSource : public StateMachine<RelativeMouseSource, RelativeMouseState, std::chrono::milliseconds> {
public:
    // The record's "hint" names the registry context of the reverser and the
    // provider; "apple" marks an Apple peer. Both are read (and stored) at start.
    explicit RelativeMouseSource(KVStore& config);
    // Stops the machine's thread before the members go. Owners call stop first.
    ~RelativeMouseSource() override;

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
    void rmiServerStarted(boost::system::error_code ec) override;
    void rmiMousePosition(int32_t x, int32_t y) override;
    void rmiMouseViewport(int32_t width, int32_t height) override;
    void rmiLogicalDimensions(int32_t width, int32_t height, double scale, int32_t inset) override;
    void rotationChanged(int32_t rotation) override;
    std::string getName() override;

    // The logical size last set by any source of the process; a new source starts with it.
    static uint32_t lastLogicalWidthValue() { return lastLogicalWidth.load(); }
    static uint32_t lastLogicalHeightValue() { return lastLogicalHeight.load(); }

private:
    friend class RelativeMouseStateStart;
    friend class RelativeMouseStateReady;
    friend class RelativeMouseStateFini;

    // Lets callbacks and slots that outlive the source find it gone.
    struct Link {
        std::mutex lock;
        RelativeMouseSource* source;
    };
    template <class F>
    auto viaLink(F call);

    // State actions and motion, all on the machine's thread.
    void doInit();
    void doFini();
    void startTask(const boost::shared_ptr<IInputContext>& context, uint32_t speed);
    void stopTask();
    void updateLogicalDimensions(int32_t width, int32_t height, double scale, int32_t inset);

    // Scales a host position of a width × height surface to logical
    // coordinates; false (record unchanged) without a surface or logical size.
    bool doConvertToDevicePosition(PointerRecord& record, int32_t width, int32_t height);
    // As above with the input surface's size, after subtracting the surface's
    // screen origin when `fromScreen`.
    bool convertSurfacePosition(PointerRecord& record, bool fromScreen);
    void doSetPosition(int32_t x, int32_t y);
    void doMouseMove(const PointerRecord& request);
    void doMoveByDelta(int32_t dx, int32_t dy, bool drag);
    void doMoveAlongCurve(const PointerRecord& request);
    void doMouseMoveHide();
    void doMouseLock();
    void doMouseUnlock();
    void sendTurned(int32_t dx, int32_t dy);
    void turn(int32_t& dx, int32_t& dy) const;
    void doSendMouseDeltaAfterRotation(int32_t& dx, int32_t& dy);
    void doSendMouseLButton(bool down);
    void doSendMouseRButton(bool down);
    void doSendMouseWheel(bool down, int32_t z);
    void send(const boost::shared_ptr<IMediaBuffer>& frame);
    PointerRecord record(int32_t x, int32_t y, uint32_t flags) const;
    bool leftHeld() const { return (position.flags & 1u) != 0; }

    static std::atomic<uint32_t> lastLogicalWidth;
    static std::atomic<uint32_t> lastLogicalHeight;

    const std::shared_ptr<Link> link;
    boost::system::error_code startError;
    boost::shared_ptr<IInputContext> inputContext;
    boost::shared_ptr<IMediaElement> target;
    boost::shared_ptr<IMouseReverser> reverser;
    const boost::shared_ptr<KVStore> config;
    PointerRecord position;
    SteadyClock::time_point lastSendTime;
    std::chrono::milliseconds settleDelay{0};
    uint32_t mouseSpeed = 0;
    float dragFactor = 0;
    boost::shared_ptr<IRemoteMouseInfoProvider> provider;
    int32_t viewportWidth = 0;
    int32_t viewportHeight = 0;
    uint32_t logicalWidth;
    uint32_t logicalHeight;
    uint32_t rotation = 1;
    int32_t insetOffset = 0;
    PointerRecord hiddenPosition;
    bool highDensity = false;
    // Nesting of doMouseMove: a long curve move calls it again, and only the
    // outermost call acts on the request's button flags.
    int moveDepth = 0;
    // This source's own slots on the context and the provider.
    boost::signals2::scoped_connection contextDimensions, contextRotation;
    boost::signals2::scoped_connection providerCursor, providerViewport, providerDimensions;
};

}  // namespace brackenfold
