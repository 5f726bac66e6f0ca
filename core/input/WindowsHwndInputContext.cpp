/*
 * Subclasses a window and turns its messages into signals for keys, mouse, wheel, pointers and
 * focus, handing selected messages on to the procedure it replaced. Each subclass occupies one of
 * 64 slots with a procedure of its own, which finds the record and, while a context is attached,
 * calls winProc. A signal handler may detach the context, so code after a signal works from locals
 * or asks attached first. Tear-down runs on the window's thread where possible and leaves a
 * pass-through record when another subclass sits on top. Raw mouse input is registered per process
 * and counted across contexts.
 */
#include "core/input/WindowsHwndInputContext.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <cinttypes>
#include <utility>

#include "core/common/Logging.h"
#include "platform/windows.h"

namespace brackenfold {

namespace {
constexpr const char* kTag = "BFREMOTE";

// An address as the log shows it: 16 upper-case hexadecimal digits after "0x".
template <class T>
uintptr_t address(T* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

// Wheel units per step: a notch (120) gives 3 steps, a touchpad's fine deltas
// add up until a step is whole. At most 3 steps per message.
constexpr int32_t kWheelUnitsPerStep = 40;
// A larger turn is cut, not spread over later messages: a delta of 240 makes 6 steps, of which 3
// are reported.
constexpr int32_t kMaxWheelSteps = 3;
// Margin of the cursor lock, pixels per side, and never more than leaves one pixel.
constexpr int32_t kLockInset = 20;

// Asks the window's thread to tear a context down (wParam: kTearDownMagic, lParam: the context).
constexpr UINT kTearDownMessage = WM_APP + 0x3BF0;
constexpr WPARAM kTearDownMagic = 0x5EA1D0E5;

// Alt and F4 are reported and also handed to the previous procedure, so that Alt+F4 and the window
// menu can still work there.
bool isPassedOnKey(uint32_t vk) { return vk == VK_LMENU || vk == VK_RMENU || vk == VK_MENU || vk == VK_F4; }

// Held across both the system call and the change of the count, so one context's removal cannot
// interleave with another's registration.
std::mutex sRawInputMutex;
int32_t sRawInputRegistrations = 0;
}  // namespace

// One subclass of a window: the procedure that was replaced and the context that
// handles the messages, null once the context is gone (then the record passes
// everything on). Each record has a procedure of its own (a slot below), so two
// subclasses of one window never mistake each other's state.
struct WindowsHwndInputContext::Subclass {
    HWND hwnd = nullptr;
    // Must be set before `own` is installed, because messages are forwarded to it from then on.
    WNDPROC previous = nullptr;
    WNDPROC own = nullptr;
    size_t slot = 0;
    // Atomic because dispatch reads it outside the slots' lock while a tear-down on another thread
    // may clear it.
    std::atomic<WindowsHwndInputContext*> context{nullptr};
};

struct SubclassAccess {
    static LRESULT dispatch(size_t slot, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static std::shared_ptr<WindowsHwndInputContext::Subclass> allocate(HWND hwnd);
    static void release(const std::shared_ptr<WindowsHwndInputContext::Subclass>& record);
};

namespace {

// Upper limit of records alive at once in the process. When all the slots are taken, allocate
// returns null and the new context stays inert.
constexpr size_t kSlotCount = 64;

// The lock covers only the array. It is never held while a window procedure runs, since procedures
// re-enter and would lock it again.
struct Slots {
    std::mutex lock;
    std::array<std::shared_ptr<WindowsHwndInputContext::Subclass>, kSlotCount> records;
};
Slots& slots()
{
    static Slots* s = new Slots;  // procedures may run while statics are destroyed
    return *s;
}

// Windows passes no user pointer to a window procedure, so the slot number is built into the
// function: each N gives a distinct address.
template <size_t N>
LRESULT CALLBACK slotProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SubclassAccess::dispatch(N, hwnd, message, wParam, lParam);
}

template <size_t... N>
constexpr std::array<WNDPROC, sizeof...(N)> makeSlotProcs(std::index_sequence<N...>)
{
    // Expands to slotProc<0> up to slotProc<63>, so entry i of the table serves records[i].
    return {{&slotProc<N>...}};
}
const std::array<WNDPROC, kSlotCount> kSlotProcs = makeSlotProcs(std::make_index_sequence<kSlotCount>());

}  // namespace

LRESULT SubclassAccess::dispatch(size_t slot, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<WindowsHwndInputContext::Subclass> record;
    {
        Slots& s = slots();
        std::lock_guard<std::mutex> guard(s.lock);
        // The copied pointer keeps the record alive for this message even if the slot is emptied
        // meanwhile.
        record = s.records[slot];
    }
    // With the slot empty, the replaced procedure is no longer known, so the system default
    // answers.
    if (!record) return DefWindowProcW(hwnd, message, wParam, lParam);
    WindowsHwndInputContext* const context = record->context.load();
    if (!context) {
        const LRESULT result = CallWindowProcW(record->previous, hwnd, message, wParam, lParam);
        // WM_NCDESTROY is the last message a window gets, so the slot can be freed once the
        // previous procedure has seen it.
        if (message == WM_NCDESTROY) release(record);
        return result;
    }
    return context->winProc(record, hwnd, message, wParam, lParam);
}

std::shared_ptr<WindowsHwndInputContext::Subclass> SubclassAccess::allocate(HWND hwnd)
{
    Slots& s = slots();
    std::lock_guard<std::mutex> guard(s.lock);
    size_t free = kSlotCount;
    // One pass both clears stale records and picks the lowest free slot. A record cleared at index
    // 2 can be chosen in the same step if 0 and 1 are taken; the loop then goes on to clear the
    // rest.
    for (size_t i = 0; i < kSlotCount; ++i) {
        auto& record = s.records[i];
        // A pass-through record whose window is gone can no longer be called.
        if (record && !record->context.load() && !IsWindow(record->hwnd)) record.reset();
        if (!record && free == kSlotCount) free = i;
    }
    if (free == kSlotCount) return nullptr;
    auto record = std::make_shared<WindowsHwndInputContext::Subclass>();
    record->hwnd = hwnd;
    record->slot = free;
    record->own = kSlotProcs[free];
    // The record enters the table without a context or a previous procedure; initWinProc fills in
    // both before the window can call it.
    s.records[free] = record;
    return record;
}

void SubclassAccess::release(const std::shared_ptr<WindowsHwndInputContext::Subclass>& record)
{
    Slots& s = slots();
    std::lock_guard<std::mutex> guard(s.lock);
    // The slot may by now belong to a newer record, which must stay.
    if (s.records[record->slot] == record) s.records[record->slot].reset();
}

WindowsHwndInputContext::WindowsHwndInputContext(bool registerRawInput, const boost::shared_ptr<void>& window,
                                                 bool translateImeKeys)
    : mHwnd(static_cast<HWND>(window.get())), mTranslateImeKeys(translateImeKeys)
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::WindowsHwndInputContext");
    // On a bad handle the object exists but is inert: mSubclass stays empty and no message reaches
    // it.
    if (!IsWindow(mHwnd)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() mHwnd=0x%016" PRIXPTR " is not a window",
                         "brackenfold::WindowsHwndInputContext::WindowsHwndInputContext", address(mHwnd));
        return;
    }
    initWinProc();
    // Without a subclass WM_INPUT could not be handled, so raw input is not registered and the
    // destructor has no count to give back.
    if (!std::atomic_load(&mSubclass)) return;
    if (registerRawInput) {
        std::lock_guard<std::mutex> guard(sRawInputMutex);
        registerInput();
        ++sRawInputRegistrations;  // also after a failed registration: the destructor balances it
        mRawInputEnabled = true;
    }
}

