/*
 * Drives a window context against a simulated window system and checks what comes out on each
 * side: the signals the context emits, and the messages that still reach the host's own procedure
 * behind it. A test queues input through the simulation, pumps the queue so the window's procedure
 * runs, then compares a text log of the signals and the host's record with expected lists. The
 * fixture owns one window, one context and one log, and the context has to go before the log
 * because its destructor emits a last signal. Later tests cover life cycle: which side dies first,
 * contexts sharing a window or the raw input registration, a window on another thread, and a
 * handle that names no window.
 */
#include "core/input/WindowsHwndInputContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/common/LogTestFixture.h"
#include "platform/control.h"
#include "platform/windows.h"

using namespace brackenfold;

namespace {

// Turns the simulation's integer handle into the pointer the context takes. The deleter does
// nothing, so dropping the last reference leaves the window alive. No check is made, which lets a
// test pass a number that names no window.
boost::shared_ptr<void> handleOf(uintptr_t window)
{
    return boost::shared_ptr<void>(reinterpret_cast<void*>(window), [](void*) {});
}

// Puts a space before each value, so a signal's name can be joined straight on: "keyDown" with 65,
// 30 and 1 gives "keyDown 65 30 1". The wide type takes signed and unsigned 32-bit arguments alike
// without changing their value.
std::string join(std::initializer_list<long long> values)
{
    std::string out;
    for (long long v : values) out += " " + std::to_string(v);
    return out;
}

// Every signal of a context as a line of text, in order, with the emitting thread.
struct SignalLog {
    std::vector<std::string> lines;
    // Runs parallel to lines: entry i is the thread that emitted line i.
    std::vector<DWORD> threads;

    void add(std::string line)
    {
        lines.push_back(std::move(line));
        threads.push_back(GetCurrentThreadId());
    }
    // The slots capture this log's address, so it must stay in place and outlive every emission,
    // including the one from the context's destructor. Signals emitted during the context's
    // construction come too early to be seen.
    void attach(IInputContext& c)
    {
        c.onKeyDown.connect([this](uint32_t vk, uint32_t sc, int32_t r) { add("keyDown" + join({vk, sc, r})); });
        c.onKeyUp.connect([this](uint32_t vk, uint32_t sc) { add("keyUp" + join({vk, sc})); });
        c.onMouseClickDown.connect(
            [this](IInputContext::eMouseButton b, int32_t x, int32_t y) { add("down" + join({b, x, y})); });
        c.onMouseClickUp.connect(
            [this](IInputContext::eMouseButton b, int32_t x, int32_t y) { add("up" + join({b, x, y})); });
        c.onAbsoluteMouseMove.connect([this](int32_t x, int32_t y) { add("move" + join({x, y})); });
        c.onRelativeMouseWheel.connect([this](int32_t d, int32_t x, int32_t y) { add("wheel" + join({d, x, y})); });
        c.onRelativeMouseMove.connect([this](int32_t dx, int32_t dy) { add("raw" + join({dx, dy})); });
        // Builds one slot per pointer signal. The name is captured by value because the slot lives
        // on after attach returns.
        auto pointer = [this](const std::string& what) {
            return [this, what](IInputContext::ePointerType t, uint32_t id, int32_t x, int32_t y, bool primary) {
                add(what + join({t, id, x, y}) + (primary ? " primary" : ""));
            };
        };
        c.onPointerDown.connect(pointer("pointerDown"));
        c.onPointerUp.connect(pointer("pointerUp"));
        c.onPointerUpdate.connect(pointer("pointerUpdate"));
        c.onInputSurfaceLostFocus.connect([this] { add("lostFocus"); });
        c.onInputSurfaceDestroyed.connect([this] { add("destroyed"); });
    }
};

// The host procedure's entries of the listed messages.
std::vector<uint32_t> hostMessages(uintptr_t window, std::vector<uint32_t> only)
{
    // Walks the record by index until the simulation reports no entry there, keeping arrival order
    // and repeats. Two moves passed on therefore give two entries.
    std::vector<uint32_t> out;
    uint32_t message = 0;
    for (int i = 0; bfsim_window_host_message(window, i, &message, nullptr, nullptr); ++i) {
        for (uint32_t m : only)
            if (m == message) out.push_back(message);
    }
    return out;
}

// Each test starts with a 200 by 100 window whose client area begins at screen position 500, 300.
// The expected coordinates in the tests follow from those numbers.
class WindowContextTest : public brackenfold::testing::LogTestFixture {
protected:
    void SetUp() override
    {
        LogTestFixture::SetUp();
        window = bfsim_window_create("Host", "host", 500, 300, 200, 100);
    }
    void TearDown() override
    {
        // The destructor still emits onInputSurfaceDestroyed into log, so the context goes here
        // rather than with the members: log is declared after context and would be destroyed
        // before it.
        context.reset();
        LogTestFixture::TearDown();
    }
    // Attaches the log as soon as the context is built. Tests that need the raw input registration
    // or the IME translation ask for it here, since both are fixed at construction.
    void make(bool raw = true, bool ime = false)
    {
        context = std::make_unique<WindowsHwndInputContext>(raw, handleOf(window), ime);
        log.attach(*context);
    }
    void captureLog()
    {
        set_log_level(LOG_LEVEL_TRACE);
        // Drops what was logged so far, so that a later match can only come from the step under
        // test.
        bfsim_debug_clear();
    }
    static bool logHas(const std::string& text) { return bfsim::debugOutput().find(text) != std::string::npos; }

