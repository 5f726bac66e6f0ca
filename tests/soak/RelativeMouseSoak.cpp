// The relative mouse source: a state machine whose start waits for the phone's
// pointer service. Driven on the manual clock (a pump lets each of its pauses end
// as it comes) while eight threads move, click and scroll it and the service and
// the input surface report sizes and rotations into it. Its faults are the
// service's: a start that fails, one that never completes (and completes after
// the source went), and a stop that never completes.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "core/common/Clock.h"
#include "core/common/KVStore.h"
#include "core/common/OSALTesting.h"
#include "core/input/IInputContext.h"
#include "core/input/IMediaElement.h"
#include "core/input/IRemoteMouseInfoProvider.h"
#include "core/input/MouseTestSupport.h"
#include "core/input/RelativeMouseSource.h"
#include "platform/control.h"
#include "tests/soak/Soak.h"

namespace soak {
namespace {

using brackenfold::IInputContext;
using brackenfold::IRemoteMouseInfoProvider;
using brackenfold::RelativeMouseSource;

using Provider = brackenfold::testing::FakeMouseInfoProvider;

// An input surface of 1000 x 500 at the screen's origin.
class Surface final : public IInputContext {
public:
    char16_t convertVKCodeToUnicode(uint32_t) override { return 0; }
    uint32_t mapVK(uint32_t key) override { return key; }
    uint32_t mapScan(uint32_t key) override { return key; }
    void lockSystemMouse() override {}
    void unlockSystemMouse(int32_t, int32_t) override {}
    int32_t getSystemMouseSpeed() override { return DEFAULT_MOUSE_SPEED; }
    // Both conversions leave the point as it is, which fits a surface whose corner lies at the
    // screen's origin: screen and surface coordinates are the same.
    bool screenToInputSurface(Point&) override { return true; }
    bool inputSurfaceToScreen(Point&) override { return true; }
    bool getInputSurfaceRectWithinScreen(Rect& r) override
    {
        r = Rect{0, 0, 1000, 500};
        return true;
    }
    void setCaptureMouseExclusively() override {}
    void releaseCaptureMouseExclusively() override {}
};

// Counts the frames the source sends and ignores their content; Counter takes a lock, so they may
// come from another thread than the one waiting.
class Frames final : public brackenfold::IMediaElement {
public:
    void onFrame(const boost::shared_ptr<brackenfold::IMediaBuffer>&) override { count.add(); }
    Counter count;
};

// The provider the registry hands out in this subject's cycles.
std::shared_ptr<boost::shared_ptr<Provider>> g_provider = std::make_shared<boost::shared_ptr<Provider>>();
std::unique_ptr<brackenfold::ScopedOSALRegistration> g_registration;

// Ends every pause of the machine's thread as it comes, on the manual clock.
class ClockPump {
public:
    ClockPump()
    {
        bfsim_clock_set_manual(1);
        m_thread = std::thread([this] {
            // Time moves only when something waits on the clock. A pause over 100 ms takes several
            // rounds: 250 ms ends with the third advance. When the wait comes back with nothing
            // pending, m_running is looked at again, which lets the destructor end the thread.
            while (m_running)
                if (bfsim_clock_wait_for_pending(1, 2)) bfsim_clock_advance_millis(100);
        });
    }
    ~ClockPump()
    {
        // The thread is joined before the clock goes back to normal, so no advance can follow that
        // switch.
        m_running = false;
        m_thread.join();
        bfsim_clock_set_manual(0);
    }

private:
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// Takes bare pointers, so the caller must end the load before it lets go of the source, the
// provider or the surface.
void mouseLoad(RelativeMouseSource* s, Provider* p, IInputContext* c, int thread, int round)
{
    switch (thread) {
    case 0:
    case 1:
        s->mouseMove(100 + round % 500, 100 + thread, 0);
        break;
    case 2:
        s->mouseLButton(round % 2 == 0, 200, 200, 0, false);
        break;
    case 3:
        // Centred on zero, so that both signs and no movement at all come up: round 8 gives -2 and
        // 1.
        s->doRawMove(round % 7 - 3, round % 5 - 2);
        break;
    case 4:
        s->mouseWheel(round % 2 == 0, 10, 10, 120);
        break;
    case 5:
        p->onCursorMove(round % 1080, round % 1920);
        break;
    case 6:
        // The height alternates between 1920 and 1921, so each report from this thread differs
        // from its last one.
        p->onLogicalDimensionsChanged(1080, 1920 + round % 2, 1.0, 0);
        break;
    default:
        c->onRotationChanged(round % 4);
        s->killFocus();
    }
}

void mouseCycle(Cycle& cycle)
{
    // Declared first and so destroyed last: as long as the source exists, its pauses end only
    // because the pump moves the clock.
    ClockPump pump;
    auto provider = boost::make_shared<Provider>();
    *g_provider = provider;
    brackenfold::KVStore config;
    config.setStringAt("hint", "ios");
    auto surface = boost::make_shared<Surface>();
    auto frames = boost::make_shared<Frames>();
    auto source = std::make_shared<RelativeMouseSource>(config);
    source->registerTarget(frames);

    // Looks at the signals straight after stop() without waiting, so stop() must have disconnected
    // its slots by the time it returns.
    auto checkStopped = [&](const char* when) {
        cycle.check(provider->unconnected(), std::string("slots left on the provider ") + when);
        cycle.check(surface->onLogicalDimensionsChanged.empty() && surface->onRotationChanged.empty(),
                    std::string("slots left on the input surface ") + when);
    };

    if (cycle.fault) {
        const std::string& f = cycle.fault->name;
        {
            std::lock_guard<std::mutex> guard(provider->lock);
            if (f == "service start fails") provider->startResult = boost::system::error_code(5, boost::system::system_category());
            if (f == "service start never completes") provider->holdStart = true;
            if (f == "service stop never completes") provider->holdStop = true;
        }
        source->start(surface);
        source->rmiLogicalDimensions(1080, 1920, 1.0, 0);
        source->stop();
        checkStopped("after a failed start");
        if (!cycle.fault->reported.empty()) cycle.checkReportedOnce(cycle.fault->reported);
        {
            std::lock_guard<std::mutex> guard(provider->lock);
            provider->startResult = {};
            provider->holdStart = provider->holdStop = false;
        }
        // Works again on the next start.
        const int before = frames->count.value();
        source->start(surface);
        source->rmiLogicalDimensions(1080, 1920, 1.0, 0);
        // The count was read before the start, so if 3 frames had been seen by then, it must reach
        // 5.
        cycle.check(frames->count.waitFor(before + 2), "the pointer was not parked after the fault ended");
        source->stop();
        checkStopped("after stop");
        source.reset();
        // Completions that come after the source went are harmless.
        IRemoteMouseInfoProvider::Completion late;
        {
            std::lock_guard<std::mutex> guard(provider->lock);
            // A held start is preferred to a held stop; if neither was held, `late` stays empty,
            // hence the test before the call. It is taken out under the lock but run outside it,
            // so a completion that comes back to the provider does not meet a lock this thread
            // already holds.
            late = provider->heldStart ? provider->heldStart : provider->heldStop;
            provider->heldStart = provider->heldStop = {};
        }
        if (late) late(boost::system::error_code());
        provider->onCursorMove(1, 1);
        surface->onRotationChanged(1);
        *g_provider = nullptr;
        return;
    }

    {
        RelativeMouseSource* s = source.get();
        Provider* p = provider.get();
        IInputContext* c = surface.get();
        // At 200 rounds per thread the load makes no more than 1600 rounds in all, however long
        // the starts and stops take. The bare pointers add no owner, so `source` stays the only
        // reference held here.
        Load load([s, p, c](int thread, int round) { mouseLoad(s, p, c, thread, round); }, cycle.load, 200);
        for (int i = 0; i < 3; ++i) {
            const int before = frames->count.value();
            source->start(surface);
            source->rmiLogicalDimensions(1080, 1920, 1.0, 0);
            // Left out under load, where frames caused by the load's own input could make up the
            // count.
            if (!cycle.load) cycle.check(frames->count.waitFor(before + 2), "the pointer was not parked on start");
            source->stop();
            checkStopped("after stop");
        }
        load.stop();
    }
    {
        std::lock_guard<std::mutex> guard(provider->lock);
        // Compared while the source is stopped; the start below has no matching stop until the
        // source goes.
        cycle.check(provider->starts == provider->stops, "service started " + std::to_string(provider->starts) +
                                                             " times, stopped " + std::to_string(provider->stops));
    }

    // The last reference goes while started.
    source->start(surface);
    source->rmiLogicalDimensions(1080, 1920, 1.0, 0);
    switch (cycle.lastHolder) {
    case 0:
        onOtherThread([&] {
            source->stop();
            source.reset();
        });
        break;
    default:
        source.reset();  // without stop: the owner forgot
    }
    // Signals raised after the source is gone: a slot still connected would run on a destroyed
    // object.
    provider->onCursorMove(1, 1);
    surface->onLogicalDimensionsChanged(10, 10, 1.0, 0);
    *g_provider = nullptr;
}

}  // namespace

Subject relativeMouseSourceSubject()
{
    // The `set` functions do nothing because mouseCycle turns the names into settings of the
    // provider; renaming a fault here alone would leave its cycle with a service that works
    // normally.
    Subject s{
        "RelativeMouseSource",
        mouseCycle,
        {
            {"service start fails", [](bool) {}, ""},
            {"service start never completes", [](bool) {}, ""},
            {"service stop never completes", [](bool) {}, "provider did not complete its stop"},
        },
        {"another host thread"},
    };
    s.setUp = [] {
        // The creator keeps the shared cell, not the provider in it, and reads the cell at each
        // creation. One registration thus serves every cycle, each of which stores its own
        // provider first.
        auto provider = g_provider;
        g_registration = std::make_unique<brackenfold::ScopedOSALRegistration>(
            "SwigRemoteMouseInfoProvider",
            brackenfold::OSALFactory::Creator<IRemoteMouseInfoProvider, brackenfold::KVStore>(
                [provider](const std::string&, const std::string&, const std::string&, const brackenfold::KVStore&) {
                    return boost::shared_ptr<IRemoteMouseInfoProvider>(*provider);
                }));
    };
    // Ends the registration here rather than when globals are destroyed at the end of the program.
    s.tearDown = [] { g_registration.reset(); };
    return s;
}

}  // namespace soak
