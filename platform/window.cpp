/*
 * Simulates Win32 windows, message queues, keyboard, mouse and focus inside one process, with a
 * control API that plays the user and reads back the results. One State under one mutex holds the
 * windows and a ThreadState per thread. Simulated input enters the owner thread's posted queue
 * through postToWindowLocked; pumpOnce on that thread updates the keys, queues characters and
 * calls the window procedure. Messages sent between threads go through sendAcross and run in
 * runSent. Functions ending in Locked expect the mutex to be held, while window procedures run
 * without it because they call back in here.
 */
#include "platform/window.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window_control.h"

namespace {

// Marks input that software injected (any non-zero value would do).
constexpr LPARAM kInjectedMark = 0x0FF51570;
// The class cursor that DefWindowProcW shows over a client area.
HCURSOR const kArrowCursor = reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10003));
constexpr wchar_t kAcute = 0x00B4;  // spacing form of the dead key

// One logged message, for the read-back. If lParam was an address, only the address is kept.
struct Entry {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Held by shared_ptr, so code that found a window can go on using it after it has left the map.
// The handle, thread and names are fixed at creation; the other fields change under the state
// lock.
struct Window {
    HWND handle = nullptr;
    DWORD thread = 0;
    std::wstring className;
    std::wstring title;
    int x = 0, y = 0, width = 0, height = 0;  // client area on the screen
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    // Cleared when the window is destroyed, its thread ends or a reset runs. findLocked treats a
    // window that is not alive as unknown.
    bool alive = true;
    // Filled by hostProc, so a message that a replacement procedure swallows does not appear here.
    std::vector<Entry> host;    // what reached the host procedure
    // Filled when the message is queued, before any handling, so it grows even if the owner does
    // not pump.
    std::vector<Entry> posted;  // what was posted to it
};

struct ThreadState;

// One entry of a thread's posted queue. A null window marks a thread message, which the pump
// removes and counts without calling a procedure.
struct Queued {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LPARAM extraInfo = 0;
    bool input = false;    // from the user's devices: updates the key state
    uint64_t rawRecord = 0;  // the WM_INPUT record freed after handling
};

// A send shared by the sender, which waits on it, and the owner thread, which fills it in. done
// ends the wait, and handled tells a real answer from a send that was given up.
struct Sent {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<void()> task;  // a function run on the thread instead of a message
    std::shared_ptr<ThreadState> sender;
    bool done = false;
    bool handled = false;
    LRESULT result = 0;
};

// What belongs to a single thread: its two queues, its key state, its pending dead key and its
// focus window.
struct ThreadState {
    DWORD id = 0;
    std::deque<Queued> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    // Used with the state lock for two events: new work for this thread, and the end of a send
    // this thread is waiting for. A waiter therefore has to check its condition again after each
    // wake.
    std::condition_variable wake;
    LPARAM extraInfo = 0;
    // One byte per virtual key: 0x80 means held down, 0x01 is the toggle that flips with each
    // press.
    BYTE keys[256] = {};
    wchar_t deadKey = 0;
    HWND focus = nullptr;
    bool stop = false;  // a host UI thread of the control API ends
};

// Keeps its own reference to the thread's record, so stop can be set without looking the thread up
// again.
struct UiThread {
    std::thread thread;
    std::shared_ptr<ThreadState> state;
};

// Everything the simulation shares between threads. The lock guards all the other members.
struct State {
    std::mutex lock;
    std::map<HWND, std::shared_ptr<Window>> windows;  // by handle: oldest first
    std::map<HWND, std::shared_ptr<Window>> destroyed;  // kept for the read-back until reset
    uintptr_t nextHandle = 0x10010;                   // handles are never reused
    std::map<DWORD, std::shared_ptr<ThreadState>> threads;
    std::map<DWORD, std::unique_ptr<UiThread>> uiThreads;
    std::map<uint64_t, RAWINPUT> rawRecords;
    // Counts up through resets, as nextHandle does, so an old record handle cannot match a new
    // record.
    uint64_t nextRawRecord = 1;
    bool rawRegistered = false;
    HWND rawTarget = nullptr;
    // Entries stay after the pointer is lifted, so its type can still be asked for when the
    // message is handled later.
    std::map<UINT32, POINTER_INPUT_TYPE> pointers;
    bool clipped = false;
    RECT clip = {};
    POINT cursor = {};
    HCURSOR cursorShape = kArrowCursor;
    // One capture window for the whole process, whereas focus is kept per thread.
    HWND capture = nullptr;
    int mouseSpeed = 10;
    bool injected = false;
    std::map<std::string, DWORD> failures;