WindowsHwndInputContext::~WindowsHwndInputContext()
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::~WindowsHwndInputContext");
    if (mRawInputEnabled) {
        std::lock_guard<std::mutex> guard(sRawInputMutex);
        // Only the last holder removes the registration: with two contexts alive, the first
        // destructor merely lowers the count to 1.
        if (sRawInputRegistrations == 1) unregisterInput();
        --sRawInputRegistrations;
    }
    // The tear-down belongs to the window's thread; when that thread cannot run it
    // (the window is gone), it runs here.
    if (std::atomic_load(&mSubclass) && IsWindow(mHwnd) &&
        GetWindowThreadProcessId(mHwnd, nullptr) != GetCurrentThreadId()) {
        // SendMessageW returns only after the window's thread has processed the message, so this
        // object outlives the tear-down there. The lParam names this context, so another context
        // on the same window forwards the message instead of acting on it.
        SendMessageW(mHwnd, kTearDownMessage, kTearDownMagic, reinterpret_cast<LPARAM>(this));
    }
    // Covers the cases where no message did the work: the destructor runs on the window's own
    // thread, the window is gone, or the request did not arrive.
    if (!mTornDown.load()) tearDown();
    // Disconnecting comes after the tear-down because that still raises onInputSurfaceDestroyed.
    onWindowMessage.disconnect_all_slots();
    onKeyDown.disconnect_all_slots();
    onKeyUp.disconnect_all_slots();
    onMouseClickDown.disconnect_all_slots();
    onMouseClickUp.disconnect_all_slots();
    onAbsoluteMouseMove.disconnect_all_slots();
    onRelativeMouseWheel.disconnect_all_slots();
    onRelativeMouseMove.disconnect_all_slots();
    onPointerDown.disconnect_all_slots();
    onPointerUp.disconnect_all_slots();
    onPointerUpdate.disconnect_all_slots();
    onInputSurfaceLostFocus.disconnect_all_slots();
    onInputSurfaceDestroyed.disconnect_all_slots();
}

