/*
 * Exercises the simulated Win32 window layer from both sides: control calls play the user and the
 * system, the Win32 calls play a program, and what arrives is read back and compared. The usual
 * path is to make a window on the test's thread, queue input or post a message, and pump, because
 * queued messages change nothing a procedure or key state can see until then. Two logs tell the
 * stages apart: one of what was posted, one of what reached the host procedure. Last-error checks
 * come right after the failing call, on the same thread.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/window_control.h"

namespace {

HWND asHwnd(uintptr_t window) { return reinterpret_cast<HWND>(window); }

// Copies the message numbers from the host log, oldest first, stopping at the first index that has
// no entry. The log outlives the window, so this also works on a destroyed handle; the result is a
// snapshot and does not grow with later messages.
std::vector<uint32_t> hostMessages(uintptr_t window)
{
    std::vector<uint32_t> out;
    uint32_t message = 0;
    for (int i = 0; bfsim_window_host_message(window, i, &message, nullptr, nullptr); ++i) out.push_back(message);
    return out;
}

TEST(Window, TrayWindowIsFoundByClassNameAndKeepsWhatWasPostedToIt)
{
    const uintptr_t other = bfsim_window_create("Other", nullptr, 0, 0, 10, 10);
    const uintptr_t tray = bfsim_window_create("BluetoothNotificationAreaIconWindowClass", "", 0, 0, 1, 1);
    EXPECT_EQ(asHwnd(tray), FindWindowW(L"BluetoothNotificationAreaIconWindowClass", nullptr));
    // With both names null any window matches, so the first one made is returned. This holds
    // because `other` is created before `tray` and no older window is open.
    EXPECT_EQ(asHwnd(other), FindWindowW(nullptr, nullptr));  // oldest first

    ASSERT_TRUE(PostMessageW(asHwnd(tray), WM_USER + 7, 0x1234, -5));
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    // The posted log fills at the moment of posting, so it can be read before the pump, while the
    // host log is still empty.
    ASSERT_EQ(1, bfsim_window_posted_count(tray));
    ASSERT_EQ(1, bfsim_window_posted_message(tray, 0, &message, &wParam, &lParam));
    EXPECT_EQ(WM_USER + 7, message);
    EXPECT_EQ(0x1234u, wParam);
    EXPECT_EQ(-5, lParam);
    EXPECT_EQ(0, bfsim_window_host_message_count(tray));  // not pumped yet
    EXPECT_EQ(1, bfsim_window_pump());
    EXPECT_EQ(std::vector<uint32_t>{WM_USER + 7}, hostMessages(tray));

    ASSERT_EQ(1, bfsim_window_destroy(tray));
    // Clears the last error so that ERROR_FILE_NOT_FOUND below must come from the failed lookup
    // and not from an earlier call.
    SetLastError(0);
    EXPECT_EQ(nullptr, FindWindowW(L"BluetoothNotificationAreaIconWindowClass", nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_FALSE(PostMessageW(asHwnd(tray), WM_USER, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

// Window procedure for the SendMessageW test. WM_USER with wParam n sends itself n - 1 and adds
// one to the answer; at 0 it falls through to DefWindowProcW, which answers 0, so 3 gives 3, 2, 1,
// 0 and returns 3. WM_USER + 1 answers with the id of the thread the procedure runs on. It does
// not pass messages on to the host procedure.
LRESULT CALLBACK countingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    static thread_local int depth = 0;
    if (message == WM_USER && wParam > 0) {
        ++depth;
        // A send to a window of the calling thread runs the procedure directly. If it waited for a
        // pump it would never return, since this thread is busy inside the procedure.
        const LRESULT inner = SendMessageW(hwnd, WM_USER, wParam - 1, lParam);  // re-entrant on the owner
        --depth;
        return inner + 1;
    }
    if (message == WM_USER + 1) return static_cast<LRESULT>(GetCurrentThreadId());
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(Window, SendMessageIsReentrantOnTheOwnerAndRunsThereWhenSentFromAnotherThread)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    SetWindowLongPtrW(asHwnd(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&countingProc));
    EXPECT_EQ(3, SendMessageW(asHwnd(window), WM_USER, 3, 0));

    // Both are written by the sender while this thread polls, hence atomic. The answer is stored
    // before `done`, so once the loop sees `done` the answer is complete.
    std::atomic<LRESULT> answer{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        answer = SendMessageW(asHwnd(window), WM_USER + 1, 0, 0);
        done = true;
    });
    // The sender waits until the owner pumps.
    while (!done) bfsim_window_pump();
    // Joining has to come after the pumping loop: the sender is blocked in SendMessageW until this
    // thread pumps, so an earlier join would wait forever.
    sender.join();
    // The id is that of the window's owner, not of the sender, which shows where the procedure
    // ran.
    EXPECT_EQ(static_cast<LRESULT>(GetCurrentThreadId()), answer.load());
}

TEST(Window, DestroySendsDestroyThenNcDestroyToTheCurrentProcedureAndKillsTheHandle)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    std::atomic<bool> refused{false};
    // Joined at once, so `refused` is final before it is read. The refused attempt must leave the
    // window intact, or the owner's destroy below would not return 1.
    std::thread([&] { refused = bfsim_window_destroy(window) == 0; }).join();
    EXPECT_TRUE(refused);  // only the owner destroys
    ASSERT_EQ(1, bfsim_window_destroy(window));
    // Exactly two entries: the refused attempt from the other thread sent no messages.
    EXPECT_EQ((std::vector<uint32_t>{WM_DESTROY, WM_NCDESTROY}), hostMessages(window));
    EXPECT_FALSE(IsWindow(asHwnd(window)));
    // The calls run while this array is initialized, from top to bottom; the loop below merely
    // reports the stored results by name.
    const struct {
        const char* call;
        bool failed;
    } calls[] = {
        {"GetWindowLongPtrW", GetWindowLongPtrW(asHwnd(window), GWLP_WNDPROC) == 0},
        {"SendMessageW", SendMessageW(asHwnd(window), WM_USER, 0, 0) == 0},
        {"GetClientRect", [&] { RECT r; return !GetClientRect(asHwnd(window), &r); }()},
        {"ClientToScreen", [&] { POINT p{}; return !ClientToScreen(asHwnd(window), &p); }()},
    };
    for (const auto& c : calls) EXPECT_TRUE(c.failed) << c.call;
    // The last call made on the dead handle was ClientToScreen, so the error is read after that
    // one.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

TEST(Window, WindowAttributesAndCoordinates)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 500, 300, 200, 100);
    const HWND hwnd = asHwnd(window);
    // SetWindowLongPtrW returns the previous value, so 0 here is the initial user data and not a
    // failure.
    EXPECT_EQ(0, SetWindowLongPtrW(hwnd, GWLP_USERDATA, 77));
    EXPECT_EQ(77, GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Zero is also a legal stored value, so the last error is what tells an invalid index apart.
    EXPECT_EQ(0, GetWindowLongPtrW(hwnd, 12345));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());
    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    // A client rectangle starts at (0, 0), so right and bottom equal the width and height given at
    // creation, wherever the window stands.
    EXPECT_EQ(200, client.right);
    EXPECT_EQ(100, client.bottom);
    POINT p{10, 20};
    // The window's origin is added: 500 + 10 = 510 and 300 + 20 = 320. ScreenToClient then takes
    // it away again in the same POINT.
    ASSERT_TRUE(ClientToScreen(hwnd, &p));
    EXPECT_EQ(510, p.x);
    EXPECT_EQ(320, p.y);
    ASSERT_TRUE(ScreenToClient(hwnd, &p));
    EXPECT_EQ(10, p.x);
    EXPECT_EQ(20, p.y);
    EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(hwnd, nullptr));
}

TEST(Window, KeyStateFollowsTheKeysEachThreadTakesFromItsQueue)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    bfsim_window_key(window, VK_SHIFT, 0x2A, 0, 1);
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // Bit 0x80 means the key is down. The state belongs to the thread's message handling, so a
    // press that is still in the queue does not show.
    EXPECT_EQ(0, keys[VK_SHIFT] & 0x80);  // still queued
    bfsim_window_pump();
    GetKeyboardState(keys);
    EXPECT_NE(0, keys[VK_SHIFT] & 0x80);
    // The press named just VK_SHIFT; scan code 0x2A is the left key, so the left-hand entry is set
    // as well.
    EXPECT_NE(0, keys[VK_LSHIFT] & 0x80);
    WCHAR out[4] = {};
    // ToUnicode takes Shift from the array passed in, so `keys` must be refreshed with
    // GetKeyboardState before the result can change, as it is after the release.
    EXPECT_EQ(1, ToUnicode('A', 0x1E, keys, out, 4, 0));
    EXPECT_EQ(L'A', out[0]);

    BYTE other[256] = {1};
    std::thread([&] { GetKeyboardState(other); }).join();
    EXPECT_EQ(0, other[VK_SHIFT] & 0x80);  // another thread's state is its own

    bfsim_window_key(window, VK_SHIFT, 0x2A, BFSIM_KEY_UP, 1);
    bfsim_window_pump();
    GetKeyboardState(keys);
    EXPECT_EQ(0, keys[VK_SHIFT] & 0x80);
    EXPECT_EQ(1, ToUnicode('A', 0x1E, keys, out, 4, 0));
    EXPECT_EQ(L'a', out[0]);
}

TEST(Window, ADeadKeyComposesTheNextCharacterUnlessALookAheadOnlyReadsIt)
{
    const BYTE keys[256] = {};
    WCHAR out[4] = {};
    // One accent key followed by 'E', both translated with the same flags. A result of -1 reports
    // a dead key and 1 a single character.
    struct Row {
        UINT flags;
        int deadResult;
        int nextResult;
        WCHAR next;
    } rows[] = {
        {0, -1, 1, 0xE9},   // the dead key is remembered and used up by 'e'
        {0x4, -1, 1, L'e'},  // flag 0x4 neither remembers nor uses it
    };
    // The pending accent is kept between calls, so order matters: the first row uses its accent
    // up, and the second starts with none and must leave none.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        EXPECT_EQ(row.deadResult, ToUnicode(VK_OEM_7, 0x28, keys, out, 4, row.flags));
        EXPECT_EQ(row.nextResult, ToUnicode('E', 0x12, keys, out, 4, row.flags));
        EXPECT_EQ(row.next, out[0]);
    }
    // A pending dead key is read by a look-ahead and left for the next translation.
    ToUnicode(VK_OEM_7, 0x28, keys, out, 4, 0);
    // The look-ahead composes the pending accent into 0xE9 but keeps it, so the same key
    // translated with flags 0 gives 0xE9 once more and then uses it up.
    EXPECT_EQ(1, ToUnicode('E', 0x12, keys, out, 4, 0x4));
    EXPECT_EQ(0xE9, static_cast<int>(out[0]));
    EXPECT_EQ(1, ToUnicode('E', 0x12, keys, out, 4, 0));
    EXPECT_EQ(0xE9, static_cast<int>(out[0]));
    // Bit 15 of the scan code marks a key release, which yields no character.
    EXPECT_EQ(0, ToUnicode('E', 0x12 | 0x8000, keys, out, 4, 0));  // a release
}

TEST(Window, PumpTranslatesKeyPressesIntoCharactersForTheHost)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    bfsim_window_key(window, VK_OEM_7, 0x28, 0, 1);
    bfsim_window_key(window, VK_OEM_7, 0x28, BFSIM_KEY_UP, 1);
    bfsim_window_key(window, 'E', 0x12, 0, 1);
    bfsim_window_pump();
    // WM_DEADCHAR comes before WM_KEYUP although the release was queued before the pump began: a
    // translated character goes directly behind its key press. The release itself adds no
    // character.
    EXPECT_EQ((std::vector<uint32_t>{WM_KEYDOWN, WM_DEADCHAR, WM_KEYUP, WM_KEYDOWN, WM_CHAR}), hostMessages(window));
    uint64_t ch = 0;
    // Entry 4 is the WM_CHAR, whose wParam is the character: the accent and 'e' arrive joined as
    // one.
    bfsim_window_host_message(window, 4, nullptr, &ch, nullptr);
    EXPECT_EQ(0xE9u, ch);
}

TEST(Window, MapVirtualKeyBothWays)
{
    // Scan code 0x36 is the right Shift: the plain mapping gives the neutral VK_SHIFT, the EX
    // mapping VK_RSHIFT. Right Ctrl maps to 0x1D without its 0xE0 prefix, yet the prefix is needed
    // on the way back to get VK_RCONTROL. A code with no key gives 0.
    const struct {
        UINT code;
        UINT type;
        UINT expected;
    } rows[] = {
        {'A', MAPVK_VK_TO_VSC, 0x1E},      {VK_SHIFT, MAPVK_VK_TO_VSC, 0x2A}, {VK_RCONTROL, MAPVK_VK_TO_VSC, 0x1D},
        {0x1E, MAPVK_VSC_TO_VK, 'A'},      {0x36, MAPVK_VSC_TO_VK, VK_SHIFT}, {0x36, MAPVK_VSC_TO_VK_EX, VK_RSHIFT},
        {0xE01D, MAPVK_VSC_TO_VK_EX, VK_RCONTROL}, {'A', MAPVK_VK_TO_CHAR, 'A'},  {0x7F, MAPVK_VSC_TO_VK, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.expected, MapVirtualKeyW(row.code, row.type)) << row.code << " " << row.type;
        EXPECT_EQ(row.expected, MapVirtualKeyA(row.code, row.type)) << row.code << " " << row.type;
    }
}

TEST(Window, RawInputGoesToTheLatestRegistrationAndItsRecordCanBeReadWhileHandled)
{
    const uintptr_t a = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    const uintptr_t b = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    EXPECT_EQ(0, bfsim_window_raw_input(RIM_TYPEMOUSE, 0, 1, 1));  // nothing registered

    RAWINPUTDEVICE device{HID_USAGE_PAGE_GENERIC, HID_USAGE_GENERIC_MOUSE, RIDEV_INPUTSINK, asHwnd(a)};
    // Each row breaks one rule: the record size must match exactly, a sink needs a target, a
    // removal must not have one, and a target must be a live window. Usage page 1 with usage 2 is
    // the generic mouse, the same pair as in `device`.
    const struct {
        const char* what;
        RAWINPUTDEVICE device;
        UINT size;
        DWORD error;
    } refused[] = {
        {"wrong record size", device, sizeof device + 1, ERROR_INVALID_PARAMETER},
        {"sink without target", {1, 2, RIDEV_INPUTSINK, nullptr}, sizeof device, ERROR_INVALID_PARAMETER},
        {"remove with target", {1, 2, RIDEV_REMOVE, asHwnd(a)}, sizeof device, ERROR_INVALID_PARAMETER},
        {"dead target", {1, 2, RIDEV_INPUTSINK, reinterpret_cast<HWND>(0x99)}, sizeof device,
         ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(RegisterRawInputDevices(&r.device, 1, r.size)) << r.what;
        EXPECT_EQ(r.error, GetLastError()) << r.what;
    }
    ASSERT_TRUE(RegisterRawInputDevices(&device, 1, sizeof device));
    // A second registration for the same usage replaces the first, so the motion goes to `b` and
    // nothing is posted to `a`.
    device.hwndTarget = asHwnd(b);
    ASSERT_TRUE(RegisterRawInputDevices(&device, 1, sizeof device));
    EXPECT_EQ(b, bfsim_window_raw_target());
    ASSERT_EQ(1, bfsim_window_raw_input(RIM_TYPEMOUSE, 0, 5, -7));
    EXPECT_EQ(0, bfsim_window_posted_count(a));
    int64_t lParam = 0;
    // The lParam of WM_INPUT is the handle of the raw record. Taking it from the posted log lets
    // the record be read before the message is handled.
    ASSERT_EQ(1, bfsim_window_posted_message(b, 0, nullptr, nullptr, &lParam));
    const HRAWINPUT handle = reinterpret_cast<HRAWINPUT>(lParam);

    RAWINPUT record{};
    UINT size = 0;
    // A null buffer asks for the size: the call returns 0 and writes the bytes needed to `size`.
    EXPECT_EQ(0u, GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)));
    EXPECT_EQ(sizeof(RAWINPUT), size);
    // `size` is the buffer's capacity on input, so it is set anew before the following reads; one
    // byte short is refused.
    size = sizeof(RAWINPUT) - 1;
    EXPECT_EQ(static_cast<UINT>(-1), GetRawInputData(handle, RID_INPUT, &record, &size, sizeof(RAWINPUTHEADER)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    size = sizeof record;
    // The buffer is now big enough, so the header size of 16, which does not match RAWINPUTHEADER,
    // is the sole reason to fail.
    EXPECT_EQ(static_cast<UINT>(-1), GetRawInputData(handle, RID_INPUT, &record, &size, 16));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    ASSERT_EQ(sizeof(RAWINPUT), GetRawInputData(handle, RID_INPUT, &record, &size, sizeof(RAWINPUTHEADER)));
    EXPECT_EQ(RIM_TYPEMOUSE, record.header.dwType);
    EXPECT_EQ(5, record.data.mouse.lLastX);
    EXPECT_EQ(-7, record.data.mouse.lLastY);

    bfsim_window_pump();  // handled: the record is gone
    // Same arguments as the successful read above; the handle is what has become invalid, so a
    // handler must copy the record before it returns.
    EXPECT_EQ(static_cast<UINT>(-1), GetRawInputData(handle, RID_INPUT, &record, &size, sizeof(RAWINPUTHEADER)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

    RAWINPUTDEVICE removal{1, 2, RIDEV_REMOVE, nullptr};
    ASSERT_TRUE(RegisterRawInputDevices(&removal, 1, sizeof removal));
    EXPECT_EQ(0, bfsim_window_raw_registered());
}

TEST(Window, CursorClipPositionAndVisibility)
{
    const RECT clip{100, 100, 200, 150};
    ASSERT_TRUE(ClipCursor(&clip));
    // Right and bottom lie outside the clip rectangle: x 0 is raised to 100 and y 400 is lowered
    // to 150 - 1 = 149.
    SetCursorPos(0, 400);
    int x = 0, y = 0;
    bfsim_window_cursor_pos(&x, &y);
    EXPECT_EQ(100, x);
    EXPECT_EQ(149, y);
    int l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(1, bfsim_window_clip(&l, &t, &r, &b));
    EXPECT_EQ(200, r);
    ASSERT_TRUE(ClipCursor(nullptr));
    // All corners may be null when just the answer whether a clip is set is wanted.
    EXPECT_EQ(0, bfsim_window_clip(nullptr, nullptr, nullptr, nullptr));
    SetCursorPos(0, 400);
    bfsim_window_cursor_pos(&x, &y);
    EXPECT_EQ(400, y);

    EXPECT_EQ(1, bfsim_window_cursor_visible());
    // A null cursor hides the pointer and the previous one is returned; it has to be kept, as
    // setting it again is what makes the pointer visible.
    const HCURSOR arrow = SetCursor(nullptr);
    EXPECT_EQ(0, bfsim_window_cursor_visible());
    SetCursor(arrow);
    EXPECT_EQ(1, bfsim_window_cursor_visible());
}

TEST(Window, CaptureAndFocusActOnlyOnTheCallingThreadsWindows)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    // Starts as a non-null value so that the null checked below must have been returned by
    // SetCapture.
    HWND fromOther = reinterpret_cast<HWND>(1);
    DWORD error = 0;
    std::thread([&] {
        fromOther = SetCapture(asHwnd(window));
        // The last error is kept per thread, so it has to be fetched inside the thread that made
        // the call.
        error = GetLastError();
    }).join();
    EXPECT_EQ(nullptr, fromOther);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);

    // SetCapture returns the previous holder, so null is also what success gives when nothing was
    // captured. The capture query that follows tells the two cases apart.
    EXPECT_EQ(nullptr, SetCapture(asHwnd(window)));
    EXPECT_EQ(window, bfsim_window_capture());
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(0u, bfsim_window_capture());

    EXPECT_EQ(nullptr, SetFocus(asHwnd(window)));
    EXPECT_EQ(1, bfsim_window_has_focus(window));
    // SetFocus delivers WM_SETFOCUS at once, without a pump, whereas the WM_KILLFOCUS from taking
    // the focus away is queued and needs one.
    EXPECT_EQ(std::vector<uint32_t>{WM_SETFOCUS}, hostMessages(window));
    EXPECT_EQ(1, bfsim_window_take_focus(window));
    bfsim_window_pump();
    EXPECT_EQ((std::vector<uint32_t>{WM_SETFOCUS, WM_KILLFOCUS}), hostMessages(window));
    EXPECT_EQ(0, bfsim_window_has_focus(window));
}

TEST(Window, InputCarriesItsMarksAndPositions)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    // The mark is attached when input is queued, not when it is handled: the move keeps it
    // although the setting is back to 0 long before the pump.
    bfsim_window_set_injected(1);
    bfsim_window_mouse_move(window, 3, 4);
    bfsim_window_set_injected(0);
    bfsim_window_wheel(window, -120, -5, 7);
    bfsim_window_pointer(window, WM_POINTERDOWN, 9, PT_PEN, 1, 30, 40);
    std::vector<LPARAM> extra;
    // The procedure is a static function without captures, so it finds the vector through the
    // window's user data. This must be set before the pump, and the vector must live as long as
    // messages can arrive.
    SetWindowLongPtrW(asHwnd(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&extra));
    struct Capture {
        static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
        {
            reinterpret_cast<std::vector<LPARAM>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))->push_back(GetMessageExtraInfo());
            return 0;
        }
    };
    // Replacing the procedure after the input was queued still works, since the pump hands
    // messages to the procedure in place at that time.
    SetWindowLongPtrW(asHwnd(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Capture::proc));
    bfsim_window_pump();
    ASSERT_EQ(3u, extra.size());
    EXPECT_NE(0, extra[0]);
    EXPECT_EQ(0, extra[1]);

    uint64_t wParam = 0;
    int64_t lParam = 0;
    // Entry 1 is the wheel message. Delta and coordinates are 16-bit halves of wider values, -120
    // being stored as 0xFF88, so the macros must extend the sign to give negative numbers back.
    bfsim_window_posted_message(window, 1, nullptr, &wParam, &lParam);
    EXPECT_EQ(-120, GET_WHEEL_DELTA_WPARAM(wParam));
    EXPECT_EQ(-5, GET_X_LPARAM(lParam));
    bfsim_window_posted_message(window, 2, nullptr, &wParam, &lParam);
    EXPECT_EQ(9u, GET_POINTERID_WPARAM(wParam));
    EXPECT_TRUE(IS_POINTER_PRIMARY_WPARAM(wParam));
    POINTER_INPUT_TYPE type = 0;
    ASSERT_TRUE(GetPointerType(9, &type));
    EXPECT_EQ(static_cast<POINTER_INPUT_TYPE>(PT_PEN), type);
    // No pointer message used id 10, so its kind is unknown and the call fails.
    EXPECT_FALSE(GetPointerType(10, &type));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(Window, AChosenCallFailsWithTheChosenErrorUntilCleared)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    EXPECT_EQ(0, bfsim_window_fail_call("NoSuchCall", 5));
    // The failure lasts over any number of calls until it is cleared with error 0; the window and
    // arguments are valid, so the chosen error is the one cause.
    ASSERT_EQ(1, bfsim_window_fail_call("GetClientRect", ERROR_ACCESS_DENIED));
    RECT rect{};
    EXPECT_FALSE(GetClientRect(asHwnd(window), &rect));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    ASSERT_EQ(1, bfsim_window_fail_call("GetClientRect", 0));
    EXPECT_TRUE(GetClientRect(asHwnd(window), &rect));
    int speed = 0;
    bfsim_window_set_mouse_speed(15);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &speed, 0));
    EXPECT_EQ(15, speed);
}

TEST(Window, UiThreadRunsFunctionsAndPumpsItsWindowsUntilStopped)
{
    const uint32_t thread = bfsim_window_thread_start();
    ASSERT_NE(0u, thread);
    // Carries results out of the UI thread. The run call returns after the function has finished,
    // so these fields can be read here without a lock.
    struct Made {
        uintptr_t window = 0;
        DWORD thread = 0;
    } made;
    ASSERT_EQ(1, bfsim_window_thread_run(
                     thread,
                     [](void* arg) {
                         auto* m = static_cast<Made*>(arg);
                         m->window = bfsim_window_create("UI", nullptr, 0, 0, 10, 10);
                         m->thread = GetCurrentThreadId();
                     },
                     &made));
    EXPECT_EQ(thread, made.thread);
    EXPECT_EQ(thread, GetWindowThreadProcessId(asHwnd(made.window), nullptr));
    // Its queue is pumped without help: a sent message comes back answered.
    EXPECT_EQ(1, SendMessageW(asHwnd(made.window), WM_SETCURSOR, 0, HTCLIENT));
    // Stopping also destroys the windows the thread owns, and its id then names no thread, so a
    // later run is refused with 0.
    ASSERT_EQ(1, bfsim_window_thread_stop(thread));
    EXPECT_FALSE(IsWindow(asHwnd(made.window)));
    EXPECT_EQ(0, bfsim_window_thread_run(thread, [](void*) {}, nullptr));
}

TEST(Window, ResetDropsEveryWindowAndRegistration)
{
    const uintptr_t window = bfsim_window_create("C", nullptr, 0, 0, 10, 10);
    RAWINPUTDEVICE device{1, 2, RIDEV_INPUTSINK, asHwnd(window)};
    RegisterRawInputDevices(&device, 1, sizeof device);
    const RECT clip{0, 0, 5, 5};
    ClipCursor(&clip);
    // Left running, so the reset below happens while a UI thread still exists.
    bfsim_window_thread_start();
    bfsim_window_reset();
    EXPECT_FALSE(IsWindow(asHwnd(window)));
    EXPECT_EQ(0, bfsim_window_raw_registered());
    EXPECT_EQ(0, bfsim_window_clip(nullptr, nullptr, nullptr, nullptr));
    // With null names any window would match, so null here means that none is left at all.
    EXPECT_EQ(nullptr, FindWindowW(nullptr, nullptr));
}

}  // namespace