    // Puts the settings back to their starting values. uiThreads is left out because its threads
    // must be joined first, without the lock, which resetWindows does. The handle and record
    // counters go on counting so that old handles stay unknown.
    void clear()
    {
        // Others may still hold a reference to a window, so it is marked before the map lets go of
        // it.
        for (auto& w : windows) w.second->alive = false;
        windows.clear();
        destroyed.clear();
        threads.clear();
        rawRecords.clear();
        rawRegistered = false;
        rawTarget = nullptr;
        pointers.clear();
        clipped = false;
        clip = {};
        cursor = {};
        cursorShape = kArrowCursor;
        capture = nullptr;
        mouseSpeed = 10;
        injected = false;
        failures.clear();
    }
};

// Allocated once and not freed: threads that end late still reach it from the destructor of
// t_exit.
State& state()
{
    static State* s = new State;
    return *s;
}

// The names bfsim_window_fail_call accepts. A new call that checks failing() needs its name here
// too, or it cannot be made to fail.
const char* const kCallNames[] = {
    "GetWindowLongPtrW", "SetWindowLongPtrW", "CallWindowProcW", "DefWindowProcW", "PostMessageW",
    "SendMessageW", "IsWindow", "GetWindowThreadProcessId", "FindWindowW", "RegisterRawInputDevices",
    "GetRawInputData", "GetPointerType", "GetKeyboardState", "ToUnicode", "MapVirtualKeyW", "MapVirtualKeyA",
    "ClipCursor", "SetCursorPos", "SetCursor", "SetCapture", "ReleaseCapture", "SetFocus",
    "SystemParametersInfoW", "ScreenToClient", "ClientToScreen", "GetClientRect", "GetMessageExtraInfo",
};

// True (with the chosen error as the last error) when the call was made to fail.
bool failing(const char* call)
{
    State& s = state();
    // Takes the lock itself, and the mutex is not recursive, so the Win32 calls ask this before
    // they lock. The entry is not used up: the call goes on failing until the failure is removed
    // or reset.
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = s.failures.find(call);
    if (found == s.failures.end()) return false;
    SetLastError(found->second);
    return true;
}

// Remembers the id per thread, so GetCurrentThreadId is asked once on each.
DWORD currentThreadId()
{
    thread_local const DWORD id = GetCurrentThreadId();
    return id;
}

// Gives up the sends waiting in a thread's queue. They become done but not handled, so sendAcross
// returns and SendMessageW reports an invalid window instead of waiting for ever.
void failPendingLocked(ThreadState& thread)
{
    for (auto& sent : thread.sent) {
        sent->done = true;
        if (sent->sender) sent->sender->wake.notify_all();
    }
    thread.sent.clear();
}

// A thread's windows and queue go with it, as on Windows (no messages: the
// thread can no longer run procedures).
struct ThreadExit {
    DWORD id = 0;
    ~ThreadExit()
    {
        // The id stays 0 on a thread for which selfLocked made no record, and there is nothing to
        // remove then.
        if (id == 0) return;
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        const auto found = s.threads.find(id);
        if (found != s.threads.end()) {
            // Must come before the erase: a sender waiting for this thread would otherwise have
            // nobody left to wake it.
            failPendingLocked(*found->second);
            s.threads.erase(found);
        }
        for (auto it = s.windows.begin(); it != s.windows.end();) {
            if (it->second->thread == id) {
                it->second->alive = false;
                // Moved, not dropped, so the message logs can still be read.
                s.destroyed[it->first] = it->second;
                // Erasing invalidates the iterator, so the loop goes on from the one erase
                // returns.
                it = s.windows.erase(it);
            } else {
                ++it;
            }
        }
    }
};
thread_local ThreadExit t_exit;

// The calling thread's record, made on first use. Making it also arms t_exit, which removes the
// record and the thread's windows when the thread ends.
std::shared_ptr<ThreadState> selfLocked(State& s)
{
    const DWORD id = currentThreadId();
    auto& slot = s.threads[id];
    if (!slot) {
        slot = std::make_shared<ThreadState>();
        slot->id = id;
        t_exit.id = id;
    }
    return slot;
}

// The same for a thread given by id. It may run on a different thread, so it cannot arm t_exit,
// which belongs to the caller.
std::shared_ptr<ThreadState> threadLocked(State& s, DWORD id)
{
    auto& slot = s.threads[id];
    if (!slot) {
        slot = std::make_shared<ThreadState>();
        slot->id = id;
    }
    return slot;
}

// Null for an unknown, null or destroyed window. Callers use this both to validate a handle and to
// reach the window.
std::shared_ptr<Window> findLocked(State& s, HWND hwnd)
{
    const auto found = s.windows.find(hwnd);
    if (found == s.windows.end() || !found->second->alive) return nullptr;
    return found->second;
}

std::shared_ptr<Window> findLocked(State& s, uintptr_t window) { return findLocked(s, reinterpret_cast<HWND>(window)); }

// The message goes to the queue of the window's own thread, whichever thread posts it, and the
// notify wakes that thread if it is waiting.
void postLocked(State& s, const Window& window, Queued queued)
{
    const auto owner = threadLocked(s, window.thread);
    owner->posted.push_back(queued);
    owner->wake.notify_all();
}

// The common path of input and posted messages: logs the message on the window, then queues it for
// the owner.
void postToWindowLocked(State& s, Window& window, UINT message, WPARAM wParam, LPARAM lParam, bool input,
                        uint64_t rawRecord = 0)
{
    window.posted.push_back({message, wParam, lParam});
    Queued queued;
    queued.window = window.handle;
    queued.message = message;
    queued.wParam = wParam;
    queued.lParam = lParam;
    queued.input = input;
    // The mark is decided when the message is queued, so switching injection on or off later does
    // not change messages that are already waiting. Messages that are not input get 0.
    queued.extraInfo = input && s.injected ? kInjectedMark : 0;
    queued.rawRecord = rawRecord;
    postLocked(s, window, queued);
}

// --- The keyboard layout: US English with VK_OEM_7 as a dead acute accent ---------

struct KeyCode {
    UINT vk;
    UINT scan;  // hardware scan code; 0xE0xx for the extended keys
};
// Order matters, because a lookup takes the first match. Plain keys come before extended keys with
// the same low byte, so 0x1D finds the left Ctrl key and not 0xE01D.
const KeyCode kKeys[] = {
    {VK_ESCAPE, 0x01}, {'1', 0x02}, {'2', 0x03}, {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07},
    {'7', 0x08}, {'8', 0x09}, {'9', 0x0A}, {'0', 0x0B}, {VK_OEM_MINUS, 0x0C}, {VK_OEM_PLUS, 0x0D},
    {VK_BACK, 0x0E}, {VK_TAB, 0x0F}, {'Q', 0x10}, {'W', 0x11}, {'E', 0x12}, {'R', 0x13}, {'T', 0x14},
    {'Y', 0x15}, {'U', 0x16}, {'I', 0x17}, {'O', 0x18}, {'P', 0x19}, {VK_RETURN, 0x1C}, {VK_LCONTROL, 0x1D},
    {'A', 0x1E}, {'S', 0x1F}, {'D', 0x20}, {'F', 0x21}, {'G', 0x22}, {'H', 0x23}, {'J', 0x24}, {'K', 0x25},
    {'L', 0x26}, {VK_OEM_1, 0x27}, {VK_OEM_7, 0x28}, {VK_LSHIFT, 0x2A}, {'Z', 0x2C}, {'X', 0x2D},
    {'C', 0x2E}, {'V', 0x2F}, {'B', 0x30}, {'N', 0x31}, {'M', 0x32}, {VK_OEM_COMMA, 0x33},
    {VK_OEM_PERIOD, 0x34}, {VK_OEM_2, 0x35}, {VK_RSHIFT, 0x36}, {VK_LMENU, 0x38}, {VK_SPACE, 0x39},
    {VK_CAPITAL, 0x3A}, {VK_F4, 0x3E}, {VK_RCONTROL, 0xE01D}, {VK_RMENU, 0xE038}, {VK_UP, 0xE048},
    {VK_LEFT, 0xE04B}, {VK_RIGHT, 0xE04D}, {VK_DOWN, 0xE050}, {VK_DELETE, 0xE053}, {VK_LWIN, 0xE05B},
    {VK_RWIN, 0xE05C},
};

// Turns a left or right modifier into the key without a side; other keys pass through unchanged.
UINT genericOf(UINT vk)
{
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
    }
}

// The table lists only sided modifiers, so one without a side is looked up as the left key:
// VK_SHIFT gives 0x2A. An unlisted key gives 0.
UINT vkToScan(UINT vk)
{
    if (vk == VK_SHIFT) vk = VK_LSHIFT;
    if (vk == VK_CONTROL) vk = VK_LCONTROL;
    if (vk == VK_MENU) vk = VK_LMENU;
    for (const auto& key : kKeys)
        if (key.vk == vk) return key.scan;
    return 0;
}

// With distinguish, the whole code must match and the side is kept: 0x36 gives VK_RSHIFT. Without
// it, only the low byte counts and the side is dropped: 0x36 gives VK_SHIFT and 0x48 finds VK_UP.
UINT scanToVk(UINT scan, bool distinguish)
{
    for (const auto& key : kKeys) {
        const bool match = distinguish ? key.scan == scan : (key.scan & 0xFF) == (scan & 0xFF);
        if (match) return distinguish ? key.vk : genericOf(key.vk);
    }
    return 0;
}

// The character of a key with the modifiers, 0 for none; dead is set for the dead key.
wchar_t keyChar(UINT vk, bool shift, bool caps, bool ctrl, bool alt, bool& dead)
{
    dead = false;
    // Tested before Ctrl alone, so that Ctrl+Alt+C gives no character instead of a control code.
    if (ctrl && alt) return 0;
    // Ctrl with a letter gives its place in the alphabet: Ctrl+C is 3. Ctrl with another key gives
    // nothing.
    if (ctrl) return vk >= 'A' && vk <= 'Z' ? static_cast<wchar_t>(vk - 'A' + 1) : 0;
    // Shift and Caps Lock cancel each other out, so both together give a small letter.
    if (vk >= 'A' && vk <= 'Z') return static_cast<wchar_t>((shift != caps) ? vk : vk - 'A' + 'a');
    // The string is indexed by the digit and so starts with the sign above 0: Shift+2 picks index
    // 2, the @ sign.
    if (vk >= '0' && vk <= '9') return shift ? L")!@#$%^&*("[vk - '0'] : static_cast<wchar_t>(vk);
    switch (vk) {
    case VK_SPACE: return L' ';
    case VK_RETURN: return L'\r';
    case VK_BACK: return L'\b';
    case VK_TAB: return L'\t';
    case VK_ESCAPE: return 0x1B;
    case VK_OEM_1: return shift ? L':' : L';';
    case VK_OEM_PLUS: return shift ? L'+' : L'=';
    case VK_OEM_COMMA: return shift ? L'<' : L',';
    case VK_OEM_MINUS: return shift ? L'_' : L'-';
    case VK_OEM_PERIOD: return shift ? L'>' : L'.';
    case VK_OEM_2: return shift ? L'?' : L'/';
    // Only the unshifted key is dead; with Shift it is an ordinary quotation mark.
    case VK_OEM_7:
        if (shift) return L'"';
        dead = true;
        return kAcute;
    default: return 0;
    }
}