void WindowsHwndInputContext::tearDown()
{
    mTornDown.store(true);
    onWndDestroy();
    // Whatever happened in the slots, no message reaches this object any more.
    if (const auto record = std::atomic_exchange(&mSubclass, std::shared_ptr<Subclass>())) {
        record->context.store(nullptr);
    }
}

void WindowsHwndInputContext::initWinProc()
{
    const LONG_PTR exStyle = GetWindowLongPtrW(mHwnd, GWL_EXSTYLE);
    // A right-to-left layout mirrors client coordinates, with x growing from the right edge.
    // Clearing the style makes x count from the left.
    if (exStyle & WS_EX_LAYOUTRTL) SetWindowLongPtrW(mHwnd, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_LAYOUTRTL));
    const auto record = SubclassAccess::allocate(mHwnd);
    if (!record) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() no window procedure left for mHwnd=0x%016" PRIXPTR,
                         "brackenfold::WindowsHwndInputContext::initWinProc", address(mHwnd));
        return;
    }
    record->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(mHwnd, GWLP_WNDPROC));
    // The context and the previous procedure are in place before the procedure is swapped:
    // messages may arrive the moment SetWindowLongPtrW takes effect.
    record->context.store(this);
    std::atomic_store(&mSubclass, record);
    SetWindowLongPtrW(mHwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->own));
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() Changed wndproc mHwnd=0x%016" PRIXPTR ", prev=0x%016" PRIXPTR ", current=0x%016" PRIXPTR,
                     "brackenfold::WindowsHwndInputContext::initWinProc", address(mHwnd),
                     address(record->previous), address(record->own));
}

bool WindowsHwndInputContext::registerInput()
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::registerInput");
    RAWINPUTDEVICE device = {};
    device.usUsagePage = HID_USAGE_PAGE_GENERIC;
    device.usUsage = HID_USAGE_GENERIC_MOUSE;
    // Input arrives even while the window is not in the foreground. This flag requires a target
    // window.
    device.dwFlags = RIDEV_INPUTSINK;
    device.hwndTarget = mHwnd;
    if (!RegisterRawInputDevices(&device, 1, sizeof device)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() RegisterRawInputDevices() failed. Error: %d",
                         "brackenfold::WindowsHwndInputContext::registerInput", static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

void WindowsHwndInputContext::unregisterInput()
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::unregisterInput");
    RAWINPUTDEVICE device = {};
    device.usUsagePage = HID_USAGE_PAGE_GENERIC;
    device.usUsage = HID_USAGE_GENERIC_MOUSE;
    device.dwFlags = RIDEV_REMOVE;
    // Removal requires a null target; with a window set, the call would fail.
    device.hwndTarget = nullptr;
    RegisterRawInputDevices(&device, 1, sizeof device);
}

bool WindowsHwndInputContext::attached(const std::shared_ptr<Subclass>& self) const
{
    // Compares the pointer value without reading a member of this object, so the answer depends
    // only on the record, which the caller keeps alive.
    return self->context.load() == this;
}

void WindowsHwndInputContext::onWndDestroy()
{
    // Held locally because a slot of the signal below may tear the context down and empty
    // mSubclass.
    const std::shared_ptr<Subclass> record = std::atomic_load(&mSubclass);
    bfremote_log_fmt(LOG_LEVEL_DEBUG, kTag, "%s() mHwnd=0x%016" PRIXPTR ", mWindowProc=0x%016" PRIXPTR,
                     "brackenfold::WindowsHwndInputContext::onWndDestroy", address(mHwnd),
                     record ? address(record->previous) : 0);
    // Raised before detaching, and also for an inert context, which has no record.
    onInputSurfaceDestroyed();
    // Already torn down (or inert): nothing is left to take out.
    if (!record || !attached(record)) return;
    // Detached before the procedure is swapped back, so a message arriving in between takes the
    // pass-through path.
    record->context.store(nullptr);
    std::atomic_store(&mSubclass, std::shared_ptr<Subclass>());
    if (IsWindow(mHwnd) &&
        GetWindowLongPtrW(mHwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(record->own)) {
        // Restoring is possible only while our procedure is the outermost. If P1 replaced P0 and a
        // later P2 replaced P1, putting P0 back would cut P2 out of the chain.
        SetWindowLongPtrW(mHwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->previous));
        SubclassAccess::release(record);
    }
    // Otherwise a later subclass holds our procedure: it stays as a pass-through.
}

