// An input context made of one main context and any number of secondary ones,
// each known by a text id: its signals carry the events of all of them, in the
// order the contexts emit them, on the emitting context's thread. Its operations
// act on the main context alone; with no main context they answer false, 0,
// DEFAULT_MOUSE_SPEED or nothing.
//
// The composite keeps its contexts alive; a context does not know the composite.
// Setting, adding and removing may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "core/input/IInputContext.h"

namespace brackenfold {

class InputContextComposite : public IInputContext {
public:
    InputContextComposite();
    ~InputContextComposite() override;

    // Replaces the main context: the old one's events stop reaching the composite.
    // An empty context is refused (an error line; nothing changes).
    void setMainInputContext(boost::shared_ptr<IInputContext> context);
    // Adds a secondary context under the id, replacing (and disconnecting) one
    // already stored under it. The empty id is an ordinary id. An empty context
    // is refused (an error line; nothing changes).
    void addSecondaryContext(const std::string& id, boost::shared_ptr<IInputContext> context);
    // Stops forwarding the id's events and lets its context go; an id never added
    // gives an error line.
    void removeSecondaryContext(const std::string& id);

    char16_t convertVKCodeToUnicode(uint32_t vk) override;
    uint32_t mapVK(uint32_t key) override;
    uint32_t mapScan(uint32_t key) override;
    void lockSystemMouse() override;
    void unlockSystemMouse(int32_t x = -1, int32_t y = -1) override;
    int32_t getSystemMouseSpeed() override;
    bool screenToInputSurface(Point& point) override;
    bool inputSurfaceToScreen(Point& point) override;
    bool getInputSurfaceRectWithinScreen(Rect& rect) override;
    void setCaptureMouseExclusively() override;
    void releaseCaptureMouseExclusively() override;

private:
    typedef std::vector<boost::signals2::connection> Connections;

    // The fifteen forwarding connections of a context, in signal order.
    Connections registerEvents(const std::string& id, IInputContext& context);
    static void disconnect(Connections& connections);
    boost::shared_ptr<IInputContext> mainContext();

    std::mutex mLock;  // guards the members below, never held while a context is released
    boost::shared_ptr<IInputContext> mMainContext;
    Connections mMainConnections;
    std::map<std::string, boost::shared_ptr<IInputContext>> mSecondaryContexts;
    std::map<std::string, Connections> mContextConnections;
};

}  // namespace brackenfold