// Two parallel lists: e at index 1 becomes 0xE9, and a space gives the accent by itself. 0 means
// the character has no accented form.
wchar_t composeAcute(wchar_t ch)
{
    static const wchar_t from[] = L"aeiouAEIOU ";
    static const wchar_t to[] = {0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xC1, 0xC9, 0xCD, 0xD3, 0xDA, kAcute};
    // Counted by the second list, so the terminating null of the first is not compared.
    for (size_t i = 0; i < sizeof to / sizeof to[0]; ++i)
        if (from[i] == ch) return to[i];
    return 0;
}

bool isDown(const BYTE* keys, UINT vk) { return (keys[vk] & 0x80) != 0; }

// ToUnicode over the thread's dead-key state; out gets up to two characters.
int translateLocked(ThreadState& thread, UINT vk, UINT scan, const BYTE* keys, UINT flags, wchar_t out[2])
{
    // Bit 15 of the scan code marks a key release, which produces no characters.
    if (scan & 0x8000) return 0;
    // With this flag bit the caller only looks: the pending dead key is read but not changed.
    const bool keep = (flags & 0x4) != 0;
    // A caller's array may mark a modifier with or without its side, so each of the three entries
    // counts.
    const bool shift = isDown(keys, VK_SHIFT) || isDown(keys, VK_LSHIFT) || isDown(keys, VK_RSHIFT);
    const bool ctrl = isDown(keys, VK_CONTROL) || isDown(keys, VK_LCONTROL) || isDown(keys, VK_RCONTROL);
    const bool alt = isDown(keys, VK_MENU) || isDown(keys, VK_LMENU) || isDown(keys, VK_RMENU);
    // Caps Lock counts by its toggle bit, not by being held.
    const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
    bool dead = false;
    const wchar_t ch = keyChar(vk & 0xFF, shift, caps, ctrl, alt, dead);
    // A key without a character leaves the pending accent alone. That lets the accent, then Shift,
    // then E still give 0xC9.
    if (ch == 0) return 0;
    const wchar_t pending = thread.deadKey;
    if (dead) {
        // A second dead key ends the wait: both accents come out as ordinary characters and
        // nothing stays pending.
        if (pending != 0) {
            out[0] = pending;
            out[1] = ch;
            if (!keep) thread.deadKey = 0;
            return 2;
        }
        out[0] = ch;
        if (!keep) thread.deadKey = ch;
        // -1 reports a dead key. Its spacing form is in out[0] all the same.
        return -1;
    }
    if (pending != 0) {
        // The accent is used up whether or not it combines. With e the result is one character;
        // with x it is the accent followed by x, and 2 is returned.
        if (!keep) thread.deadKey = 0;
        const wchar_t composed = composeAcute(ch);
        if (composed != 0) {
            out[0] = composed;
            return 1;
        }
        out[0] = pending;
        out[1] = ch;
        return 2;
    }
    out[0] = ch;
    return 1;
}

void updateKeyStateLocked(ThreadState& thread, const Queued& queued)
{
    const bool down = queued.message == WM_KEYDOWN || queued.message == WM_SYSKEYDOWN;
    const bool up = queued.message == WM_KEYUP || queued.message == WM_SYSKEYUP;
    if (!down && !up) return;
    const UINT vk = static_cast<UINT>(queued.wParam & 0xFF);
    const UINT scan = static_cast<UINT>((queued.lParam >> 16) & 0xFF);
    const bool extended = ((queued.lParam >> 24) & 1) != 0;
    UINT sided = vk;
    // Key messages name a modifier without its side. For Shift the scan code tells the sides
    // apart, with 0x36 on the right; for Ctrl and Alt the extended bit does.
    if (vk == VK_SHIFT) sided = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    if (vk == VK_CONTROL) sided = extended ? VK_RCONTROL : VK_LCONTROL;
    if (vk == VK_MENU) sided = extended ? VK_RMENU : VK_LMENU;
    auto set = [&thread, down](UINT key) {
        if (down) {
            // Flips only when the key was up, so the repeated presses of a held Caps Lock do not
            // switch it back and forth.
            if (!(thread.keys[key] & 0x80)) thread.keys[key] ^= 0x01;  // toggles on each press
            thread.keys[key] |= 0x80;
        } else {
            thread.keys[key] &= static_cast<BYTE>(~0x80);
        }
    };
    set(sided);
    // The entry without a side follows the two sided ones: after one Shift key is released it
    // stays down while the other is held. Only its down bit is kept here, not its toggle.
    const UINT generic = genericOf(sided);
    if (generic != sided) {
        const UINT left = generic == VK_SHIFT ? VK_LSHIFT : generic == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
        // Relies on each right-hand code being one above the left-hand code, as Windows numbers
        // them.
        const bool anyDown = (thread.keys[left] & 0x80) || (thread.keys[left + 1] & 0x80);
        if (anyDown) {
            thread.keys[generic] |= 0x80;
        } else {
            thread.keys[generic] &= static_cast<BYTE>(~0x80);
        }
    }
}

// TranslateMessage: a key press becomes its characters, queued next.
void translateMessageLocked(ThreadState& thread, const Queued& queued)
{
    if (queued.message != WM_KEYDOWN && queued.message != WM_SYSKEYDOWN) return;
    wchar_t out[2] = {};
    const UINT scan = static_cast<UINT>((queued.lParam >> 16) & 0xFF);
    // Flags of 0 let this translation change the dead-key state. It runs before the window
    // procedure sees the key, so a ToUnicode call in that procedure finds the state already
    // advanced.
    const int n = translateLocked(thread, static_cast<UINT>(queued.wParam), scan, thread.keys, 0, out);
    const bool sys = queued.message == WM_SYSKEYDOWN;
    std::vector<Queued> chars;
    // The loop below does nothing when n is -1, so a dead key yields just this message.
    if (n == -1) {
        Queued q = queued;
        q.message = WM_DEADCHAR;
        q.wParam = out[0];
        // The copies keep the key's lParam and extra information but no longer count as input, so
        // the pump does not apply them to the key state.
        q.input = false;
        chars.push_back(q);
    }
    for (int i = 0; i < n; ++i) {
        Queued q = queued;
        q.message = sys ? WM_SYSCHAR : WM_CHAR;
        q.wParam = out[i];
        q.input = false;
        chars.push_back(q);
    }
    // Pushed to the front in reverse, so they come out in order and ahead of what was already
    // waiting. For an accent and x, x is pushed first and the accent ends up in front.
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) thread.posted.push_front(*it);
}

// --- Sent messages and the pump -------------------------------------------------

