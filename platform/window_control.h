// Control API of the simulated windows: makes host windows, plays the user's
// keyboard, mouse, touch and pen and the system's raw input, pumps a thread's
// messages as a host's message loop does, and reads back what reached the host's
// procedure and what the module did to the cursor, capture and focus.
// Windows are passed as uintptr_t (the HWND's value); texts are UTF-8.
//
// Each window made here starts with the host procedure: it records every message
// that reaches it (bfsim_window_host_message) and answers as DefWindowProcW does.
// Input calls queue their messages for the window's thread as the system does;
// nothing reaches a procedure before that thread pumps. Every call returns 0 for
// a handle that names no window.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// No windows, queues, registrations, pointers, key states, cursor clip, capture
// or failures; mouse speed 10; cursor visible at (0, 0) (bfsim_reset_all does this).
// Windows still open are dropped without messages.
void bfsim_window_reset(void);

// A top-level window owned by the calling thread, with the class name and title
// (either may be null: empty), its client area of width x height at screen
// position (x, y). Returns the handle, 0 for a width or height below 1.
uintptr_t bfsim_window_create(const char* className, const char* title, int x, int y, int width, int height);
// Destroys the window as DestroyWindow does: WM_DESTROY, then WM_NCDESTROY to its
// current procedure, then the handle is dead. Only on the owner thread (0 otherwise).
int bfsim_window_destroy(uintptr_t window);
// Moves the client area to another screen position.
int bfsim_window_move(uintptr_t window, int x, int y);

// The host's message loop on the calling thread: handles the messages sent to it,
// then takes each queued message, translates key presses into WM_CHAR or
// WM_DEADCHAR (queued after it) and hands it to its window's procedure, until the
// queue is empty. Returns the number of queued messages handled.
int bfsim_window_pump(void);

// A host UI thread that pumps its queue until stopped. Returns its thread id.
uint32_t bfsim_window_thread_start(void);
// Runs fn(arg) on that thread (between its messages) and returns when it has run;
// 0 when the id names no such thread.
int bfsim_window_thread_run(uint32_t threadId, void (*fn)(void*), void* arg);
// Destroys the thread's windows (as bfsim_window_destroy) and ends it; 1 on success.
int bfsim_window_thread_stop(uint32_t threadId);

// What reached the host procedure of the window, in order (also after the window
// was destroyed, until reset): the count, and the
// message, wParam and lParam of entry `index` (0 when there is none).
int bfsim_window_host_message_count(uintptr_t window);
int bfsim_window_host_message(uintptr_t window, int index, uint32_t* message, uint64_t* wParam, int64_t* lParam);
// The number of host entries of one message.
int bfsim_window_host_count_of(uintptr_t window, uint32_t message);
// What was posted to the window (PostMessageW and the input calls), in order,
// whether or not its thread has pumped since.
int bfsim_window_posted_count(uintptr_t window);
int bfsim_window_posted_message(uintptr_t window, int index, uint32_t* message, uint64_t* wParam, int64_t* lParam);
void bfsim_window_clear_messages(uintptr_t window);

// Keys. A press or release of the virtual key with the 8-bit hardware scan code,
// as WM_KEYDOWN / WM_KEYUP (WM_SYSKEYDOWN / WM_SYSKEYUP with BFSIM_KEY_ALT); lParam
// carries repeat (1 when 0 is given), the scan code in bits 16 to 23, the extended
// flag in bit 24, Alt in bit 29, the previous state in bit 30 and the transition
// in bit 31. An input method's key is the virtual key VK_PROCESSKEY (0xE5) with
// the scan code of the physical key.
#define BFSIM_KEY_UP 0x1
#define BFSIM_KEY_EXTENDED 0x2
#define BFSIM_KEY_ALT 0x4
#define BFSIM_KEY_REPEAT 0x8
int bfsim_window_key(uintptr_t window, uint32_t vk, uint32_t scanCode, int flags, int repeat);

// The mouse, in client coordinates: a move (WM_MOUSEMOVE) that also puts the
// cursor there; a press or release of button 0 (left) or 1 (right); a double
// click of the left button (press, release, WM_LBUTTONDBLCLK, release).
int bfsim_window_mouse_move(uintptr_t window, int x, int y);
int bfsim_window_mouse_button(uintptr_t window, int button, int down, int x, int y);
int bfsim_window_double_click(uintptr_t window, int x, int y);
// The wheel (WM_MOUSEWHEEL): a delta of 120 per notch, any other for fine steps;
// the position in screen coordinates.
int bfsim_window_wheel(uintptr_t window, int delta, int screenX, int screenY);
// Touches and pens: a pointer message (WM_POINTERDOWN, WM_POINTERUPDATE or
// WM_POINTERUP) of a pointer of the kind (PT_TOUCH 2, PT_PEN 3, PT_MOUSE 4...),
// at a screen position; GetPointerType knows the id from then on.
int bfsim_window_pointer(uintptr_t window, uint32_t message, uint32_t pointerId, uint32_t pointerType, int primary,
                         int screenX, int screenY);
// Raw input: a record of the type (RIM_TYPEMOUSE 0, RIM_TYPEKEYBOARD 1) with the
// mouse flags and motion, as WM_INPUT to the target of the latest registration.
// Returns 0 when no mouse registration has a live target.
int bfsim_window_raw_input(uint32_t type, uint32_t mouseFlags, int dx, int dy);
// Input from now on is marked as injected (non-zero) or as the user's (0):
// GetMessageExtraInfo gives its mark while it is handled.
void bfsim_window_set_injected(int injected);

// Focus: the window's thread loses the focus (WM_KILLFOCUS is queued to the
// window when it had it). 1 when it had it.
int bfsim_window_take_focus(uintptr_t window);
// 1 when the window has its thread's focus.
int bfsim_window_has_focus(uintptr_t window);
// The window that holds the mouse capture, 0 for none.
uintptr_t bfsim_window_capture(void);

// The cursor: the clip rectangle (1 and its corners when one is set), the
// position, and 1 when it is shown.
int bfsim_window_clip(int* left, int* top, int* right, int* bottom);
void bfsim_window_cursor_pos(int* x, int* y);
int bfsim_window_cursor_visible(void);

// The system's mouse speed, 1 to 20 (SystemParametersInfoW).
void bfsim_window_set_mouse_speed(int speed);
// 1 when the mouse is registered for raw input (RegisterRawInputDevices), and
// the target of that registration (0 for none).
int bfsim_window_raw_registered(void);
uintptr_t bfsim_window_raw_target(void);

// Makes the named Win32 call of platform/window.h ("ClipCursor", "GetRawInputData",
// "RegisterRawInputDevices"...) fail with the error from now on; error 0 makes it
// work again. Returns 0 for a name that is not one of them.
int bfsim_window_fail_call(const char* name, uint32_t error);

#ifdef __cplusplus
}
#endif