uint32_t WindowsHwndInputContext::getScanCode(LPARAM lParam)
{
    const uint32_t flags = HIWORD(lParam);
    if (flags & 0x80) {
        bfremote_log_private_fmt(LOG_LEVEL_ERROR, kTag, "%s() flags = 0x%08x and the scan code highest bit != 0!!!",
                                 "brackenfold::WindowsHwndInputContext::getScanCode", flags);
    }
    // The high word of lParam holds the scan code in its low byte and the extended flag in 0x100.
    // Right Ctrl has 0x11D: 0x1D plus 0x80 gives 0x9D, while left Ctrl stays 0x1D. A zero code
    // stays zero even with the flag, so "no scan code" remains recognizable.
    uint32_t scanCode = flags & 0x7F;
    if (scanCode != 0 && (flags & 0x100)) scanCode += 0x80;  // E0-prefixed key
    return scanCode;
}

LRESULT WindowsHwndInputContext::winProc(const std::shared_ptr<Subclass>& self, HWND hwnd, UINT message,
                                         WPARAM wParam, LPARAM lParam)
{
    // Kept in a local: the record outlives a tear-down that runs inside a slot.
    const WNDPROC previous = self->previous;
    // All three values must match, since other code may use the same WM_APP number. A request for
    // another context continues as an ordinary message and reaches that context through the chain.
    if (message == kTearDownMessage && wParam == kTearDownMagic &&
        lParam == reinterpret_cast<LPARAM>(this)) {
        tearDown();
        return 0;
    }
    // Observers see the raw message before any handling. Their slots may detach this context,
    // hence the check that follows.
    onWindowMessage(hwnd, message, wParam, lParam);
    if (!attached(self)) return CallWindowProcW(previous, hwnd, message, wParam, lParam);

    // The macros sign-extend, so positions left of or above the client area, as seen during mouse
    // capture, come out negative.
    const int32_t x = GET_X_LPARAM(lParam);
    const int32_t y = GET_Y_LPARAM(lParam);
    switch (message) {
    case WM_DESTROY:
        onWndDestroy();
        // The host's own destroy handling runs too.
        return CallWindowProcW(previous, hwnd, message, wParam, lParam);
    case WM_SETFOCUS:
        CallWindowProcW(previous, hwnd, message, wParam, lParam);
        return 0;
    case WM_KILLFOCUS:
        onInputSurfaceLostFocus();
        CallWindowProcW(previous, hwnd, message, wParam, lParam);
        return 0;
    case WM_SETCURSOR:
        // Only the client area hides the cursor, so borders and caption keep theirs. Returning 1
        // stops further cursor handling; otherwise the system default would set a cursor again.
        if (LOWORD(lParam) == HTCLIENT && mCursorHidden.load()) {
            SetCursor(nullptr);
            return 1;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_INPUT: {
        RAWINPUT record = {};
        UINT size = sizeof record;
        const UINT got = GetRawInputData(reinterpret_cast<HRAWINPUT>(lParam), RID_INPUT, &record, &size,
                                         sizeof(RAWINPUTHEADER));
        // The error value is tested first because as an unsigned number it is the largest possible
        // and would pass the size test. Absolute devices are left out, as their values are
        // positions and not movements.
        if (got != static_cast<UINT>(-1) && got >= sizeof(RAWINPUTHEADER) && record.header.dwType == RIM_TYPEMOUSE &&
            !(record.data.mouse.usFlags & MOUSE_MOVE_ABSOLUTE)) {
            onRelativeMouseMove(record.data.mouse.lLastX, record.data.mouse.lLastY);
        }
        // The default procedure must see WM_INPUT so that the system can clean up. The low byte of
        // wParam is the input code.
        DefWindowProcW(hwnd, WM_INPUT, wParam & 0xFF, lParam);
        return 0;
    }
    case WM_KEYDOWN:
        onWndKeyDown(self, hwnd, wParam, lParam);
        return 0;
    case WM_KEYUP:
        onWndKeyUp(self, hwnd, wParam, lParam);
        return 0;
    case WM_SYSKEYDOWN: {
        const uint32_t vk = static_cast<uint32_t>(wParam);
        // System keys go straight to onKeyDown, without the pause cache or the onPreKeyDown signal
        // that ordinary keys pass through.
        onKeyDown(vk, getScanCode(lParam), static_cast<SHORT>(LOWORD(lParam)));
        if (isPassedOnKey(vk)) CallWindowProcW(previous, hwnd, message, wParam, lParam);
        return 0;
    }
    case WM_SYSKEYUP: {
        const uint32_t vk = static_cast<uint32_t>(wParam);
        onKeyUp(vk, getScanCode(lParam));
        if (isPassedOnKey(vk)) CallWindowProcW(previous, hwnd, message, wParam, lParam);
        return 0;
    }
    case WM_MOUSEMOVE:
        // Windows gives mouse messages made from touch or pen a nonzero extra info, and those are
        // not reported as moves. It also sends moves when the position has not changed, which the
        // comparison filters out.
        if (GetMessageExtraInfo() == 0 && (x != mLastMousePosition.x || y != mLastMousePosition.y)) {
            mLastMousePosition = {x, y};
            onAbsoluteMouseMove(x, y);
        }
        CallWindowProcW(previous, hwnd, message, wParam, lParam);
        return 0;
    case WM_LBUTTONDOWN: {
        // Read before SetFocus, which sends focus messages and thereby runs handlers.
        const bool injected = GetMessageExtraInfo() != 0;
        mDoubleClickPending = false;
        bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() SetFocus on hwnd",
                         "brackenfold::WindowsHwndInputContext::onWndLButtonDown");
        SetFocus(hwnd);
        // SetFocus re-enters winProc with the focus messages, and a slot called there may have
        // detached this context.
        if (!injected && attached(self)) onMouseClickDown(LEFT_BUTTON, x, y);
        return 0;
    }
    case WM_LBUTTONUP:
        // A double click arrives as down, up, double click, up. The first pair is reported; the
        // flag set by the double click swallows the last up, so no release is reported without its
        // press.
        if (mDoubleClickPending) {
            mDoubleClickPending = false;
        } else if (GetMessageExtraInfo() == 0) {
            onMouseClickUp(LEFT_BUTTON, x, y);
        }
        return 0;
    case WM_LBUTTONDBLCLK:
        mDoubleClickPending = true;
        return 0;
    case WM_RBUTTONDOWN:
        bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() SetFocus on hwnd",
                         "brackenfold::WindowsHwndInputContext::onWndRButtonDown");
        SetFocus(hwnd);
        if (attached(self)) onMouseClickDown(RIGHT_BUTTON, x, y);
        return 0;
    case WM_RBUTTONUP:
        onMouseClickUp(RIGHT_BUTTON, x, y);
        return 0;
    case WM_MOUSEWHEEL: {
        const int32_t delta = GET_WHEEL_DELTA_WPARAM(wParam);
        // A change of direction drops the partial step, so the first movement the other way is not
        // eaten by the old remainder.
        if ((delta > 0 && mWheelRemainder < 0) || (delta < 0 && mWheelRemainder > 0)) mWheelRemainder = 0;
        mWheelRemainder += delta;
        // Two deltas of 30: the first gives 0 steps and leaves 30, the second makes 60, which is 1
        // step with 20 left. Division truncates toward zero, so negative deltas mirror this.
        const int32_t steps = mWheelRemainder / kWheelUnitsPerStep;
        // All the whole steps are subtracted, not just the reported ones, so steps above the limit
        // are discarded and do not reappear with the next message.
        mWheelRemainder -= steps * kWheelUnitsPerStep;
        const int32_t limited = std::max(-kMaxWheelSteps, std::min(steps, kMaxWheelSteps));
        // Here x and y are screen coordinates; button and move messages carry client coordinates.
        if (limited != 0) onRelativeMouseWheel(limited, x, y);
        return 0;
    }
    case WM_MOUSEHWHEEL: {
        ScopeTrace trace("brackenfold::WindowsHwndInputContext::onWndMouseHWheel");
        return 0;
    }
    case WM_POINTERUPDATE:
    case WM_POINTERDOWN:
    case WM_POINTERUP:
        onWndPointer(self, hwnd, message, wParam, lParam);
        return 0;
    default:
        return CallWindowProcW(previous, hwnd, message, wParam, lParam);
    }
}