    uintptr_t window = 0;
    std::unique_ptr<WindowsHwndInputContext> context;
    SignalLog log;
};

// One case of the table: what to feed in, and what must come out on both sides. An empty hostGot
// is a real check, not an omission: it says that none of the watched messages was passed on.
struct MessageRow {
    const char* what;
    // Takes the window as an argument because each row runs on a window created after the table
    // was built.
    std::function<void(uintptr_t)> input;
    std::vector<std::string> signals;
    std::vector<uint32_t> hostGot;  // of the messages listed in watch
    std::vector<uint32_t> watch;
    bool translateIme;
};

// Queues one key message; the context sees it only when the queue is pumped. Without flags it is a
// plain press with a repeat count of 1.
void key(uintptr_t w, uint32_t vk, uint32_t scan, int flags = 0, int repeat = 1)
{
    bfsim_window_key(w, vk, scan, flags, repeat);
}

// Runs each row on a new window and a new context, so that state such as the last mouse position,
// a pending double click or a wheel remainder can't leak from one row into the next.
TEST_F(WindowContextTest, MessagesBecomeSignalsAndOnlySomeReachTheHost)
{
    const std::vector<uint32_t> keys = {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP};
    const std::vector<uint32_t> mouse = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                                         WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEWHEEL};
    const std::vector<uint32_t> pointers = {WM_POINTERDOWN, WM_POINTERUPDATE, WM_POINTERUP};
    // Key signals are written in decimal, with 0x80 added to the scan code of an extended key:
    // right Ctrl's 0x1D becomes 0x9D, 157, and the Windows key's 0x5B becomes 0xDB, 219. A scan
    // code of 0 stays 0 even when the extended flag is set.
    const MessageRow rows[] = {
        {"A down and up", [](uintptr_t w) { key(w, 'A', 0x1E); key(w, 'A', 0x1E, BFSIM_KEY_UP); },
         {"keyDown 65 30 1", "keyUp 65 30"}, {}, keys, false},
        {"right Ctrl carries the extended bit", [](uintptr_t w) { key(w, VK_CONTROL, 0x1D, BFSIM_KEY_EXTENDED); },
         {"keyDown 17 157 1"}, {}, keys, false},
        {"scan code 0 stays 0 with the extended flag",
         [](uintptr_t w) { key(w, VK_MEDIA_PLAY_PAUSE, 0, BFSIM_KEY_EXTENDED); }, {"keyDown 179 0 1"}, {}, keys, false},
        {"repeat count", [](uintptr_t w) { key(w, 'A', 0x1E, BFSIM_KEY_REPEAT, 3); }, {"keyDown 65 30 3"}, {}, keys,
         false},
        {"F4 is signalled and passed on", [](uintptr_t w) { key(w, VK_F4, 0x3E); key(w, VK_F4, 0x3E, BFSIM_KEY_UP); },
         {"keyDown 115 62 1", "keyUp 115 62"}, {WM_KEYDOWN, WM_KEYUP}, keys, false},
        {"Alt through WM_SYSKEYDOWN",
         [](uintptr_t w) { key(w, VK_MENU, 0x38, BFSIM_KEY_ALT); key(w, VK_MENU, 0x38, BFSIM_KEY_ALT | BFSIM_KEY_UP); },
         {"keyDown 18 56 1", "keyUp 18 56"}, {WM_SYSKEYDOWN, WM_SYSKEYUP}, keys, false},
        {"another key with Alt held is signalled, not passed on", [](uintptr_t w) { key(w, 'X', 0x2D, BFSIM_KEY_ALT); },
         {"keyDown 88 45 1"}, {}, keys, false},
        {"Windows key through WM_KEYDOWN is never signalled",
         [](uintptr_t w) {
             // Without Alt both the press and the release vanish: no signal, and nothing for the
             // host either. The next row shows that Alt changes the first half of that.
             key(w, VK_LWIN, 0x5B, BFSIM_KEY_EXTENDED);
             key(w, VK_LWIN, 0x5B, BFSIM_KEY_EXTENDED | BFSIM_KEY_UP);
         },
         {}, {}, keys, false},
        {"Windows key with Alt is signalled, not passed on",
         [](uintptr_t w) { key(w, VK_LWIN, 0x5B, BFSIM_KEY_EXTENDED | BFSIM_KEY_ALT); }, {"keyDown 91 219 1"}, {}, keys,
         false},
        {"IME key without translation",
         [](uintptr_t w) { key(w, VK_PROCESSKEY, 0x1E); key(w, VK_PROCESSKEY, 0x1E, BFSIM_KEY_UP); }, {}, {}, keys,
         false},
        {"IME key translated by its scan code",
         [](uintptr_t w) { key(w, VK_PROCESSKEY, 0x1E); key(w, VK_PROCESSKEY, 0x1E, BFSIM_KEY_UP); },
         {"keyDown 65 30 1", "keyUp 65 30"}, {}, keys, true},
        {"double click: one press, one release", [](uintptr_t w) { bfsim_window_double_click(w, 5, 6); },
         {"down 0 5 6", "up 0 5 6"}, {}, mouse, false},
        {"right button",
         [](uintptr_t w) {
             // The release comes one pixel lower than the press, which shows that each signal
             // carries its own message's position.
             bfsim_window_mouse_button(w, 1, 1, 7, 8);
             bfsim_window_mouse_button(w, 1, 0, 7, 9);
         },
         {"down 1 7 8", "up 1 7 9"}, {}, mouse, false},
        {"a move at the same place is signalled once, passed on twice",
         [](uintptr_t w) {
             bfsim_window_mouse_move(w, 3, 4);
             // The context remembers the last position it signalled, so this repeat is silent, yet
             // the host still gets both messages.
             bfsim_window_mouse_move(w, 3, 4);
         },
         {"move 3 4"}, {WM_MOUSEMOVE, WM_MOUSEMOVE}, mouse, false},
        {"injected input: the move is passed on, nothing is signalled",
         [](uintptr_t w) {
             // The mark is taken when an event is queued: it is switched off again below, before
             // the pump delivers anything, and the events still count as injected.
             bfsim_window_set_injected(1);
             bfsim_window_mouse_move(w, 3, 4);
             bfsim_window_mouse_button(w, 0, 1, 3, 4);
             bfsim_window_mouse_button(w, 0, 0, 3, 4);
             bfsim_window_set_injected(0);
         },
         {}, {WM_MOUSEMOVE}, mouse, false},
        {"wheel notches",
         [](uintptr_t w) {
             // One notch of 120 gives 3, and 240 in a single message also gives 3, not 6; only the
             // sign follows the direction. The position comes out as it went in, without the
             // window's origin being subtracted.
             bfsim_window_wheel(w, 120, 600, 350);
             bfsim_window_wheel(w, 240, 600, 350);
             bfsim_window_wheel(w, -120, 1, 2);
         },
         {"wheel 3 600 350", "wheel 3 600 350", "wheel -3 1 2"}, {}, mouse, false},
        {"fine wheel deltas gather into steps",
         [](uintptr_t w) {
             bfsim_window_wheel(w, -1, 0, 0);  // not a step yet
             bfsim_window_wheel(w, 25, 0, 0);  // the direction changed: the -1 is dropped
             bfsim_window_wheel(w, 25, 0, 0);
             // The three deltas of 25 make 75 units and yield a single step between them, so the
             // test pins the total and not which message completes it.
             bfsim_window_wheel(w, 25, 0, 0);
         },
         {"wheel 1 0 0"}, {}, mouse, false},
        {"pointer kinds",
         [](uintptr_t w) {
             // The first number of each expected line is the kind: touch gives 1, pen 0, and both
             // mouse and touchpad 2. The host gets the four presses only; the update and the
             // release end in the context.
             bfsim_window_pointer(w, WM_POINTERDOWN, 1, PT_TOUCH, 1, 600, 310);
             bfsim_window_pointer(w, WM_POINTERUPDATE, 1, PT_TOUCH, 1, 601, 311);
             bfsim_window_pointer(w, WM_POINTERUP, 1, PT_TOUCH, 1, 601, 311);
             bfsim_window_pointer(w, WM_POINTERDOWN, 2, PT_PEN, 0, 5, 6);
             bfsim_window_pointer(w, WM_POINTERDOWN, 3, PT_MOUSE, 0, 7, 8);
             bfsim_window_pointer(w, WM_POINTERDOWN, 4, PT_TOUCHPAD, 0, 9, 9);
         },
         {"pointerDown 1 1 600 310 primary", "pointerUpdate 1 1 601 311 primary", "pointerUp 1 1 601 311 primary",
          "pointerDown 0 2 5 6", "pointerDown 2 3 7 8", "pointerDown 2 4 9 9"},
         {WM_POINTERDOWN, WM_POINTERDOWN, WM_POINTERDOWN, WM_POINTERDOWN}, pointers, false},
        {"raw motion: relative only, mouse only",
         [](uintptr_t) {
             bfsim_window_raw_input(RIM_TYPEMOUSE, MOUSE_MOVE_RELATIVE, 4, -2);
             // An absolute report holds a position, not a motion. Signalling it would show up as a
             // jump of 100, 100.
             bfsim_window_raw_input(RIM_TYPEMOUSE, MOUSE_MOVE_ABSOLUTE, 100, 100);
             bfsim_window_raw_input(RIM_TYPEKEYBOARD, 0, 0, 0);
         },
         {"raw 4 -2"}, {}, {WM_INPUT}, false},
        {"focus lost",
         [](uintptr_t w) {
             // The window must hold the focus first, or there would be none to lose. Gaining it
             // emits no signal, though both messages are passed on.
             SetFocus(reinterpret_cast<HWND>(w));
             bfsim_window_take_focus(w);
         },
         {"lostFocus"}, {WM_SETFOCUS, WM_KILLFOCUS}, {WM_SETFOCUS, WM_KILLFOCUS}, false},
    };
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Discards the simulated windows, including the one from SetUp, so a new window has to be
        // created before the context.
        bfsim_window_reset();
        window = bfsim_window_create("Host", "host", 500, 300, 200, 100);
        // Assigning into the same object clears the log but keeps its address. No context is alive
        // at this point, so no slot is writing to it.
        log = SignalLog();
        make(true, row.translateIme);
        row.input(window);
        bfsim_window_pump();
        EXPECT_EQ(row.signals, log.lines);
        EXPECT_EQ(row.hostGot, hostMessages(window, row.watch));
        // Comes after the comparisons, because the destructor adds "destroyed" to the log, and
        // before the next reset, while the context's window still exists.
        context.reset();
    }
}

