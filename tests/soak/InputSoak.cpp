// The input side: the keyboard source fed from eight threads, and the window
// context over a host window whose thread pumps while eight threads play the
// user's keyboard and mouse into it.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/KVStore.h"
#include "core/input/GenericInputSource.h"
#include "core/input/IInputMediaBufferKeyboard.h"
#include "core/input/IMediaElement.h"
#include "core/input/InputFormat.h"
#include "core/input/KeyboardSource.h"
#include "core/input/WindowsHwndInputContext.h"
#include "platform/control.h"
#include "platform/windows.h"
#include "tests/soak/Soak.h"

namespace soak {

// --- Shared by the input subjects ------------------------------------------------------

// Key frames per scan code as they arrive: presses and releases, and how often a
// code was pressed while the last frame said pressed (or released while released).
class KeyFrames : public brackenfold::IMediaElement {
public:
    // Runs on whichever thread delivers the frame. Keyboard frames update the tables under the
    // lock; other frames only raise their own counter and touch no table.
    void onFrame(const boost::shared_ptr<brackenfold::IMediaBuffer>& buffer) override
    {
        if (!dynamic_cast<brackenfold::IInputMediaBufferKeyboard*>(buffer.get())) {
            others.add();
            return;
        }
        // Reading the raw buffer as EventData is valid only because the cast above has shown that
        // it is a keyboard buffer.
        const auto* data =
            reinterpret_cast<const brackenfold::IInputMediaBufferKeyboard::EventData*>(buffer->getRawBuffer());
        {
            std::lock_guard<std::mutex> guard(lock);
            // Works once: the flag is cleared before the throw, so the next frame is counted
            // again. The failed frame reaches neither the tables nor arrived, and the guard frees
            // the lock as the exception leaves.
            if (throwNext) {
                throwNext = false;
                throw std::runtime_error("target failed");
            }
            // Type 0 is a press; every other value is taken as a release.
            const bool down = data->type == 0;
            auto& held = pressed[data->ch];
            // Press, press, release of one key gives 2 presses, 1 release and 1 repeat. A release
            // with no press before it is also a repeat, because the table starts as released.
            if (held == down) ++repeated;
            held = down;
            (down ? presses : releases)[data->ch]++;
            ++total;
        }
        // Raised after the tables are written and the lock is free, so a thread woken by this
        // count finds its frame already in them.
        arrived.add();
    }
    int pressesOf(uint8_t ch)
    {
        std::lock_guard<std::mutex> guard(lock);
        return presses[ch];
    }
    int releasesOf(uint8_t ch)
    {
        std::lock_guard<std::mutex> guard(lock);
        return releases[ch];
    }
    // Forgets which keys are held (a source stopped with keys held does not release them).
    void forgetHeld()
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only the held state and the repeats are cleared. The totals of presses and releases run
        // on, as does arrived, so callers must compare those with an earlier value.
        for (auto& p : pressed) p = false;
        repeated = 0;
    }
    int repeats()
    {
        std::lock_guard<std::mutex> guard(lock);
        return repeated;
    }
    // Counts the keyboard frames that reached the tables; one lost to throwNext is not among them.
    Counter arrived;
    Counter others;  // frames that are not the keyboard's
    // Public so that a cycle can set throwNext under the same lock that onFrame reads it with.
    std::mutex lock;
    bool throwNext = false;

private:
    bool pressed[256] = {};
    int presses[256] = {};
    int releases[256] = {};
    int repeated = 0;
    int total = 0;
};

// A host UI thread that pumps until stopped, and a way to run code there.
class UiThread {
public:
    UiThread() : id(bfsim_window_thread_start()) {}
    ~UiThread() { stop(); }
    void stop()
    {
        // Clearing the id makes a second stop harmless, so the destructor may follow an explicit
        // stop.
        if (id) bfsim_window_thread_stop(id);
        id = 0;
    }
    void run(std::function<void()> fn)
    {
        // Passes the address of the local fn, which requires bfsim_window_thread_run to return
        // only after the function has run. The cycles rely on the same thing when they capture
        // locals by reference and read them straight afterwards.
        bfsim_window_thread_run(
            id, [](void* arg) { (*static_cast<std::function<void()>*>(arg))(); }, &fn);
    }
    // Everything queued for the thread's windows has been handled when this returns.
    void drain()
    {
        run([] { bfsim_window_pump(); });
    }
    uint32_t id;
};