void WindowsHwndInputContext::onWndPointer(const std::shared_ptr<Subclass>& self, HWND hwnd, UINT message,
                                           WPARAM wParam, LPARAM lParam)
{
    const char* const where = message == WM_POINTERDOWN ? "brackenfold::WindowsHwndInputContext::onWndPointerDown"
                              : message == WM_POINTERUP ? "brackenfold::WindowsHwndInputContext::onWndPointerUp"
                                                        : "brackenfold::WindowsHwndInputContext::onWndPointerUpdate";
    const uint32_t id = GET_POINTERID_WPARAM(wParam);
    POINTER_INPUT_TYPE kind = 0;
    // Without a type the message is dropped: no signal is raised and the previous procedure does
    // not see it.
    if (!GetPointerType(id, &kind)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s: Unable to get pointer type. Error: %d", where,
                         static_cast<int>(GetLastError()));
        return;
    }
    const ePointerType type = kind == PT_TOUCH ? POINTER_TOUCH : kind == PT_PEN ? POINTER_PEN : POINTER_OTHER;
    const bool primary = IS_POINTER_PRIMARY_WPARAM(wParam);
    // Pointer messages carry screen coordinates, and the slots receive them unconverted.
    const int32_t x = GET_X_LPARAM(lParam);
    const int32_t y = GET_Y_LPARAM(lParam);
    const WNDPROC previous = self->previous;
    switch (message) {
    case WM_POINTERDOWN:
        onPointerDown(type, id, x, y, primary);
        // Only the down message is handed on; updates and ups end here.
        CallWindowProcW(previous, hwnd, message, wParam, lParam);
        break;
    case WM_POINTERUP: onPointerUp(type, id, x, y, primary); break;
    default: onPointerUpdate(type, id, x, y, primary); break;
    }
}