void runSent(const std::shared_ptr<Sent>& sent)
{
    // Entered without the lock, since both a task and a window procedure may call functions that
    // take it.
    State& s = state();
    LRESULT result = 0;
    bool handled = false;
    if (sent->task) {
        sent->task();
        handled = true;
    } else {
        WNDPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            const auto window = findLocked(s, sent->window);
            // Looked up now and not when the message was sent. If the window has been destroyed
            // since, no procedure runs and handled stays false.
            if (window) proc = window->proc;
        }
        if (proc) {
            result = proc(sent->window, sent->message, sent->wParam, sent->lParam);
            handled = true;
        }
    }
    std::lock_guard<std::mutex> guard(s.lock);
    // Written under the lock together with done, so a sender that sees done also sees the result.
    sent->result = result;
    sent->handled = handled;
    sent->done = true;
    if (sent->sender) sent->sender->wake.notify_all();
}

// Runs the messages sent to this thread; the lock is held on entry and exit.
bool runOneSentLocked(State& s, ThreadState& self, std::unique_lock<std::mutex>& lock)
{
    if (self.sent.empty()) return false;
    const auto sent = self.sent.front();
    // Removed before it runs: a procedure that pumps or sends inside the call must not meet the
    // same message again.
    self.sent.pop_front();
    lock.unlock();
    runSent(sent);
    lock.lock();
    return true;
}

// Queues the message (or task) for the owner thread and waits for it, handling
// what other threads send to this one meanwhile.
std::shared_ptr<Sent> sendAcross(DWORD ownerId, std::shared_ptr<Sent> sent)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.lock);
    const auto self = selfLocked(s);
    sent->sender = self;
    // Uses find, because creating a record for a thread that has none would queue the message
    // where it might not be run. Such a send ends at once as not handled.
    const auto owner = s.threads.find(ownerId);
    if (owner == s.threads.end()) {
        sent->done = true;
        return sent;
    }
    owner->second->sent.push_back(sent);
    owner->second->wake.notify_all();
    // Running incoming sends while waiting keeps two threads that send to each other from blocking
    // for ever. The check and the wait share one lock, so a wake between them cannot be lost.
    while (!sent->done) {
        if (runOneSentLocked(s, *self, lock)) continue;
        self->wake.wait(lock);
    }
    return sent;
}

// Works until both queues of the calling thread are empty and returns how many posted messages it
// took. Characters count, sent messages do not: pressing and pumping a plain A gives 2, the key
// and its character.
int pumpOnce()
{
    State& s = state();
    int handled = 0;
    std::unique_lock<std::mutex> lock(s.lock);
    const auto self = selfLocked(s);
    for (;;) {
        // Sent messages go first, before each posted one.
        if (runOneSentLocked(s, *self, lock)) continue;
        if (self->posted.empty()) return handled;
        const Queued queued = self->posted.front();
        self->posted.pop_front();
        // Stays until the next posted message is taken, so GetMessageExtraInfo gives the right
        // answer inside the procedure.
        self->extraInfo = queued.extraInfo;
        if (queued.input) updateKeyStateLocked(*self, queued);
        translateMessageLocked(*self, queued);
        WNDPROC proc = nullptr;
        // The window may have been destroyed after the message was queued. The message is then
        // dropped, though it still counts and has already changed the key state.
        if (const auto window = findLocked(s, queued.window)) proc = window->proc;
        lock.unlock();
        if (proc) proc(queued.window, queued.message, queued.wParam, queued.lParam);
        lock.lock();
        // Freed only after the procedure has returned, because the procedure reads the record
        // through GetRawInputData.
        if (queued.rawRecord) s.rawRecords.erase(queued.rawRecord);
        ++handled;
    }
}

// The procedure every new window starts with. It logs what arrives and then applies the default
// handling.
LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        const auto found = s.windows.find(hwnd);
        if (found != s.windows.end()) found->second->host.push_back({message, wParam, lParam});
    }
    // Outside the block above, because DefWindowProcW takes the lock itself.
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Destroys a window on the thread that owns it; from another thread, or for an unknown window, it
// does nothing and returns 0. The window stays findable while its procedure handles both messages.
int destroyOnOwner(HWND hwnd)
{
    State& s = state();
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const auto window = findLocked(s, hwnd);
        if (!window || window->thread != currentThreadId()) return 0;
        proc = window->proc;
    }
    if (proc) proc(hwnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Looked up again, because the WM_DESTROY handler may have put back an earlier procedure
        // or destroyed the window itself.
        const auto window = findLocked(s, hwnd);
        proc = window ? window->proc : nullptr;
    }
    if (proc) proc(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = s.windows.find(hwnd);
    // A nested call has already finished the work, which still counts as success.
    if (found == s.windows.end()) return 1;
    found->second->alive = false;
    s.destroyed[hwnd] = found->second;
    s.windows.erase(found);
    // Capture and focus must not go on naming a window that is gone.
    if (s.capture == hwnd) s.capture = nullptr;
    const auto self = selfLocked(s);
    if (self->focus == hwnd) self->focus = nullptr;
    return 1;
}

// Collects the handles first: destroyOnOwner takes the lock and erases from the map, so it cannot
// run inside the loop over that map.
void destroyThreadWindows()
{
    std::vector<HWND> own;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        for (const auto& w : s.windows)
            if (w.second->alive && w.second->thread == currentThreadId()) own.push_back(w.first);
    }
    for (HWND hwnd : own) destroyOnOwner(hwnd);
}

// The body of a host UI thread: it hands its record to the starter, then pumps and sleeps in turn
// until stop is set.
void uiThreadMain(std::shared_ptr<ThreadState>* published, std::mutex* m, std::condition_variable* ready)
{
    ::pthread_setname_np(::pthread_self(), "bfsim_window");
    State& s = state();
    std::shared_ptr<ThreadState> self;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        self = selfLocked(s);
    }
    {
        std::lock_guard<std::mutex> guard(*m);
        *published = self;
    }
    ready->notify_all();
    for (;;) {
        pumpOnce();
        std::unique_lock<std::mutex> lock(s.lock);
        if (self->stop) break;
        // Work may have arrived after pumpOnce returned and before the lock was taken. Sleeping
        // without this check would miss its wake.
        if (self->sent.empty() && self->posted.empty()) self->wake.wait(lock);
        if (self->stop) break;
    }
}

// Ends the host UI threads and empties the simulation. It must not run on one of those threads,
// which would then wait for itself.
void resetWindows()
{
    State& s = state();
    std::map<DWORD, std::unique_ptr<UiThread>> uiThreads;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Taken out of the shared map so that the joins below can run without the lock, which the
        // ending threads need.
        uiThreads.swap(s.uiThreads);
        for (auto& t : s.threads) failPendingLocked(*t.second);
        for (auto& ui : uiThreads) {
            ui.second->state->stop = true;
            ui.second->state->wake.notify_all();
        }
    }
    for (auto& ui : uiThreads) ui.second->thread.join();
    std::lock_guard<std::mutex> guard(s.lock);
    // Once more, for sends queued while the threads were ending, before clear() drops the records
    // that lead to them.
    for (auto& t : s.threads) failPendingLocked(*t.second);
    s.clear();
}

[[maybe_unused]] const bool registered = (bfsim::registerReset(&resetWindows), true);

// Validates a handle for calls that need no other state. The lock is released on return, so the
// caller uses the reference in out and locks again to read changing fields.
bool checkWindow(HWND hwnd, std::shared_ptr<Window>* out = nullptr)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto window = findLocked(s, hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (out) *out = window;
    return true;
}

}  // namespace

