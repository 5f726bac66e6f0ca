/*
 * Turns every injectMouseInput overload into a single SendInput call through sendMouseRecord. The
 * overloads differ in the flag they pass, and the button ones pass zero displacement. Nothing is
 * returned to the caller: a refused record shows up in the log and is dropped.
 */
#include "core/input/WindowsPointerInjector.h"

#include "core/common/Logging.h"
#include "core/input/LogTag.h"
#include "platform/windows.h"

namespace brackenfold {
namespace {

// One mouse record: time 0 lets Windows stamp it, extra information 0 makes it
// look like a real mouse's to the window input context.
void sendMouseRecord(LONG dx, LONG dy, DWORD flags)
{
    INPUT record{};
    record.type = INPUT_MOUSE;
    record.mi.dx = dx;
    record.mi.dy = dy;
    record.mi.mouseData = 0;
    record.mi.dwFlags = flags;
    record.mi.time = 0;
    record.mi.dwExtraInfo = 0;
    // SendInput returns how many records it inserted, so with one record 0 is the failure case.
    if (SendInput(1, &record, sizeof(INPUT)) == 0)
        bfremote_log_fmt(LOG_LEVEL_ERROR, kInputTag, "%s() Unable to inject mouse input event. Error: %d",
                         "brackenfold::WindowsPointerInjector::injectMouseInput", static_cast<int>(GetLastError()));
}

}  // namespace

WindowsPointerInjector::WindowsPointerInjector()
{
    ScopeTrace trace("brackenfold::WindowsPointerInjector::WindowsPointerInjector");
}

// Without MOUSEEVENTF_ABSOLUTE Windows reads dx and dy as a relative move; int16_t widens to LONG
// unchanged, so -32768 arrives as -32768.
void WindowsPointerInjector::injectMouseInput(int16_t dx, int16_t dy) { sendMouseRecord(dx, dy, MOUSEEVENTF_MOVE); }
void WindowsPointerInjector::injectMouseInput(LeftButtonDown) { sendMouseRecord(0, 0, MOUSEEVENTF_LEFTDOWN); }
void WindowsPointerInjector::injectMouseInput(LeftButtonUp) { sendMouseRecord(0, 0, MOUSEEVENTF_LEFTUP); }
void WindowsPointerInjector::injectMouseInput(RightButtonDown) { sendMouseRecord(0, 0, MOUSEEVENTF_RIGHTDOWN); }
void WindowsPointerInjector::injectMouseInput(RightButtonUp) { sendMouseRecord(0, 0, MOUSEEVENTF_RIGHTUP); }

}  // namespace brackenfold