void WindowsHwndInputContext::onWndKeyDown(const std::shared_ptr<Subclass>& self, HWND hwnd, WPARAM wParam,
                                           LPARAM lParam)
{
    static const char* const kWhere = "brackenfold::WindowsHwndInputContext::onWndKeyDown";
    const WNDPROC previous = self->previous;
    uint32_t vk = static_cast<uint32_t>(wParam);
    const int32_t repeat = static_cast<SHORT>(LOWORD(lParam));
    const uint32_t flags = HIWORD(lParam);
    // During a pause keys are stored instead of reported. Messages sent by resumeKeyInjection pass
    // because mReplayingKeys is set, although the pause count is still above zero.
    if (mKeyPauseCount > 0 && !mReplayingKeys) {
        bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() caching current keydown message.", kWhere);
        // Rebuilds the 32 bits of lParam: flags 0x1E and repeat 1 give 0x001E0001. The mask
        // matters because repeat is signed, and a negative value would otherwise overwrite the
        // flags.
        mCachedKeyMessages.push_back({wParam, static_cast<int64_t>((flags << 16) | (static_cast<uint32_t>(repeat) & 0xFFFF)),
                                      WM_KEYDOWN, hwnd, mKeyPauseTag});
        return;
    }
    const uint32_t scanCode = getScanCode(lParam);
    if (!onPreKeyDown.empty()) {
        // An input method replaces the key code with VK_PROCESSKEY, so the key is recovered from
        // the scan code before slots are asked.
        const uint32_t asked = vk == VK_PROCESSKEY ? MapVirtualKeyA(scanCode, MAPVK_VSC_TO_VK) : vk;
        const boost::optional<bool> taken = onPreKeyDown(asked, scanCode, repeat);
        // Only a definite true consumes the key; false or an empty result lets it continue.
        if (taken && *taken) {
            bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() handled outside, not passing to onKeyDown.", kWhere);
            if (isPassedOnKey(vk)) CallWindowProcW(previous, hwnd, WM_KEYDOWN, vk, lParam);
            return;
        }
        // The steps below use members and signals of this object, which a slot may just have
        // detached.
        if (!attached(self)) return;
    }
    // The Windows keys are dropped only here, so onPreKeyDown slots have had their chance to act
    // on them.
    if (vk == VK_LWIN || vk == VK_RWIN) {
        bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Ignoring Win/IME key", kWhere);
        return;
    }
    if (vk == VK_PROCESSKEY) {
        if (!mTranslateImeKeys) {
            bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() Ignoring Win/IME key", kWhere);
            return;
        }
        vk = MapVirtualKeyA(scanCode, MAPVK_VSC_TO_VK);
    }
    onKeyDown(vk, scanCode, repeat);
    // By now vk may be the translated key, and it is this value that the previous procedure
    // receives.
    if (isPassedOnKey(vk)) CallWindowProcW(previous, hwnd, WM_KEYDOWN, vk, lParam);
}