// --- Win32 surface ----------------------------------------------------------------

extern "C" LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    // A stored 0 and a failure both return 0; only the failure sets the last error.
    if (failing("GetWindowLongPtrW")) return 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto window = findLocked(s, hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_USERDATA: return window->userData;
    case GWL_STYLE: return window->style;
    case GWL_EXSTYLE: return window->exStyle;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
    }
}

// Returns the value it replaces. For GWLP_WNDPROC that is the earlier procedure, which a
// replacement needs for passing messages on through CallWindowProcW.
extern "C" LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    if (failing("SetWindowLongPtrW")) return 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto window = findLocked(s, hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    switch (nIndex) {
    case GWLP_WNDPROC:
        previous = reinterpret_cast<LONG_PTR>(window->proc);
        // Takes effect with the next message, since the procedure is read from the window for each
        // dispatch.
        window->proc = reinterpret_cast<WNDPROC>(dwNewLong);
        break;
    case GWLP_USERDATA: previous = window->userData; window->userData = dwNewLong; break;
    case GWL_STYLE: previous = window->style; window->style = dwNewLong; break;
    case GWL_EXSTYLE: previous = window->exStyle; window->exStyle = dwNewLong; break;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
    }
    return previous;
}

// Calls the given procedure directly on the current thread, without checking the window. A null
// procedure gives 0.
extern "C" LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (failing("CallWindowProcW")) return 0;
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

extern "C" LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (failing("DefWindowProcW")) return 0;
    // The low word of lParam is the hit-test code. Over the client area the arrow comes back here,
    // so a procedure that wants the cursor hidden must answer this message itself and not pass it
    // on.
    if (Msg == WM_SETCURSOR && LOWORD(lParam) == HTCLIENT) {
        SetCursor(kArrowCursor);
        return TRUE;
    }
    return 0;
}

extern "C" BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (failing("PostMessageW")) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Without a window the message goes to the caller's own queue. It appears in no window's log.
    if (!hWnd) {
        Queued queued;
        queued.message = Msg;
        queued.wParam = wParam;
        queued.lParam = lParam;
        const auto self = selfLocked(s);
        self->posted.push_back(queued);
        self->wake.notify_all();
        return TRUE;
    }
    const auto window = findLocked(s, hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Not input: a posted WM_KEYDOWN still turns into a character in the pump, but it leaves the
    // key state unchanged.
    postToWindowLocked(s, *window, Msg, wParam, lParam, false);
    return TRUE;
}

extern "C" LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (failing("SendMessageW")) return 0;
    std::shared_ptr<Window> window;
    if (!checkWindow(hWnd, &window)) return 0;
    // On the owner's own thread the procedure is called directly, ahead of anything waiting in the
    // queues.
    if (window->thread == currentThreadId()) {
        WNDPROC proc = nullptr;
        {
            State& s = state();
            std::lock_guard<std::mutex> guard(s.lock);
            proc = window->proc;
        }
        return proc ? proc(hWnd, Msg, wParam, lParam) : 0;
    }
    auto sent = std::make_shared<Sent>();
    sent->window = hWnd;
    sent->message = Msg;
    sent->wParam = wParam;
    sent->lParam = lParam;
    // Blocks until the owner thread pumps, or until the send is given up because that thread ended
    // or a reset ran.
    sent = sendAcross(window->thread, sent);
    // Sets this apart from a procedure that answered 0, where the last error is left alone.
    if (!sent->handled) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return sent->result;
}

extern "C" LPARAM GetMessageExtraInfo()
{
    if (failing("GetMessageExtraInfo")) return 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Comes from the last posted message this thread took; sent messages do not change it.
    return selfLocked(s)->extraInfo;
}

extern "C" BOOL IsWindow(HWND hWnd)
{
    if (failing("IsWindow")) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return findLocked(s, hWnd) ? TRUE : FALSE;
}

extern "C" DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    if (failing("GetWindowThreadProcessId")) return 0;
    std::shared_ptr<Window> window;
    if (!checkWindow(hWnd, &window)) return 0;
    // The simulated windows all live in this process, so the answer is its own id.
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(::getpid());
    return window->thread;
}

