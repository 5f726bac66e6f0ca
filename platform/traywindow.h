// Top-level windows found by class and posted to: the part of the window area
// that the system's Bluetooth tray window needs (FindWindowW, PostMessageW).
// Windows are made and read back through platform/traywindow_control.h, with
// the same calls and meanings as the window area's control API.
#pragma once

#include "platform/types.h"

#ifndef WM_COMMAND
#define WM_COMMAND 0x0111u
#endif

extern "C" {

// Records the message for the window; FALSE, ERROR_INVALID_WINDOW_HANDLE for a
// handle that names no window.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The first live window (oldest first) whose class name (lpClassName) and title
// (lpWindowName) match; a null argument matches any. Null, ERROR_FILE_NOT_FOUND
// when none matches.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);

}  // extern "C"