// Injected input is kept from the signals, but the press must still give the window the focus.
// Otherwise the window would not receive the keys that follow.
TEST_F(WindowContextTest, InjectedLeftPressStillTakesTheFocus)
{
    make();
    bfsim_window_set_injected(1);
    bfsim_window_mouse_button(window, 0, 1, 3, 4);
    bfsim_window_pump();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(1, bfsim_window_has_focus(window));
}

TEST_F(WindowContextTest, PointerTypeFailureIsLoggedAndNothingIsSignalledOrPassedOn)
{
    make();
    // Makes the lookup of the pointer's kind fail with code 87, the number expected at the end of
    // the log line. With the kind unknown there is nothing to signal, and the message isn't handed
    // to the host either.
    bfsim_window_fail_call("GetPointerType", ERROR_INVALID_PARAMETER);
    captureLog();
    bfsim_window_pointer(window, WM_POINTERDOWN, 1, PT_TOUCH, 1, 0, 0);
    bfsim_window_pump();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(hostMessages(window, {WM_POINTERDOWN}).empty());
    EXPECT_TRUE(logHas("brackenfold::WindowsHwndInputContext::onWndPointerDown: Unable to get pointer type. Error: 87"));
}

TEST_F(WindowContextTest, PreKeyVetoTakesTheKeyButAltStillReachesTheHost)
{
    make();
    std::vector<std::string> asked;
    // Records each question and then takes the key. A's press is therefore asked about but never
    // signalled.
    context->onPreKeyDown.connect([&](uint32_t vk, uint32_t sc, int32_t) {
        asked.push_back(std::to_string(vk) + " " + std::to_string(sc));
        return true;
    });
    // Returning false lets the release through, so A's keyUp appears without a matching keyDown.
    context->onPreKeyUp.connect([](uint32_t, uint32_t) { return false; });
    key(window, VK_MENU, 0x38);  // Alt as WM_KEYDOWN
    key(window, 'A', 0x1E);
    key(window, 'A', 0x1E, BFSIM_KEY_UP);
    bfsim_window_pump();
    EXPECT_EQ((std::vector<std::string>{"18 56", "65 30"}), asked);
    EXPECT_EQ(std::vector<std::string>{"keyUp 65 30"}, log.lines);
    // The single entry is Alt's press, passed on in spite of the veto. A's press was taken, and
    // its release was signalled but not passed on.
    EXPECT_EQ(std::vector<uint32_t>{WM_KEYDOWN}, hostMessages(window, {WM_KEYDOWN, WM_KEYUP}));
}