extern "C" HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    if (failing("FindWindowW")) return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Handles grow, so the oldest matching window wins. A null argument matches everything; the
    // class is compared without case, the title exactly.
    for (const auto& entry : s.windows) {
        const Window& w = *entry.second;
        if (!w.alive) continue;
        if (lpClassName && !bfp::equalsIgnoreCase(w.className, lpClassName)) continue;
        if (lpWindowName && w.title != lpWindowName) continue;
        return w.handle;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize)
{
    if (failing("RegisterRawInputDevices")) return FALSE;
    if (!pRawInputDevices || uiNumDevices == 0 || cbSize != sizeof(RAWINPUTDEVICE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The whole list is checked before anything is applied, so a bad entry leaves the registration
    // as it was.
    for (UINT i = 0; i < uiNumDevices; ++i) {
        const RAWINPUTDEVICE& device = pRawInputDevices[i];
        const bool remove = (device.dwFlags & RIDEV_REMOVE) != 0;
        // Removal must not name a window, and receiving input in the background must name one.
        if ((remove && device.hwndTarget) || (!remove && (device.dwFlags & RIDEV_INPUTSINK) && !device.hwndTarget)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (device.hwndTarget && !findLocked(s, device.hwndTarget)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    for (UINT i = 0; i < uiNumDevices; ++i) {
        const RAWINPUTDEVICE& device = pRawInputDevices[i];
        // Other devices are accepted but not recorded. If the mouse is listed more than once, the
        // last entry counts.
        if (device.usUsagePage != HID_USAGE_PAGE_GENERIC || device.usUsage != HID_USAGE_GENERIC_MOUSE) continue;
        if (device.dwFlags & RIDEV_REMOVE) {
            s.rawRegistered = false;
            s.rawTarget = nullptr;
        } else {
            s.rawRegistered = true;
            s.rawTarget = device.hwndTarget;
        }
    }
    return TRUE;
}

extern "C" UINT GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, UINT* pcbSize, UINT cbSizeHeader)
{
    const UINT failed = static_cast<UINT>(-1);
    if (failing("GetRawInputData")) return failed;
    if (cbSizeHeader != sizeof(RAWINPUTHEADER) || !pcbSize || (uiCommand != RID_INPUT && uiCommand != RID_HEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return failed;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The handle is the record number that WM_INPUT carried in lParam. After that message has been
    // handled the record is gone and this fails.
    const auto found = s.rawRecords.find(reinterpret_cast<uintptr_t>(hRawInput));
    if (found == s.rawRecords.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return failed;
    }
    const UINT size = uiCommand == RID_INPUT ? found->second.header.dwSize : sizeof(RAWINPUTHEADER);
    // Without a buffer this is a size query, and success is 0, not the size.
    if (!pData) {
        *pcbSize = size;
        return 0;
    }
    if (*pcbSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return failed;
    }
    std::memcpy(pData, &found->second, size);
    return size;
}

extern "C" BOOL GetPointerType(UINT32 pointerId, POINTER_INPUT_TYPE* pointerType)
{
    if (failing("GetPointerType")) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Known once bfsim_window_pointer has used the id.
    const auto found = s.pointers.find(pointerId);
    if (found == s.pointers.end() || !pointerType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pointerType = found->second;
    return TRUE;
}

extern "C" BOOL GetKeyboardState(PBYTE lpKeyState)
{
    if (failing("GetKeyboardState")) return FALSE;
    if (!lpKeyState) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Shows the keys as of the input this thread has already pumped; a press still waiting in the
    // queue is not in it.
    std::memcpy(lpKeyState, selfLocked(s)->keys, 256);
    return TRUE;
}

extern "C" int ToUnicode(UINT wVirtKey, UINT wScanCode, const BYTE* lpKeyState, LPWSTR pwszBuff, int cchBuff,
                         UINT wFlags)
{
    if (failing("ToUnicode")) return 0;
    if (!lpKeyState || !pwszBuff || cchBuff <= 0) return 0;
    wchar_t out[2] = {};
    int n = 0;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // The keys come from the caller, but the pending accent belongs to the calling thread, so
        // calls from different threads do not combine.
        n = translateLocked(*selfLocked(s), wVirtKey, wScanCode, lpKeyState, wFlags, out);
    }
    // A dead key returns -1 yet still writes its accent, so it counts as one character here. The
    // terminating null is added only if room is left.
    const int written = std::min(n < 0 ? 1 : n, cchBuff);
    for (int i = 0; i < written; ++i) pwszBuff[i] = out[i];
    if (written < cchBuff) pwszBuff[written] = 0;
    return n;
}

namespace {
UINT mapVirtualKey(UINT code, UINT type)
{
    switch (type) {
    // Drops the prefix of extended keys: VK_UP, 0xE048 in the table, gives 0x48.
    case MAPVK_VK_TO_VSC: return vkToScan(code) & 0xFF;
    case MAPVK_VSC_TO_VK: return scanToVk(code, false);
    // Keeps the prefix, so 0xE01D gives VK_RCONTROL where 0x1D gives VK_LCONTROL.
    case MAPVK_VSC_TO_VK_EX: return scanToVk(code & 0xE0FF, true);
    case MAPVK_VK_TO_CHAR: {
        bool dead = false;
        const wchar_t ch = keyChar(code, false, false, false, false, dead);
        // keyChar gives the small letter without Shift, but this mapping reports letters as
        // capitals, which equal their key codes.
        if (code >= 'A' && code <= 'Z') return code;
        // The top bit marks a dead key: VK_OEM_7 gives 0x800000B4.
        return ch == 0 ? 0 : (dead ? 0x80000000u : 0u) | static_cast<UINT>(ch);
    }
    default: return 0;
    }
}
}  // namespace

extern "C" UINT MapVirtualKeyW(UINT uCode, UINT uMapType)
{
    if (failing("MapVirtualKeyW")) return 0;
    return mapVirtualKey(uCode, uMapType);
}

extern "C" UINT MapVirtualKeyA(UINT uCode, UINT uMapType)
{
    if (failing("MapVirtualKeyA")) return 0;
    return mapVirtualKey(uCode, uMapType);
}

namespace {
// The right and bottom edges lie outside the area: with a clip from 0 to 100, a cursor at 150
// moves to 99. For an empty area the left and top edges win.
void clampCursorLocked(State& s)
{
    if (!s.clipped) return;
    s.cursor.x = std::max(s.clip.left, std::min(s.cursor.x, s.clip.right - 1));
    s.cursor.y = std::max(s.clip.top, std::min(s.cursor.y, s.clip.bottom - 1));
}
}  // namespace

extern "C" BOOL ClipCursor(LPCRECT lpRect)
{
    if (failing("ClipCursor")) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Null frees the cursor. A new area pulls the cursor inside at once.
    s.clipped = lpRect != nullptr;
    s.clip = lpRect ? *lpRect : RECT{};
    clampCursorLocked(s);
    return TRUE;
}

extern "C" BOOL SetCursorPos(int X, int Y)
{
    if (failing("SetCursorPos")) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.cursor = {X, Y};
    // Moves the cursor only; no mouse message is queued.
    clampCursorLocked(s);
    return TRUE;
}

extern "C" HCURSOR SetCursor(HCURSOR hCursor)
{
    if (failing("SetCursor")) return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const HCURSOR previous = s.cursorShape;
    // A null shape hides the cursor, which bfsim_window_cursor_visible reports.
    s.cursorShape = hCursor;
    return previous;
}

extern "C" HWND SetCapture(HWND hWnd)
{
    if (failing("SetCapture")) return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto window = findLocked(s, hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A thread can capture the mouse only for its own windows.
    if (window->thread != currentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const HWND previous = s.capture;
    s.capture = hWnd;
    return previous;
}

extern "C" BOOL ReleaseCapture()
{
    if (failing("ReleaseCapture")) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto window = findLocked(s, s.capture);
    // Clears a capture held by this thread or by a window that is gone. One held by another
    // thread's window stays, and the call still succeeds.
    if (!window || window->thread == currentThreadId()) s.capture = nullptr;
    return TRUE;
}

extern "C" HWND SetFocus(HWND hWnd)
{
    if (failing("SetFocus")) return nullptr;
    State& s = state();
    HWND previous = nullptr;
    WNDPROC losing = nullptr;
    WNDPROC gaining = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const auto self = selfLocked(s);
        // Null is allowed and takes the focus away from the thread's window.
        if (hWnd) {
            const auto window = findLocked(s, hWnd);
            if (!window) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (window->thread != currentThreadId()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
        }
        previous = self->focus;
        // Setting the same focus again sends no messages.
        if (previous == hWnd) return previous;
        // Stored before the messages go out, so a procedure that handles them already finds the
        // new focus. The procedures are fetched under the lock and called after it is released.
        self->focus = hWnd;
        if (const auto old = findLocked(s, previous)) losing = old->proc;
        if (const auto now = findLocked(s, hWnd)) gaining = now->proc;
    }
    // The losing window hears first. Each message names the other window in wParam, or 0 if there
    // is none.
    if (losing) losing(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (gaining) gaining(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

extern "C" BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni)
{
    if (failing("SystemParametersInfoW")) return FALSE;
    // The pointer speed is the one setting simulated here.
    if (uiAction != SPI_GETMOUSESPEED || !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *static_cast<int*>(pvParam) = s.mouseSpeed;
    return TRUE;
}

extern "C" BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    if (failing("ScreenToClient")) return FALSE;
    std::shared_ptr<Window> window;
    // checkWindow takes and releases the lock by itself, so it has to run before the guard below.
    if (!checkWindow(hWnd, &window) || !lpPoint) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // With a client area at (100, 50), the screen point (130, 70) becomes (30, 20).
    lpPoint->x -= window->x;
    lpPoint->y -= window->y;
    return TRUE;
}

extern "C" BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    if (failing("ClientToScreen")) return FALSE;
    std::shared_ptr<Window> window;
    if (!checkWindow(hWnd, &window) || !lpPoint) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The reverse of ScreenToClient: (30, 20) in that window becomes (130, 70).
    lpPoint->x += window->x;
    lpPoint->y += window->y;
    return TRUE;
}

extern "C" BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    if (failing("GetClientRect")) return FALSE;
    std::shared_ptr<Window> window;
    if (!checkWindow(hWnd, &window) || !lpRect) return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *lpRect = RECT{0, 0, window->width, window->height};
    return TRUE;
}

// --- Control API ------------------------------------------------------------------

extern "C" void bfsim_window_reset(void) { resetWindows(); }

// The calling thread becomes the owner, so it is the one that must pump and destroy the window. No
// creation message is sent. A size below 1 gives 0, which is no valid handle.
extern "C" uintptr_t bfsim_window_create(const char* className, const char* title, int x, int y, int width,
                                         int height)
{
    if (width < 1 || height < 1) return 0;
    auto window = std::make_shared<Window>();
    window->className = bfp::utf8ToWide(className ? className : "");
    window->title = bfp::utf8ToWide(title ? title : "");
    window->x = x;
    window->y = y;
    window->width = width;
    window->height = height;
    window->proc = &hostProc;
    window->thread = currentThreadId();
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Gives the owner a record from the start. Without one, sendAcross would turn away messages
    // from other threads, and the thread's end would not clear its windows.
    selfLocked(s);
    window->handle = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 0x10;
    s.windows[window->handle] = window;
    return reinterpret_cast<uintptr_t>(window->handle);
}

extern "C" int bfsim_window_destroy(uintptr_t window) { return destroyOnOwner(reinterpret_cast<HWND>(window)); }

extern "C" int bfsim_window_move(uintptr_t window, int x, int y)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto w = findLocked(s, window);
    if (!w) return 0;
    // Moves the origin that the coordinate conversions use; the window gets no message.
    w->x = x;
    w->y = y;
    return 1;
}

extern "C" int bfsim_window_pump(void) { return pumpOnce(); }

extern "C" uint32_t bfsim_window_thread_start(void)
{
    std::mutex m;
    std::condition_variable ready;
    std::shared_ptr<ThreadState> published;
    auto ui = std::make_unique<UiThread>();
    ui->thread = std::thread(uiThreadMain, &published, &m, &ready);
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers a thread that published before this wait began. The record is
        // needed because it holds the id to return.
        ready.wait(lock, [&published] { return published != nullptr; });
    }
    ui->state = published;
    const DWORD id = published->id;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.uiThreads[id] = std::move(ui);
    return id;
}

extern "C" int bfsim_window_thread_run(uint32_t threadId, void (*fn)(void*), void* arg)
{
    if (!fn) return 0;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Accepts only threads that bfsim_window_thread_start made and that have not been stopped.
        if (s.uiThreads.find(threadId) == s.uiThreads.end()) return 0;
    }
    // Already on that thread, so the function can run at once without a queue.
    if (threadId == currentThreadId()) {
        fn(arg);
        return 1;
    }
    auto sent = std::make_shared<Sent>();
    sent->task = [fn, arg] { fn(arg); };
    // Waits for the function to finish, so arg has to stay valid only until this returns.
    return sendAcross(threadId, sent)->handled ? 1 : 0;
}

extern "C" int bfsim_window_thread_stop(uint32_t threadId)
{
    // A thread cannot join itself.
    if (threadId == currentThreadId()) return 0;
    // Run on the thread itself, because destroyOnOwner refuses others. This way the windows
    // receive their destroy messages, which they would not if the thread simply ended.
    if (!bfsim_window_thread_run(threadId, [](void*) { destroyThreadWindows(); }, nullptr)) return 0;
    std::unique_ptr<UiThread> ui;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        const auto found = s.uiThreads.find(threadId);
        // The lock was free in between, so another caller may have stopped the thread already.
        if (found == s.uiThreads.end()) return 0;
        ui = std::move(found->second);
        s.uiThreads.erase(found);
        ui->state->stop = true;
        ui->state->wake.notify_all();
    }
    // Without the lock, which the thread needs for leaving its loop and for its clean-up at exit.
    ui->thread.join();
    return 1;
}

namespace {
// Also finds destroyed windows, so a log that includes the final destroy messages can be read
// until the next reset.
std::shared_ptr<Window> findAnyLocked(State& s, uintptr_t window)
{
    const HWND hwnd = reinterpret_cast<HWND>(window);
    auto found = s.windows.find(hwnd);
    if (found != s.windows.end()) return found->second;
    found = s.destroyed.find(hwnd);
    return found != s.destroyed.end() ? found->second : nullptr;
}

// The member pointer chooses between the host and posted logs. Outputs may be null, and they are
// left untouched when 0 is returned.
int readEntry(const std::vector<Entry> Window::*list, uintptr_t window, int index, uint32_t* message,
              uint64_t* wParam, int64_t* lParam)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = findAnyLocked(s, window);
    if (!found) return 0;
    const auto& entries = (*found).*list;
    // The sign is tested first, since a negative index would turn into a huge size_t.
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) return 0;
    if (message) *message = entries[index].message;
    if (wParam) *wParam = entries[index].wParam;
    if (lParam) *lParam = entries[index].lParam;
    return 1;
}

int countEntries(const std::vector<Entry> Window::*list, uintptr_t window)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = findAnyLocked(s, window);
    // An unknown window gives 0, just like an empty log.
    return found ? static_cast<int>(((*found).*list).size()) : 0;
}

// Runs f on a live window while holding the lock, so f may call the Locked functions but nothing
// that locks by itself. Returns 0 without calling f if the window is gone.
template <class F>
int withWindow(uintptr_t window, F f)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto w = findLocked(s, window);
    if (!w) return 0;
    f(s, *w);
    return 1;
}
}  // namespace

