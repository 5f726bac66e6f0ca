// Control API of the windows of platform/traywindow.h: the calls of the window
// area's control API that tests of the Bluetooth tray window use, with the same
// names and meanings. Windows are passed as uintptr_t (the HWND's value); texts
// are UTF-8. Every call returns 0 for a handle that names no window.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// No windows (bfsim_reset_all does this).
void bfsim_window_reset(void);

// A top-level window with the class name and title (either may be null: empty)
// and a client area of width x height at (x, y). Returns the handle, 0 for a
// width or height below 1.
uintptr_t bfsim_window_create(const char* className, const char* title, int x, int y, int width, int height);
// Destroys the window: the handle is dead from then on.
int bfsim_window_destroy(uintptr_t window);

// What was posted to the window (PostMessageW), in order: the count, and the
// message, wParam and lParam of entry `index` (any out-pointer may be null).
int bfsim_window_posted_count(uintptr_t window);
int bfsim_window_posted_message(uintptr_t window, int index, uint32_t* message, uint64_t* wParam, int64_t* lParam);
void bfsim_window_clear_messages(uintptr_t window);

#ifdef __cplusplus
}
#endif
