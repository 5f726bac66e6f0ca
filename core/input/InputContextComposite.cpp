/*
 * Merges the events of several input contexts into one set of signals and sends operations to a
 * single one of them. Registration chains each source signal to the composite's own, so an event
 * runs from the emitter to the composite's subscribers without taking mLock. The lock covers
 * changes to the stored pointers and connections, and a context being let go is held in a local
 * until the lock is released. Operations copy the main pointer under the lock and call through the
 * copy.
 */
#include "core/input/InputContextComposite.h"

#include <utility>

#include "core/common/Logging.h"

namespace brackenfold {

namespace {
constexpr const char* kTag = "BFREMOTE";

// A slot that emits the composite's signal of the same name; it tracks that
// signal, so once the composite is gone the slot counts as disconnected.
template <class Signal>
boost::signals2::connection forward(Signal& from, Signal& to)
{
    // The slot is built from the signal itself, which is what makes boost track it; a lambda
    // capturing the reference would not be tracked and could be called after the composite is
    // gone.
    return from.connect(typename Signal::slot_type(to));
}
}  // namespace

InputContextComposite::InputContextComposite()
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() ", "brackenfold::InputContextComposite::InputContextComposite");
}

InputContextComposite::~InputContextComposite()
{
    // The contexts may have other owners and live on, so their connections are ended before the
    // members go. No lock is taken: no other call may still be running on the composite.
    disconnect(mMainConnections);
    for (auto& entry : mContextConnections) disconnect(entry.second);
}

void InputContextComposite::disconnect(Connections& connections)
{
    // The handles stay in the vector after this. Disconnecting one a second time does nothing, so
    // callers may leave them stored.
    for (auto& connection : connections) connection.disconnect();
}

InputContextComposite::Connections InputContextComposite::registerEvents(const std::string& id,
                                                                         IInputContext& context)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() connecting id=%s", "brackenfold::InputContextComposite::registerEvents",
                     id.c_str());
    // Connects without looking for earlier connections, so callers must end the previous ones
    // first. A context held both as main and under a secondary id is registered twice, and one key
    // press then arrives twice.
    return {
        forward(context.onKeyDown, onKeyDown),
        forward(context.onKeyUp, onKeyUp),
        forward(context.onMouseClickDown, onMouseClickDown),
        forward(context.onMouseClickUp, onMouseClickUp),
        forward(context.onAbsoluteMouseMove, onAbsoluteMouseMove),
        forward(context.onRelativeMouseWheel, onRelativeMouseWheel),
        forward(context.onRelativeMouseMove, onRelativeMouseMove),
        forward(context.onPointerDown, onPointerDown),
        forward(context.onPointerUp, onPointerUp),
        forward(context.onPointerUpdate, onPointerUpdate),
        forward(context.onInputSurfaceLostFocus, onInputSurfaceLostFocus),
        forward(context.onInputSurfaceDestroyed, onInputSurfaceDestroyed),
        forward(context.onLogicalDimensionsChanged, onLogicalDimensionsChanged),
        forward(context.onRotationChanged, onRotationChanged),
        forward(context.onTextComposed, onTextComposed),
    };
}

void InputContextComposite::setMainInputContext(boost::shared_ptr<IInputContext> context)
{
    static const char* const kWhere = "brackenfold::InputContextComposite::setMainInputContext";
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() ", kWhere);
    if (!context) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() the context is empty", kWhere);
        return;
    }
    boost::shared_ptr<IInputContext> old;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mMainContext) {
            bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() disconnecting id=%s",
                             "brackenfold::InputContextComposite::unregisterEvents", "");
            // Comes before the new registration, so setting the same context again ends with one
            // set of connections, not two.
            disconnect(mMainConnections);
        }
        old = std::move(mMainContext);
        mMainContext = context;
        // The empty id serves the log line alone. The main connections live outside
        // mContextConnections, so a secondary context stored under the empty id does not clash
        // with them.
        mMainConnections = registerEvents("", *context);
    }
    // old goes here, without the lock: its destructor may emit.
}