boost::shared_ptr<void> handleOf(uintptr_t window)
{
    // The empty deleter means that the pointer does not own the window: dropping the last copy
    // leaves the window in place.
    return boost::shared_ptr<void>(reinterpret_cast<void*>(window), [](void*) {});
}

namespace {

using brackenfold::GenericInputSource;
using brackenfold::InputFormat;
using brackenfold::KeyboardSource;
using brackenfold::WindowsHwndInputContext;

// --- KeyboardSource --------------------------------------------------------------------

constexpr uint32_t kFenceScan = 0x58;

// With a fault, one frame is lost to a throwing target and the following keys must still arrive.
// Otherwise the load threads' own tallies are compared with what the target received. The fence
// key is pressed last in both, to mark the end of the frames that matter.
void keyboardCycle(Cycle& cycle)
{
    brackenfold::KVStore params;
    auto frames = boost::make_shared<KeyFrames>();
    auto source = std::make_shared<KeyboardSource>(params, InputFormat(1, 2, 0, 0));
    source->registerTarget(frames);

    if (cycle.fault) {
        // A target that throws loses that frame only; the source goes on.
        cycle.fault->set(true);
        {
            std::lock_guard<std::mutex> guard(frames->lock);
            // This is what causes the failure; the fault's own switch does nothing.
            frames->throwNext = true;
        }
        // This press is the frame that gets lost. The release after it then arrives for a key
        // never seen pressed and counts as a repeat, which this branch does not check.
        source->keyDown('A', 0x1E, 1);
        source->keyUp('A', 0x1E);
        source->keyDown(0x7B, kFenceScan, 1);
        // Waits for the fence key itself, not for a number of frames. Each try waits at most a
        // millisecond for one more frame, so the loop gives up after roughly ten seconds. A frame
        // that lands between the test and the wait costs only that millisecond.
        for (int i = 0; i < 10000 && frames->pressesOf(kFenceScan) == 0; ++i) frames->arrived.waitFor(frames->arrived.value() + 1, std::chrono::milliseconds(1));
        cycle.check(frames->pressesOf(kFenceScan) == 1, "the key after the failure was not delivered");
        if (!cycle.fault->reported.empty()) cycle.checkReportedOnce(cycle.fault->reported);
        source.reset();
        return;
    }

    // Each load thread presses and releases a key of its own: every press and
    // every release is delivered once, in order.
    std::atomic<int> downs[Load::kThreads], ups[Load::kThreads];
    // Set by hand, because before C++20 a default-constructed atomic holds no defined value.
    for (int t = 0; t < Load::kThreads; ++t) downs[t] = ups[t] = 0;
    {
        // A bare pointer for the load threads, which are stopped before the source is released.
        KeyboardSource* s = source.get();
        Load load(
            [s, &downs, &ups](int thread, int round) {
                const uint32_t scan = 0x10 + thread;
                if (round % 2 == 0) {
                    s->keyDown('Q' + thread, scan, 1);
                    s->keyDown('Q' + thread, scan, 1);  // a repeat, reported once
                    ++downs[thread];
                } else {
                    s->keyUp('Q' + thread, scan);
                    ++ups[thread];
                }
            },
            cycle.load, 200);
        // The same target is registered again, so its counts carry on and a frame lost or doubled
        // by the change shows up in the totals below.
        source->registerTarget(frames);  // replaced under load
        load.stop();
    }
    // A thread that stopped after a press has left its key held. This sends the missing release,
    // which is why releases are later compared with downs and not with ups.
    source->releaseAllKeys();
    source->keyDown(0x7B, kFenceScan, 1);
    int expected = 1;
    // The starting 1 is the fence press, which is never released. A thread that ran three rounds
    // has 2 downs and 1 up; with the release from releaseAllKeys that makes 2 + 2 = 4 frames.
    // Eight such threads and the fence give 33.
    for (int t = 0; t < Load::kThreads; ++t) expected += downs[t] + std::max<int>(downs[t], ups[t]);
    cycle.check(frames->arrived.waitFor(expected), "frames lost: " + std::to_string(frames->arrived.value()) + " of " +
                                                       std::to_string(expected));
    for (int t = 0; t < Load::kThreads; ++t) {
        const uint8_t scan = 0x10 + t;
        cycle.check(frames->pressesOf(scan) == downs[t], "key " + std::to_string(t) + " pressed " +
                                                             std::to_string(frames->pressesOf(scan)) + " times for " +
                                                             std::to_string(downs[t].load()));
        cycle.check(frames->releasesOf(scan) == downs[t], "key " + std::to_string(t) + " released " +
                                                              std::to_string(frames->releasesOf(scan)) + " times for " +
                                                              std::to_string(downs[t].load()) + " presses");
    }
    cycle.check(frames->repeats() == 0, "a key pressed or released twice in a row");
    // The wait above is satisfied by too many frames as well, so the exact number needs a check of
    // its own.
    cycle.check(frames->arrived.value() == expected, "frames sent twice");

    // Steps still queued when it goes are dropped, never run on a freed source.
    for (int i = 0; i < 50; ++i) source->keyDown('Z', 0x2C, 1);
    // The release follows at once, without waiting for the 50 presses, so that some may still be
    // queued. The target outlives the source here, and no count is checked afterwards.
    switch (cycle.lastHolder) {
    case 0:
        onOtherThread([&source] { source.reset(); });
        break;
    default:
        source.reset();
    }
}

// --- WindowsHwndInputContext -----------------------------------------------------------

struct Signals {
    Counter keyDowns, keyUps, moves, raw, destroyed;
    // The slots keep a bare pointer to this object, so it must outlive their connections. The
    // destroyed signal also comes during the context's destruction, so the context has to go
    // first.
    void attach(brackenfold::IInputContext& c)
    {
        c.onKeyDown.connect([this](uint32_t, uint32_t, int32_t) { keyDowns.add(); });
        c.onKeyUp.connect([this](uint32_t, uint32_t) { keyUps.add(); });
        c.onAbsoluteMouseMove.connect([this](int32_t, int32_t) { moves.add(); });
        c.onRelativeMouseMove.connect([this](int32_t, int32_t) { raw.add(); });
        c.onInputSurfaceDestroyed.connect([this] { destroyed.add(); });
    }
};

// The window and its context are made on the UI thread, which also handles the messages. Other
// threads only post input, and the counters in Signals are compared with what was posted. Each
// path resets the context before returning, since signals is declared after it and would otherwise
// be destroyed first.
void windowContextCycle(Cycle& cycle)
{
    UiThread ui;
    uintptr_t window = 0;
    std::unique_ptr<WindowsHwndInputContext> context;
    auto signals = std::make_shared<Signals>();
    // Set before the context is built, so that the registration of raw input runs into it.
    if (cycle.fault) cycle.fault->set(true);
    // Windows delivers a window's messages to the thread that created it, so creation has to
    // happen there. Attaching in the same step means no queued input is handled before the slots
    // are connected.
    ui.run([&] {
        window = bfsim_window_create("Host", "host", 100, 100, 300, 200);
        context = std::make_unique<WindowsHwndInputContext>(true, handleOf(window));
        signals->attach(*context);
    });

    if (cycle.fault) {
        if (!cycle.fault->reported.empty()) cycle.checkReportedOnce(cycle.fault->reported);
        // Ordinary key messages do not depend on raw input, so this one must arrive although the
        // registration failed.
        bfsim_window_key(window, 'A', 0x1E, 0, 1);
        ui.drain();
        cycle.check(signals->keyDowns.value() == 1, "a key was not signalled after the fault");
        cycle.fault->set(false);
        // Destroyed in a step of its own. Assigning the new context directly would build it before
        // the old one went, and the check for a leftover registration would have no moment to
        // look.
        ui.run([&] { context.reset(); });
        cycle.check(bfsim_window_raw_registered() == 0, "raw input left registered after the fault");
        // The next context works.
        auto again = std::make_shared<Signals>();
        ui.run([&] {
            context = std::make_unique<WindowsHwndInputContext>(true, handleOf(window));
            again->attach(*context);
        });
        cycle.check(bfsim_window_raw_registered() == 1, "no raw input after the fault ended");
        bfsim_window_raw_input(0, 0, 3, 4);
        ui.drain();
        cycle.check(again->raw.value() == 1, "raw input not signalled after the fault ended");
        // The slots point into again, which goes at the end of this branch, so the context must go
        // before it.
        ui.run([&] { context.reset(); });
        ui.stop();
        return;
    }

    // Eight threads play keys, moves and raw input into the window's queue.
    std::atomic<int> keys{0}, moves{0};
    {
        Load load(
            [window, &keys, &moves](int thread, int round) {
                // Threads 0 to 3 send keys, 4 and 5 moves, the rest raw input. Each round posts a
                // press with its release, so keys counts whole pairs and no key of theirs stays
                // held when the load ends.
                if (thread < 4) {
                    bfsim_window_key(window, 'Q' + thread, 0x10 + thread, 0, 1);
                    bfsim_window_key(window, 'Q' + thread, 0x10 + thread, BFSIM_KEY_UP, 1);
                    ++keys;
                } else if (thread < 6) {
                    bfsim_window_mouse_move(window, 10 + round % 100, 10 + thread);
                    ++moves;
                } else {
                    bfsim_window_raw_input(0, 0, 1, -1);
                }
            },
            cycle.load, 100);
        // Pausing holds the keys; resuming replays them, once each.
        uint32_t tag = 0;
        // Pausing and resuming run on the window's thread, between messages. The tag from the
        // pause is kept because the resume needs it.
        ui.run([&] { tag = context->pauseKeyInjection(); });
        // The one press outside the load, and the reason for keys + 1 below. Its release is never
        // posted, so the releases are compared with keys alone.
        bfsim_window_key(window, 'P', 0x19, 0, 1);
        // Makes sure the key is handled while the pause lasts; without this it could still be in
        // the queue when the resume runs.
        ui.drain();
        ui.run([&] { context->resumeKeyInjection(tag); });
        load.stop();
    }
    ui.drain();
    cycle.check(signals->keyDowns.waitFor(keys + 1), "key presses lost");
    cycle.check(signals->keyUps.waitFor(keys), "key releases lost");
    // The waits above end as soon as enough signals have come. Emptying the queue again lets any
    // surplus arrive before the exact comparison.
    ui.drain();
    cycle.check(signals->keyDowns.value() == keys + 1, "key presses signalled twice: " +
                                                           std::to_string(signals->keyDowns.value()) + " for " +
                                                           std::to_string(keys + 1));
    cycle.check(signals->keyUps.value() == keys, "key releases signalled twice");

    // The last reference goes where the variant says; the tear-down runs once.
    switch (cycle.lastHolder) {
    case 0:  // the window's thread
        ui.run([&] { context.reset(); });
        break;
    case 1:  // another thread, while the window's thread pumps
        onOtherThread([&] { context.reset(); });
        break;
    case 2:  // the window went first, under load
    {
        // Runs in this variant even when the cycle itself has no load, so keys keep being posted
        // while the window is destroyed and after. The key totals were checked earlier, so these
        // extra presses do no harm.
        Load load([window](int thread, int) { bfsim_window_key(window, 'Q' + thread, 0x10 + thread, 0, 1); }, true, 50);
        ui.run([&] { bfsim_window_destroy(window); });
        load.stop();
        context.reset();
        break;
    }
    default:
        context.reset();
    }
    // A window destroyed first is reported by its WM_DESTROY and once more by the
    // context's destruction.
    const int destroyedReports = cycle.lastHolder == 2 ? 2 : 1;
    cycle.check(signals->destroyed.value() == destroyedReports, "the surface was reported destroyed " +
                                                     std::to_string(signals->destroyed.value()) + " times");
    cycle.check(bfsim_window_raw_registered() == 0, "raw input left registered");
    // Nothing reaches the old slots any more.
    const int before = signals->keyDowns.value();
    // In the variants where the window was not destroyed it still exists, so the key does have
    // somewhere to go and only the context is missing.
    bfsim_window_key(window, 'A', 0x1E, 0, 1);
    ui.drain();
    cycle.check(signals->keyDowns.value() == before, "a key reached a context that is gone");
    ui.stop();
}

// --- GenericInputSource ----------------------------------------------------------------

bool contextFree(WindowsHwndInputContext& c)
{
    // Meaningful only because genericCycle connects no slots of its own: whatever is found here
    // was left by the source. A test slot added to the context there would make these checks fail.
    return c.onKeyDown.empty() && c.onKeyUp.empty() && c.onMouseClickDown.empty() && c.onMouseClickUp.empty() &&
           c.onAbsoluteMouseMove.empty() && c.onRelativeMouseWheel.empty() && c.onRelativeMouseMove.empty() &&
           c.onPointerDown.empty() && c.onPointerUp.empty() && c.onPointerUpdate.empty() &&
           c.onInputSurfaceLostFocus.empty() && c.onInputSurfaceDestroyed.empty();
}

// The source finds its context in params under "input", so params and the local variable both hold
// it, and both must let go before it is destroyed. Frames are counted at the target, while
// contextFree() shows whether a stop or the source's destruction took back every connection.
void genericCycle(Cycle& cycle)
{
    UiThread ui;
    uintptr_t window = 0;
    boost::shared_ptr<WindowsHwndInputContext> context;
    ui.run([&] {
        window = bfsim_window_create("Host", "host", 100, 100, 300, 200);
        context = boost::make_shared<WindowsHwndInputContext>(false, handleOf(window));
    });
    brackenfold::KVStore params;
    params.setContextAt("input", context);
    auto frames = boost::make_shared<KeyFrames>();
    // An absolute mouse and a keyboard that takes characters.
    auto source = std::make_shared<GenericInputSource>(params, InputFormat(3, 2, 2, 1));
    source->registerTarget(frames);
    const uint32_t kF1 = 0x70, kF1Scan = 0x3B;

    if (cycle.fault) {
        // The surface goes while a key is held: the key is released once, and
        // nothing stays connected to the dead context after stop.
        source->start();
        // Posted without a release, so the key stays held until the window goes.
        bfsim_window_key(window, kF1, kF1Scan, 0, 1);
        ui.drain();
        // The press must have been delivered before the window is destroyed, or there would be no
        // held key to release.
        cycle.check(frames->arrived.waitFor(1), "the held key was not pressed");
        ui.run([&] { bfsim_window_destroy(window); });
        cycle.check(frames->arrived.waitFor(2), "the held key was not released when the surface went");
        source->stop();
        // Read after the stop, so that a second release sent by the stop would be caught too.
        cycle.check(frames->releasesOf(kF1Scan) == 1, "the held key was released " +
                                                          std::to_string(frames->releasesOf(kF1Scan)) + " times");
        cycle.check(contextFree(*context), "slots left on the context after stop");
        source.reset();
        // Drops the reference held by params, so that the reset on the next line destroys the
        // context.
        params.setContextAt("input", boost::shared_ptr<void>());
        context.reset();
        ui.stop();
        return;
    }

    // Starts and stops while eight threads play the user into the window.
    {
        Load load(
            [window](int thread, int round) {
                if (thread < 4) {
                    bfsim_window_key(window, 0x74 + thread, 0x3F + thread, 0, 1);
                    bfsim_window_key(window, 0x74 + thread, 0x3F + thread, BFSIM_KEY_UP, 1);
                } else if (thread < 6) {
                    bfsim_window_mouse_move(window, 10 + round % 200, 20 + thread);
                } else {
                    bfsim_window_mouse_button(window, 0, round % 2 == 0, 50, 50);
                }
            },
            cycle.load, 100);
        // How many frames get through depends on where the stops fall, so none are counted here;
        // only the connections are checked.
        for (int i = 0; i < 5; ++i) {
            source->start();
            source->stop();
            cycle.check(contextFree(*context), "slots left on the context after stop");
        }
        load.stop();
    }
    // Uses up the keys still queued while the source is stopped. Left over, they would be
    // delivered after the next start and upset the exact count.
    ui.drain();

    // Started: every key press and release the window saw is delivered once.
    frames->forgetHeld();
    source->start();
    // The target has kept counting since the first start, so the checks below work from this
    // value.
    const int before = frames->arrived.value();
    std::atomic<int> pairs{0};
    {
        Load load(
            [window, &pairs](int thread, int) {
                // Each thread has a key of its own, so presses and releases of one key come from
                // one thread and stay in order.
                bfsim_window_key(window, kF1 + thread, kF1Scan + thread, 0, 1);
                bfsim_window_key(window, kF1 + thread, kF1Scan + thread, BFSIM_KEY_UP, 1);
                ++pairs;
            },
            cycle.load, 50);
        load.stop();
    }
    // Without load, one pair is posted from here so that there is something to deliver.
    if (!cycle.load) {
        bfsim_window_key(window, kF1, kF1Scan, 0, 1);
        bfsim_window_key(window, kF1, kF1Scan, BFSIM_KEY_UP, 1);
        ++pairs;
    }
    ui.drain();
    // Each pair makes two frames: with 10 before and 3 pairs, 16 are expected.
    cycle.check(frames->arrived.waitFor(before + 2 * pairs), "key frames lost");
    cycle.check(frames->repeats() == 0, "a key pressed or released twice in a row");
    source->stop();
    // Compared after the stop, so that frames sent by the stop itself would count as surplus.
    cycle.check(frames->arrived.value() == before + 2 * pairs,
                "key frames sent twice: " + std::to_string(frames->arrived.value() - before) + " for " +
                    std::to_string(2 * pairs));
    cycle.check(contextFree(*context), "slots left on the context after stop");

    // The last reference goes while started.
    source->start();
    switch (cycle.lastHolder) {
    case 0:
        ui.run([&] { source.reset(); });
        break;
    case 1:
        onOtherThread([&] { source.reset(); });
        break;
    default:
        source.reset();
    }
    // No stop() came first, so the destructor had to disconnect the source. The context can still
    // be looked at because params and the local variable hold it.
    cycle.check(contextFree(*context), "slots left on the context after the source went");
    params.setContextAt("input", boost::shared_ptr<void>());
    // With params emptied this is the last reference left here, so the context is destroyed on the
    // window's thread.
    ui.run([&] { context.reset(); });
    ui.stop();
}

}  // namespace