extern "C" int bfsim_window_host_message_count(uintptr_t window) { return countEntries(&Window::host, window); }

extern "C" int bfsim_window_host_message(uintptr_t window, int index, uint32_t* message, uint64_t* wParam,
                                         int64_t* lParam)
{
    return readEntry(&Window::host, window, index, message, wParam, lParam);
}

extern "C" int bfsim_window_host_count_of(uintptr_t window, uint32_t message)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = findAnyLocked(s, window);
    if (!found) return 0;
    return static_cast<int>(std::count_if(found->host.begin(), found->host.end(),
                                          [message](const Entry& e) { return e.message == message; }));
}

extern "C" int bfsim_window_posted_count(uintptr_t window) { return countEntries(&Window::posted, window); }

extern "C" int bfsim_window_posted_message(uintptr_t window, int index, uint32_t* message, uint64_t* wParam,
                                           int64_t* lParam)
{
    return readEntry(&Window::posted, window, index, message, wParam, lParam);
}

extern "C" void bfsim_window_clear_messages(uintptr_t window)
{
    // Clears the logs only; messages still waiting in the thread's queue will be handled and can
    // be logged again by hostProc.
    withWindow(window, [](State&, Window& w) {
        w.host.clear();
        w.posted.clear();
    });
}

extern "C" int bfsim_window_key(uintptr_t window, uint32_t vk, uint32_t scanCode, int flags, int repeat)
{
    return withWindow(window, [&](State& s, Window& w) {
        const bool up = (flags & BFSIM_KEY_UP) != 0;
        const bool alt = (flags & BFSIM_KEY_ALT) != 0;
        // A count of zero or less is taken as a single press.
        const uint32_t count = repeat <= 0 ? 1u : static_cast<uint32_t>(repeat) & 0xFFFFu;
        // Builds the lParam of a key message: the count in bits 0 to 15 and the scan code in bits
        // 16 to 23, with the flags above. A first press of A with scan code 0x1E gives 0x001E0001,
        // and its release 0xC01E0001.
        uint32_t lParam = count | ((scanCode & 0xFFu) << 16);
        if (flags & BFSIM_KEY_EXTENDED) lParam |= 1u << 24;
        if (alt) lParam |= 1u << 29;
        // Bit 30 says the key was down before, which holds for a repeat and for a release.
        if (up || (flags & BFSIM_KEY_REPEAT)) lParam |= 1u << 30;
        if (up) lParam |= 1u << 31;
        const UINT message = alt ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
        // lParam is the 32-bit value, as a 64-bit LPARAM carries it (no sign extension).
        postToWindowLocked(s, w, message, vk, static_cast<LPARAM>(lParam), true);
    });
}