TEST_F(WindowContextTest, PausedKeysAreHeldPerTagAndReplayedOnResume)
{
    make();
    const uint32_t first = context->pauseKeyInjection();
    key(window, 'A', 0x1E);
    bfsim_window_pump();
    // A second level of pause with its own tag. A was held under tag 1 and B will be held under
    // tag 2, so each can be replayed separately.
    const uint32_t second = context->pauseKeyInjection();
    key(window, 'B', 0x30);
    bfsim_window_pump();
    EXPECT_EQ(1u, first);
    EXPECT_EQ(2u, second);
    EXPECT_TRUE(log.lines.empty());

    // Replays A and takes the pause from two levels to one. The log is checked without a pump
    // because the replay happens inside this call.
    context->resumeKeyInjection(first);
    EXPECT_EQ(std::vector<std::string>{"keyDown 65 30 1"}, log.lines);
    key(window, 'C', 0x2E);  // still paused once: held under the second tag
    bfsim_window_pump();
    EXPECT_EQ(1u, log.lines.size());

    context->resumeKeyInjection(second);
    // B and C share the second tag and come out in the order they were typed. A isn't replayed
    // again.
    EXPECT_EQ((std::vector<std::string>{"keyDown 65 30 1", "keyDown 66 48 1", "keyDown 67 46 1"}), log.lines);
    key(window, 'D', 0x20);
    bfsim_window_pump();
    EXPECT_EQ("keyDown 68 32 1", log.lines.back());
}