void WindowsHwndInputContext::onWndKeyUp(const std::shared_ptr<Subclass>& self, HWND hwnd, WPARAM wParam,
                                         LPARAM lParam)
{
    static const char* const kWhere = "brackenfold::WindowsHwndInputContext::onWndKeyUp";
    const WNDPROC previous = self->previous;
    uint32_t vk = static_cast<uint32_t>(wParam);
    if (mKeyPauseCount > 0 && !mReplayingKeys) {
        // A release during a pause is stored even if its press was reported earlier, so that key
        // counts as held until the resume. Downs and ups share one queue, which preserves their
        // order.
        mCachedKeyMessages.push_back({wParam, static_cast<int64_t>(lParam), WM_KEYUP, hwnd, mKeyPauseTag});
        return;
    }
    const uint32_t scanCode = getScanCode(lParam);
    if (!onPreKeyUp.empty()) {
        const uint32_t asked = vk == VK_PROCESSKEY ? MapVirtualKeyA(scanCode, MAPVK_VSC_TO_VK) : vk;
        const boost::optional<bool> taken = onPreKeyUp(asked, scanCode);
        if (taken && *taken) {
            bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s() handled outside, not passing to onKeyUp.", kWhere);
            if (isPassedOnKey(vk)) CallWindowProcW(previous, hwnd, WM_KEYUP, vk, lParam);
            return;
        }
        // As for key down, the rest needs an attached context.
        if (!attached(self)) return;
    }
    if (vk == VK_LWIN || vk == VK_RWIN) {
        bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s: Ignoring Win/IME key", kWhere);
        return;
    }
    if (vk == VK_PROCESSKEY) {
        if (!mTranslateImeKeys) {
            bfremote_log_fmt(LOG_LEVEL_TRACE, kTag, "%s: Ignoring Win/IME key", kWhere);
            return;
        }
        vk = MapVirtualKeyA(scanCode, MAPVK_VSC_TO_VK);
    }
    onKeyUp(vk, scanCode);
    if (isPassedOnKey(vk)) CallWindowProcW(previous, hwnd, WM_KEYUP, vk, lParam);
}

char16_t WindowsHwndInputContext::convertVKCodeToUnicode(uint32_t vk)
{
    BYTE state[256] = {};
    GetKeyboardState(state);
    WCHAR buffer[4] = {};
    // Flag 0x4: the keyboard state is read but not changed, so a dead key the
    // user typed still composes the user's next character.
    const int result = ToUnicode(vk, MapVirtualKeyW(vk, MAPVK_VK_TO_VSC), state, buffer, 4, 0x4);
    // A negative result means a dead key, 0 no translation and 2 or more several characters; only
    // a single character can be returned, and 0 stands for none.
    if (result != 1) return 0;
    bfremote_log_private_fmt(LOG_LEVEL_DEBUG, kTag, "%s() ToUnicode(%d) ret=%d",
                             "brackenfold::WindowsHwndInputContext::convertVKCodeToUnicode", static_cast<int>(vk),
                             result);
    // A character outside the 16-bit range would take two UTF-16 units.
    return static_cast<uint32_t>(buffer[0]) <= 0xFFFF ? static_cast<char16_t>(buffer[0]) : 0;
}

uint32_t WindowsHwndInputContext::mapVK(uint32_t key)
{
    // Keys 0 and 1 share a virtual key, and only mapScan tells them apart. An unknown key gives 0
    // in both functions.
    switch (key) {
    case 0:
    case 1: return VK_SPACE;
    case 2: return VK_LWIN;
    default: return 0;
    }
}

uint32_t WindowsHwndInputContext::mapScan(uint32_t key)
{
    switch (key) {
    case 0: return 0x39;  // space
    case 1: return 0x1D;  // left Ctrl
    // The codes follow getScanCode's convention, where extended keys have 0x80 added: 0x5B + 0x80
    // = 0xDB.
    case 2: return 0xDB;  // left Windows key: 0x5B with the extended bit
    default: return 0;
    }
}

void WindowsHwndInputContext::lockSystemMouse()
{
    static const char* const kWhere = "brackenfold::WindowsHwndInputContext::lockSystemMouse";
    ScopeTrace trace(kWhere);
    RECT client = {};
    POINT topLeft = {0, 0};
    // If either call fails, the cursor stays visible and unclipped.
    if (!GetClientRect(mHwnd, &client) || !ClientToScreen(mHwnd, &topLeft)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to get the client area. Error: %d", kWhere,
                         static_cast<int>(GetLastError()));
        return;
    }
    // A width of 1920 gives min(20, 959) = 20. A width of 11 gives min(20, 5) = 5, so the clip
    // runs from 5 to 6: one pixel, as the right edge is exclusive.
    const LONG insetX = std::min<LONG>(kLockInset, (client.right - client.left - 1) / 2);
    const LONG insetY = std::min<LONG>(kLockInset, (client.bottom - client.top - 1) / 2);
    POINT bottomRight = {client.right - insetX, client.bottom - insetY};
    ClientToScreen(mHwnd, &bottomRight);
    const RECT clip = {topLeft.x + insetX, topLeft.y + insetY, bottomRight.x, bottomRight.y};
    if (!ClipCursor(&clip)) {
        bfremote_log_fmt(LOG_LEVEL_ERROR, kTag, "%s() Unable to clip the cursor. Error: %d", kWhere,
                         static_cast<int>(GetLastError()));
    }
    // Read by the WM_SETCURSOR handling, so it must be set before that message is posted. A failed
    // clip does not prevent the hiding.
    mCursorHidden.store(true);
    // The cursor disappears at once, not at the next move.
    PostMessageW(mHwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(mHwnd), HTCLIENT | (WM_MOUSEMOVE << 16));
}