void InputContextComposite::addSecondaryContext(const std::string& id, boost::shared_ptr<IInputContext> context)
{
    static const char* const kWhere = "brackenfold::InputContextComposite::addSecondaryContext";
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() id=%s", kWhere, id.c_str());
    if (!context) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() id=%s the context is empty", kWhere, id.c_str());
        return;
    }
    // Declared outside the locked block, so a replaced context whose last owner was the composite
    // is destroyed after the unlock.
    boost::shared_ptr<IInputContext> old;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // For a new id, operator[] creates empty entries in both maps. First use and replacement
        // then share one path: old stays empty and there is nothing to disconnect.
        auto& stored = mSecondaryContexts[id];
        old = std::move(stored);
        stored = context;
        auto& connections = mContextConnections[id];
        disconnect(connections);
        connections = registerEvents(id, *context);
    }
}

void InputContextComposite::removeSecondaryContext(const std::string& id)
{
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() id=%s", "brackenfold::InputContextComposite::removeSecondaryContext",
                     id.c_str());
    static const char* const kUnregister = "brackenfold::InputContextComposite::unregisterEvents";
    boost::shared_ptr<IInputContext> old;
    {
        std::lock_guard<std::mutex> guard(mLock);
        const auto stored = mSecondaryContexts.find(id);
        if (stored != mSecondaryContexts.end()) {
            // Moved out first, so that erase destroys an empty pointer and not the context while
            // the lock is held.
            old = std::move(stored->second);
            mSecondaryContexts.erase(stored);
        }
        const auto connections = mContextConnections.find(id);
        if (connections == mContextConnections.end()) {
            bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() id=%s does not exist", kUnregister, id.c_str());
            return;
        }
        bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() disconnecting id=%s", kUnregister, id.c_str());
        // The entry stays in the map with its ended connections. Removing the same id again
        // therefore finds it and logs no error, and a later add reuses it.
        disconnect(connections->second);
    }
}

boost::shared_ptr<IInputContext> InputContextComposite::mainContext()
{
    // Returning a copy lets the caller use the context after the lock is released, and keeps that
    // context alive through the call even if another thread replaces it meanwhile.
    std::lock_guard<std::mutex> guard(mLock);
    return mMainContext;
}

char16_t InputContextComposite::convertVKCodeToUnicode(uint32_t vk)
{
    const auto main = mainContext();
    return main ? main->convertVKCodeToUnicode(vk) : 0;
}

uint32_t InputContextComposite::mapVK(uint32_t key)
{
    const auto main = mainContext();
    return main ? main->mapVK(key) : 0;
}

uint32_t InputContextComposite::mapScan(uint32_t key)
{
    const auto main = mainContext();
    return main ? main->mapScan(key) : 0;
}

void InputContextComposite::lockSystemMouse()
{
    if (const auto main = mainContext()) main->lockSystemMouse();
}

void InputContextComposite::unlockSystemMouse(int32_t x, int32_t y)
{
    if (const auto main = mainContext()) main->unlockSystemMouse(x, y);
}

int32_t InputContextComposite::getSystemMouseSpeed()
{
    const auto main = mainContext();
    return main ? main->getSystemMouseSpeed() : DEFAULT_MOUSE_SPEED;
}

bool InputContextComposite::screenToInputSurface(Point& point)
{
    const auto main = mainContext();
    // With no main context the point is left untouched, so callers must check the result before
    // using it.
    return main ? main->screenToInputSurface(point) : false;
}

bool InputContextComposite::inputSurfaceToScreen(Point& point)
{
    const auto main = mainContext();
    return main ? main->inputSurfaceToScreen(point) : false;
}

bool InputContextComposite::getInputSurfaceRectWithinScreen(Rect& rect)
{
    const auto main = mainContext();
    return main ? main->getInputSurfaceRectWithinScreen(rect) : false;
}

void InputContextComposite::setCaptureMouseExclusively()
{
    if (const auto main = mainContext()) main->setCaptureMouseExclusively();
}

void InputContextComposite::releaseCaptureMouseExclusively()
{
    if (const auto main = mainContext()) main->releaseCaptureMouseExclusively();
}

}  // namespace brackenfold