extern "C" int bfsim_window_mouse_move(uintptr_t window, int x, int y)
{
    return withWindow(window, [&](State& s, Window& w) {
        // The arguments are client coordinates while the cursor is kept in screen coordinates.
        // Clamping changes the cursor only; the message carries the position as given.
        s.cursor = {w.x + x, w.y + y};
        clampCursorLocked(s);
        postToWindowLocked(s, w, WM_MOUSEMOVE, 0, MAKELPARAM(x, y), true);
    });
}

extern "C" int bfsim_window_mouse_button(uintptr_t window, int button, int down, int x, int y)
{
    if (button != 0 && button != 1) return 0;
    return withWindow(window, [&](State& s, Window& w) {
        const UINT message = button == 0 ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
        // The held-button bit is set on a press and absent on a release.
        const WPARAM keys = down ? (button == 0 ? 0x0001 : 0x0002) : 0;
        postToWindowLocked(s, w, message, keys, MAKELPARAM(x, y), true);
    });
}

extern "C" int bfsim_window_double_click(uintptr_t window, int x, int y)
{
    return withWindow(window, [&](State& s, Window& w) {
        // The sequence of a real double click: the second press arrives as WM_LBUTTONDBLCLK in
        // place of WM_LBUTTONDOWN.
        postToWindowLocked(s, w, WM_LBUTTONDOWN, 0x0001, MAKELPARAM(x, y), true);
        postToWindowLocked(s, w, WM_LBUTTONUP, 0, MAKELPARAM(x, y), true);
        postToWindowLocked(s, w, WM_LBUTTONDBLCLK, 0x0001, MAKELPARAM(x, y), true);
        postToWindowLocked(s, w, WM_LBUTTONUP, 0, MAKELPARAM(x, y), true);
    });
}

extern "C" int bfsim_window_wheel(uintptr_t window, int delta, int screenX, int screenY)
{
    return withWindow(window, [&](State& s, Window& w) {
        // The distance goes into the high word as a signed 16-bit number, so -120 becomes 0xFF88.
        // Unlike the button messages, this one carries screen coordinates.
        postToWindowLocked(s, w, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<SHORT>(delta)), MAKELPARAM(screenX, screenY),
                           true);
    });
}

extern "C" int bfsim_window_pointer(uintptr_t window, uint32_t message, uint32_t pointerId, uint32_t pointerType,
                                    int primary, int screenX, int screenY)
{
    if (message != WM_POINTERDOWN && message != WM_POINTERUPDATE && message != WM_POINTERUP) return 0;
    return withWindow(window, [&](State& s, Window& w) {
        // Stored before the message is queued, so GetPointerType can answer while it is handled.
        s.pointers[pointerId] = pointerType;
        // A lifted pointer is still in range but no longer in contact, and only the first touch is
        // marked new.
        DWORD flags = POINTER_MESSAGE_FLAG_INRANGE;
        if (message != WM_POINTERUP) flags |= POINTER_MESSAGE_FLAG_INCONTACT;
        if (message == WM_POINTERDOWN) flags |= POINTER_MESSAGE_FLAG_NEW;
        if (primary) flags |= POINTER_MESSAGE_FLAG_PRIMARY;
        // The low word holds the id and the high word the flags, so the id should fit into 16
        // bits.
        postToWindowLocked(s, w, message, MAKEWPARAM(pointerId, flags), MAKELPARAM(screenX, screenY), true);
    });
}

extern "C" int bfsim_window_raw_input(uint32_t type, uint32_t mouseFlags, int dx, int dy)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.rawRegistered) return 0;
    const auto target = findLocked(s, s.rawTarget);
    // Fails when the registration names no window or the window has been destroyed since.
    if (!target) return 0;
    RAWINPUT record = {};
    record.header.dwType = type;
    // A keyboard record is shorter than the full structure, and GetRawInputData reports this size
    // to its callers.
    record.header.dwSize = type == RIM_TYPEKEYBOARD ? sizeof(RAWINPUTHEADER) + sizeof(RAWKEYBOARD) : sizeof(RAWINPUT);
    record.header.hDevice = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7001));
    record.header.wParam = RIM_INPUTSINK;
    // For other device types the data part stays zero.
    if (type == RIM_TYPEMOUSE) {
        record.data.mouse.usFlags = static_cast<USHORT>(mouseFlags);
        record.data.mouse.lLastX = dx;
        record.data.mouse.lLastY = dy;
    }
    const uint64_t id = s.nextRawRecord++;
    s.rawRecords[id] = record;
    // The id is passed twice: as lParam it is the handle the procedure reads from, and as the last
    // argument it tells the pump which record to free.
    postToWindowLocked(s, *target, WM_INPUT, RIM_INPUTSINK, static_cast<LPARAM>(id), true, id);
    return 1;
}

extern "C" void bfsim_window_set_injected(int injected)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.injected = injected != 0;
}

extern "C" int bfsim_window_take_focus(uintptr_t window)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto w = findLocked(s, window);
    if (!w) return 0;
    const auto owner = threadLocked(s, w->thread);
    if (owner->focus != w->handle) return 0;
    // The focus is gone at once, but the window hears of it only when its thread pumps. SetFocus
    // calls the procedures directly; this one posts because it may run on another thread.
    owner->focus = nullptr;
    postToWindowLocked(s, *w, WM_KILLFOCUS, 0, 0, false);
    return 1;
}

extern "C" int bfsim_window_has_focus(uintptr_t window)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto w = findLocked(s, window);
    if (!w) return 0;
    // Asks the owner's record, not the caller's, so the answer is the same from each thread.
    return threadLocked(s, w->thread)->focus == w->handle ? 1 : 0;
}

extern "C" uintptr_t bfsim_window_capture(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return reinterpret_cast<uintptr_t>(s.capture);
}

extern "C" int bfsim_window_clip(int* left, int* top, int* right, int* bottom)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A free cursor gives 0 and leaves the outputs unwritten.
    if (!s.clipped) return 0;
    if (left) *left = s.clip.left;
    if (top) *top = s.clip.top;
    if (right) *right = s.clip.right;
    if (bottom) *bottom = s.clip.bottom;
    return 1;
}

extern "C" void bfsim_window_cursor_pos(int* x, int* y)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (x) *x = s.cursor.x;
    if (y) *y = s.cursor.y;
}

extern "C" int bfsim_window_cursor_visible(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.cursorShape != nullptr ? 1 : 0;
}

extern "C" void bfsim_window_set_mouse_speed(int speed)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.mouseSpeed = speed;
}

extern "C" int bfsim_window_raw_registered(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.rawRegistered ? 1 : 0;
}

extern "C" uintptr_t bfsim_window_raw_target(void)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // 0 stands both for no registration and for one without a window; bfsim_window_raw_registered
    // tells them apart.
    return s.rawRegistered ? reinterpret_cast<uintptr_t>(s.rawTarget) : 0;
}

extern "C" int bfsim_window_fail_call(const char* name, uint32_t error)
{
    if (!name) return 0;
    const bool known = std::any_of(std::begin(kCallNames), std::end(kCallNames),
                                   [name](const char* call) { return std::strcmp(call, name) == 0; });
    // Unknown names are refused, so a misspelt one is noticed and does not sit in the table
    // without effect.
    if (!known) return 0;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Error 0 lets the call work again. Another value replaces an earlier one and stays until it
    // is removed or reset.
    if (error == 0) {
        s.failures.erase(name);
    } else {
        s.failures[name] = error;
    }
    return 1;
}