void WindowsHwndInputContext::unlockSystemMouse(int32_t x, int32_t y)
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::unlockSystemMouse");
    mCursorHidden.store(false);
    // The clip is lifted before the move, because a clipped cursor cannot be placed outside its
    // rectangle.
    ClipCursor(nullptr);
    // Screen coordinates; a negative value in either leaves the cursor where it is.
    if (x >= 0 && y >= 0) SetCursorPos(x, y);
}

int32_t WindowsHwndInputContext::getSystemMouseSpeed()
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::getSystemMouseSpeed");
    int speed = 0;
    if (!SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &speed, 0)) return DEFAULT_MOUSE_SPEED;
    return speed;
}

bool WindowsHwndInputContext::screenToInputSurface(Point& point)
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::screenToInputSurface");
    POINT converted = {point.x, point.y};
    // On failure the caller's point stays unchanged, as the result is written only after the
    // conversion.
    if (!ScreenToClient(mHwnd, &converted)) return false;
    point = {converted.x, converted.y};
    return true;
}

bool WindowsHwndInputContext::inputSurfaceToScreen(Point& point)
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::inputSurfaceToScreen");
    POINT converted = {point.x, point.y};
    if (!ClientToScreen(mHwnd, &converted)) return false;
    point = {converted.x, converted.y};
    return true;
}

bool WindowsHwndInputContext::getInputSurfaceRectWithinScreen(Rect& rect)
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::getInputSurfaceRectWithinScreen");
    RECT client = {};
    if (!GetClientRect(mHwnd, &client)) return false;
    // Client coordinates, so left and top are 0 and right and bottom are the size.
    // inputSurfaceToScreen converts corners to screen positions.
    rect = {client.left, client.top, client.right, client.bottom};
    return true;
}

void WindowsHwndInputContext::setCaptureMouseExclusively()
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::setCaptureMouseExclusively");
    // Capture can be given only to a window of the calling thread.
    SetCapture(mHwnd);
}

void WindowsHwndInputContext::releaseCaptureMouseExclusively()
{
    ScopeTrace trace("brackenfold::WindowsHwndInputContext::releaseCaptureMouseExclusively");
    ReleaseCapture();
}

uint32_t WindowsHwndInputContext::pauseKeyInjection()
{
    ++mKeyPauseCount;
    // Each pause gets a new tag, and keys stored from then on carry the newest one. After
    // 0x7FFFFFFF the tags restart at 0.
    mKeyPauseTag = mKeyPauseTag == 0x7FFFFFFFu ? 0 : mKeyPauseTag + 1;
    return mKeyPauseTag;
}

void WindowsHwndInputContext::resumeKeyInjection(uint32_t tag)
{
    // The tag's messages leave the cache before any is sent, so a slot that
    // pauses or resumes meanwhile sees a consistent cache.
    std::deque<CachedKeyMessage> replay;
    // Pauses may overlap: with tags 1 and 2 both open, resuming 1 replays the keys stored under 1
    // and leaves those of 2 in their order.
    for (auto it = mCachedKeyMessages.begin(); it != mCachedKeyMessages.end();) {
        if (it->tag == tag) {
            replay.push_back(*it);
            it = mCachedKeyMessages.erase(it);
        } else {
            ++it;
        }
    }
    // A slot may resume another tag during the replay. Restoring the saved value instead of false
    // keeps the outer replay from storing its remaining keys again.
    const bool wasReplaying = mReplayingKeys;
    mReplayingKeys = true;
    for (const auto& cached : replay) {
        // Sent, not posted, so each key is fully handled before the next one and before the flag
        // is restored.
        SendMessageW(cached.window, cached.message, static_cast<WPARAM>(cached.wParam),
                     static_cast<LPARAM>(cached.lParam));
    }
    mReplayingKeys = wasReplaying;
    // A resume ends one pause even if its tag had no stored keys; the test keeps a surplus resume
    // from taking the count below zero.
    if (mKeyPauseCount > 0) --mKeyPauseCount;
}

}  // namespace brackenfold