TEST_F(WindowContextTest, ResumeWithoutPauseLeavesTheNextPauseInForce)
{
    make();
    // Nothing is paused or held here, so the pause count must stay at 0. If it dropped to -1, the
    // pause below would only bring it back to 0 and the key would slip through.
    context->resumeKeyInjection(5);
    const uint32_t tag = context->pauseKeyInjection();
    key(window, 'A', 0x1E);
    bfsim_window_pump();
    EXPECT_TRUE(log.lines.empty());
    context->resumeKeyInjection(tag);
    EXPECT_EQ(1u, log.lines.size());
}

TEST_F(WindowContextTest, ASlotMayPauseAndResumeDuringAReplay)
{
    make();
    const uint32_t tag = context->pauseKeyInjection();
    key(window, 'A', 0x1E);
    key(window, 'B', 0x30);
    bfsim_window_pump();
    context->onKeyDown.connect([this](uint32_t vk, uint32_t, int32_t) {
        // Runs in the middle of the outer replay, after the log's slot, which was connected first.
        // The inner pause gets tag 2 and its resume finds nothing held under it; the outer replay
        // must then go on to B, with neither key lost or repeated.
        if (vk == 'A') context->resumeKeyInjection(context->pauseKeyInjection());
    });
    context->resumeKeyInjection(tag);
    EXPECT_EQ((std::vector<std::string>{"keyDown 65 30 1", "keyDown 66 48 1"}), log.lines);
}