Subject keyboardSourceSubject()
{
    // The fault's switch is empty: keyboardCycle makes the target throw itself when it sees that a
    // fault is set.
    return {"KeyboardSource", keyboardCycle, {{"target throws", [](bool) {}, ""}}, {"another host thread"}};
}

Subject windowContextSubject()
{
    // The expected report ends in 5, the value of ERROR_ACCESS_DENIED, so the text and the code
    // the fault sets must be changed together.
    const std::string name = "brackenfold::WindowsHwndInputContext::";
    // The variant names follow the case numbers in windowContextCycle: 0 the window's thread, 1
    // another thread, 2 the window destroyed first.
    return {
        "WindowsHwndInputContext",
        windowContextCycle,
        {
            {"RegisterRawInputDevices",
             [](bool on) { bfsim_window_fail_call("RegisterRawInputDevices", on ? ERROR_ACCESS_DENIED : 0); },
             name + "registerInput() RegisterRawInputDevices() failed. Error: 5"},
        },
        {"the window's thread", "another host thread", "the window destroyed first"},
    };
}

Subject genericInputSourceSubject()
{
    // The switch is empty here too; genericCycle destroys the window itself when a fault is set.
    return {"GenericInputSource",
            genericCycle,
            {{"surface destroyed with a key held", [](bool) {}, ""}},
            {"the window's thread", "another host thread"}};
}

}  // namespace soak