// The first row loses 20 pixels on each side: 500 to 700 becomes 520 to 680. In the second, a
// width of 30 leaves room for a margin of 14 and a height of 5 for one of 2, so the clip is 24 to
// 26 by 12 to 13. A single pixel gets no margin. In each case at least one pixel remains.
TEST_F(WindowContextTest, LockClipsToTheClientAreaLessTheMarginAndHidesTheCursor)
{
    struct Row {
        int x, y, width, height;
        int left, top, right, bottom;
    } rows[] = {
        {500, 300, 200, 100, 520, 320, 680, 380},
        {10, 10, 30, 5, 24, 12, 26, 13},  // under 41 pixels the margin shrinks
        {0, 0, 1, 1, 0, 0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        bfsim_window_reset();
        window = bfsim_window_create("Host", "host", row.x, row.y, row.width, row.height);
        make(false);
        context->lockSystemMouse();
        int l = 0, t = 0, r = 0, b = 0;
        ASSERT_EQ(1, bfsim_window_clip(&l, &t, &r, &b));
        EXPECT_EQ((std::vector<int>{row.left, row.top, row.right, row.bottom}), (std::vector<int>{l, t, r, b}));
        // Locking clips at once but hides the cursor only when the window handles its next
        // WM_SETCURSOR, hence the check on both sides of the pump.
        EXPECT_EQ(1, bfsim_window_cursor_visible());
        bfsim_window_pump();  // the posted WM_SETCURSOR
        EXPECT_EQ(0, bfsim_window_cursor_visible());
        context.reset();
    }
}

TEST_F(WindowContextTest, UnlockReleasesTheClipAndMovesTheCursorOnlyToAFullPosition)
{
    make(false);
    // Starts the cursor outside the coming clip, so that the successful lock has to pull it to the
    // clip's left edge, 520.
    SetCursorPos(1, 2);
    bfsim_window_fail_call("ClipCursor", ERROR_ACCESS_DENIED);
    captureLog();
    context->lockSystemMouse();
    EXPECT_TRUE(logHas("lockSystemMouse() Unable to clip the cursor. Error: 5"));
    bfsim_window_fail_call("ClipCursor", 0);
    context->lockSystemMouse();
    int x = 0, y = 0;
    // A coordinate of -1 means no position, and one missing half is enough to leave the cursor
    // alone. The second pass also unlocks when no clip is left.
    for (const auto& unlock : {std::function<void()>([this] { context->unlockSystemMouse(); }),
                               std::function<void()>([this] { context->unlockSystemMouse(10, -1); })}) {
        unlock();
        bfsim_window_cursor_pos(&x, &y);
        EXPECT_EQ(520, x);  // where the clip put it
        EXPECT_EQ(0, bfsim_window_clip(nullptr, nullptr, nullptr, nullptr));
    }
    context->unlockSystemMouse(10, 20);
    bfsim_window_cursor_pos(&x, &y);
    EXPECT_EQ(10, x);
    EXPECT_EQ(20, y);
    // Sent directly, so it is handled before the next line. The context must no longer hide the
    // cursor over the client area.
    SendMessageW(reinterpret_cast<HWND>(window), WM_SETCURSOR, window, HTCLIENT);
    EXPECT_EQ(1, bfsim_window_cursor_visible());
}

TEST_F(WindowContextTest, ConversionsRectangleSpeedCaptureAndTheirFailures)
{
    make(false);
    // With the client area at 500, 300 this point maps to 10, 20 and back again.
    IInputContext::Point p{510, 320};
    ASSERT_TRUE(context->screenToInputSurface(p));
    EXPECT_EQ(10, p.x);
    EXPECT_EQ(20, p.y);
    ASSERT_TRUE(context->inputSurfaceToScreen(p));
    EXPECT_EQ(510, p.x);
    // Starts with values that differ from the answer, so the comparison proves that all four
    // fields were written.
    IInputContext::Rect r{1, 2, 3, 4};
    ASSERT_TRUE(context->getInputSurfaceRectWithinScreen(r));
    EXPECT_EQ((std::vector<int>{0, 0, 200, 100}), (std::vector<int>{r.left, r.top, r.right, r.bottom}));
    // Moving the window must not change the rectangle, which is measured from the client area's
    // own corner despite the method's name.
    bfsim_window_move(window, 0, 0);
    ASSERT_TRUE(context->getInputSurfaceRectWithinScreen(r));
    EXPECT_EQ(200, r.right);
    bfsim_window_set_mouse_speed(17);
    EXPECT_EQ(17, context->getSystemMouseSpeed());
    context->setCaptureMouseExclusively();
    EXPECT_EQ(window, bfsim_window_capture());
    context->releaseCaptureMouseExclusively();
    EXPECT_EQ(0u, bfsim_window_capture());

    // From here on each of these system calls fails. The conversions and the rectangle must report
    // false and leave the caller's values as they were, while the mouse speed has no way to report
    // failure and falls back to the default.
    for (const char* call : {"ScreenToClient", "ClientToScreen", "GetClientRect", "SystemParametersInfoW"})
        bfsim_window_fail_call(call, ERROR_ACCESS_DENIED);
    IInputContext::Point q{7, 8};
    EXPECT_FALSE(context->screenToInputSurface(q));
    EXPECT_FALSE(context->inputSurfaceToScreen(q));
    EXPECT_EQ(7, q.x);
    IInputContext::Rect s{1, 2, 3, 4};
    EXPECT_FALSE(context->getInputSurfaceRectWithinScreen(s));
    EXPECT_EQ(3, s.right);
    EXPECT_EQ(IInputContext::DEFAULT_MOUSE_SPEED, context->getSystemMouseSpeed());
}

TEST_F(WindowContextTest, KeyMappingAndCharacters)
{
    make(false);
    // Key 2's scan code 0xDB is 0x5B with the extended bit 0x80 added. Key 3 stands for a number
    // without a mapping, which gives 0 from both methods.
    const struct {
        uint32_t key, vk, scan;
    } keys[] = {{0, 0x20, 0x39}, {1, 0x20, 0x1D}, {2, 0x5B, 0xDB}, {3, 0, 0}};
    for (const auto& k : keys) {
        EXPECT_EQ(k.vk, context->mapVK(k.key)) << k.key;
        EXPECT_EQ(k.scan, context->mapScan(k.key)) << k.key;
    }
    EXPECT_EQ(u'a', context->convertVKCodeToUnicode('A'));
    EXPECT_EQ(0, context->convertVKCodeToUnicode(VK_F4));
    // The lookup uses the thread's key state, which follows the messages taken from the queue.
    // Shift counts only after the pump, and then the same key gives a capital.
    key(window, VK_SHIFT, 0x2A);
    bfsim_window_pump();
    EXPECT_EQ(u'A', context->convertVKCodeToUnicode('A'));
}

TEST_F(WindowContextTest, CharacterLookupLeavesTheUsersDeadKeyForTheHost)
{
    make(false);
    key(window, VK_OEM_7, 0x28);  // the host's loop remembers the dead key
    bfsim_window_pump();
    // Looks up the same dead key while the user's own is pending. If the lookup used it up or
    // added a second one, the E below would no longer combine with it.
    EXPECT_EQ(0, context->convertVKCodeToUnicode(VK_OEM_7));
    key(window, 'E', 0x12);
    bfsim_window_pump();
    uint64_t ch = 0;
    uint32_t message = 0;
    // Stops at the first WM_CHAR with its character in ch. The loop also ends when the record runs
    // out, so the message type is checked afterwards. The expected 0xE9 is the accented e, proof
    // that the dead key survived.
    for (int i = 0; bfsim_window_host_message(window, i, &message, &ch, nullptr); ++i)
        if (message == WM_CHAR) break;
    EXPECT_EQ(static_cast<uint32_t>(WM_CHAR), message);
    EXPECT_EQ(0xE9u, ch);
}

TEST_F(WindowContextTest, KeyCodesInTheLogAreRedacted)
{
    make(false);
    captureLog();
    // Top bit set but no extended flag: the context logs an error whose text must not reveal the
    // key. The signal still carries 0x9E without its top bit, which is 0x1E, or 30.
    key(window, 'A', 0x9E);  // the scan code's top bit set
    bfsim_window_pump();
    const auto lines = debugLinesOf("ALL__BFREMOTE");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("brackenfold::WindowsHwndInputContext::getScanCode() [redacted]", lines[0].text);
    EXPECT_EQ("error", lines[0].level);
    EXPECT_EQ("keyDown 65 30 1", log.lines.back());
}

TEST_F(WindowContextTest, WindowDestroyedFirstSignalsRestoresAndLetsTheHostHandleDestroy)
{
    const HWND hwnd = reinterpret_cast<HWND>(window);
    // Taken before the context replaces it; the next check shows that the replacement really
    // happened.
    const LONG_PTR hostProc = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
    make();
    EXPECT_NE(hostProc, GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    ASSERT_EQ(1, bfsim_window_destroy(window));
    EXPECT_EQ(std::vector<std::string>{"destroyed"}, log.lines);
    // The context takes its procedure out while the window is being destroyed, and the host must
    // still get both closing messages, once each and in order.
    EXPECT_EQ((std::vector<uint32_t>{WM_DESTROY, WM_NCDESTROY}), hostMessages(window, {WM_DESTROY, WM_NCDESTROY}));
    context.reset();  // emits once more, with the procedure already restored
    EXPECT_EQ((std::vector<std::string>{"destroyed", "destroyed"}), log.lines);
}

TEST_F(WindowContextTest, ContextDestroyedFirstRestoresTheProcedureAndLeavesTheUserData)
{
    const HWND hwnd = reinterpret_cast<HWND>(window);
    const LONG_PTR hostProc = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
    // The user data belongs to the host, so a marker is placed there and must read the same while
    // the context lives and after it has gone.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0x77);
    // The right-to-left layout bit is to be cleared by the constructor, while the other bit, 0x8,
    // must survive.
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, WS_EX_LAYOUTRTL | 0x8);
    make();
    EXPECT_EQ(0x8, GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    EXPECT_EQ(0x77, GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    EXPECT_EQ(1, bfsim_window_raw_registered());
    context.reset();
    EXPECT_EQ(std::vector<std::string>{"destroyed"}, log.lines);
    EXPECT_EQ(hostProc, GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    EXPECT_EQ(0x77, GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    EXPECT_EQ(0, bfsim_window_raw_registered());
    key(window, 'A', 0x1E);
    bfsim_window_pump();
    // The count stays at 1, the "destroyed" line: with the procedure restored, the key goes to the
    // host alone.
    EXPECT_EQ(1u, log.lines.size());
    EXPECT_EQ(std::vector<uint32_t>{WM_KEYDOWN}, hostMessages(window, {WM_KEYDOWN}));
}

TEST_F(WindowContextTest, TwoContextsOnOneWindowEachPassOnToTheProcedureItReplaced)
{
    const HWND hwnd = reinterpret_cast<HWND>(window);
    for (const bool olderGoesFirst : {true, false}) {
        SCOPED_TRACE(olderGoesFirst);
        // Read again for each round. In the first round the older context leaves its procedure in
        // the chain, so the second may not start from the host's own.
        const LONG_PTR before = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
        // Declared before the contexts so that both logs outlive them, whatever way the test ends.
        SignalLog a, b;
        auto older = std::make_unique<WindowsHwndInputContext>(false, handleOf(window));
        auto newer = std::make_unique<WindowsHwndInputContext>(false, handleOf(window));
        a.attach(*older);
        b.attach(*newer);
        // F4 is used because it is passed on. A key the newer context kept for itself would never
        // reach the older one.
        key(window, VK_F4, 0x3E);
        bfsim_window_pump();
        EXPECT_EQ(std::vector<std::string>{"keyDown 115 62 1"}, a.lines);
        EXPECT_EQ(std::vector<std::string>{"keyDown 115 62 1"}, b.lines);
        if (olderGoesFirst) {
            older.reset();  // the newer holds its procedure: it stays as a pass-through
            key(window, VK_F4, 0x3E);
            bfsim_window_pump();
            EXPECT_EQ(2u, b.lines.size());
            newer.reset();
        } else {
            newer.reset();
            older.reset();
            // Only the newest-first order unwinds completely, since each context then finds its
            // own procedure on the window and can put back the one it replaced.
            EXPECT_EQ(before, GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
        }
        // Forgets the earlier F4 presses, so the check below shows that one press reaches the host
        // exactly once, with or without a procedure left in the chain.
        bfsim_window_clear_messages(window);
        key(window, VK_F4, 0x3E);
        bfsim_window_pump();
        EXPECT_EQ(std::vector<uint32_t>{WM_KEYDOWN}, hostMessages(window, {WM_KEYDOWN}));
    }
}

TEST_F(WindowContextTest, RawInputGoesToTheLatestContextAndStaysUntilTheLastGoes)
{
    const uintptr_t other = bfsim_window_create("Host", "second", 0, 0, 50, 50);
    make(true);
    SignalLog secondLog;
    auto second = std::make_unique<WindowsHwndInputContext>(true, handleOf(other));
    secondLog.attach(*second);
    // A process has one raw input target for the mouse, so the later registration moves it to the
    // second window and the first context falls silent.
    EXPECT_EQ(other, bfsim_window_raw_target());
    bfsim_window_raw_input(RIM_TYPEMOUSE, 0, 1, 2);
    bfsim_window_pump();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(std::vector<std::string>{"raw 1 2"}, secondLog.lines);
    second.reset();
    // The registration is shared and counted: two contexts asked for it, and it ends only with the
    // last of them.
    EXPECT_EQ(1, bfsim_window_raw_registered());
    context.reset();
    EXPECT_EQ(0, bfsim_window_raw_registered());
}

TEST_F(WindowContextTest, FailedRawRegistrationIsLoggedAndStillCounted)
{
    bfsim_window_fail_call("RegisterRawInputDevices", ERROR_ACCESS_DENIED);
    // Comes before make, because the registration is attempted in the constructor.
    captureLog();
    make(true);
    EXPECT_TRUE(logHas("registerInput() RegisterRawInputDevices() failed. Error: 5"));
    bfsim_window_fail_call("RegisterRawInputDevices", 0);
    auto second = std::make_unique<WindowsHwndInputContext>(true, handleOf(window));
    EXPECT_EQ(1, bfsim_window_raw_registered());
    // The failed attempt counted as one and the second context made it two, so this brings it to
    // one and the registration stays. Had the failure not been counted, it would end here with a
    // context still alive.
    second.reset();  // the first still counts
    EXPECT_EQ(1, bfsim_window_raw_registered());
    context.reset();
    EXPECT_EQ(0, bfsim_window_raw_registered());
}

TEST_F(WindowContextTest, AWindowOnAnotherThreadSignalsThereAndIsTornDownThere)
{
    const uint32_t thread = bfsim_window_thread_start();
    struct Setup {
        uintptr_t window = 0;
        WindowsHwndInputContext* context = nullptr;
        SignalLog* log = nullptr;
    } setup;
    // Declared before the owning pointer below, so it is still there when the context's destructor
    // emits into it.
    SignalLog remote;
    setup.log = &remote;
    // The window and the context are both created on the other thread, because messages are
    // handled on the thread that owns the window. The call returns once the function has run, so
    // setup can then be read here.
    ASSERT_EQ(1, bfsim_window_thread_run(
                     thread,
                     [](void* arg) {
                         auto* s = static_cast<Setup*>(arg);
                         s->window = bfsim_window_create("Remote", nullptr, 0, 0, 100, 100);
                         s->context = new WindowsHwndInputContext(true, handleOf(s->window));
                         s->log->attach(*s->context);
                     },
                     &setup));
    std::unique_ptr<WindowsHwndInputContext> owned(setup.context);
    key(setup.window, 'A', 0x1E);
    // The window's thread handles its queue, with the key, before this returns.
    bfsim_window_thread_run(thread, [](void*) { bfsim_window_pump(); }, nullptr);
    ASSERT_EQ(std::vector<std::string>{"keyDown 65 30 1"}, remote.lines);
    // The destructor sends its tear-down to the window's thread, which must still be running, so
    // that thread is stopped only at the end.
    owned.reset();  // from this thread: the tear-down runs on the window's
    ASSERT_EQ((std::vector<std::string>{"keyDown 65 30 1", "destroyed"}), remote.lines);
    EXPECT_EQ((std::vector<DWORD>{thread, thread}), remote.threads);
    EXPECT_EQ(1, bfsim_window_thread_stop(thread));
}

TEST_F(WindowContextTest, AHandleThatIsNoWindowGivesAnInertContext)
{
    captureLog();
    {
        // Built in an inner block so that the destructor is covered too: an inert context never
        // registered, and its end must leave the raw input registration at none.
        WindowsHwndInputContext inert(true, handleOf(0x4242));
        std::vector<std::string> errors;
        // Keeps the error lines only, so the comparison demands exactly one error and ignores
        // output at other levels.
        for (const auto& line : debugLines())
            if (line.level == "error") errors.push_back(line.text);
        EXPECT_EQ(std::vector<std::string>{"brackenfold::WindowsHwndInputContext::WindowsHwndInputContext() "
                                           "mHwnd=0x0000000000004242 is not a window"},
                  errors);
        EXPECT_EQ(0, bfsim_window_raw_registered());
        IInputContext::Rect r{};
        EXPECT_FALSE(inert.getInputSurfaceRectWithinScreen(r));
    }
    EXPECT_EQ(0, bfsim_window_raw_registered());
}

}  // namespace
