/*
 * Keeps an in-memory list of windows, each with the messages posted to it, so that code using
 * FindWindowW and PostMessageW can be driven and observed. The control calls create windows and
 * read their messages back; the Win32 calls look up the same list. One mutex guards everything,
 * and each entry point holds it for its whole access to the list.
 */
#include "platform/traywindow.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/traywindow_control.h"

namespace {

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct Window {
    uintptr_t handle;
    std::wstring className;
    std::wstring title;
    std::vector<Posted> posted;
};

struct Windows {
    std::mutex lock;
    std::vector<Window> windows;  // oldest first
    // Grows by 0x10 per window and is not rewound by a reset, so a handle kept from before does
    // not come to name a later window.
    uintptr_t nextHandle = 0x10010;
};

Windows& windows()
{
    // Never deleted, so calls made during program exit still find a live mutex and list.
    static Windows* w = new Windows;
    return *w;
}

// The caller must hold the lock. The pointer leads into the vector, so it is valid only until a
// window is added or removed.
Window* find(Windows& w, uintptr_t handle)
{
    for (auto& window : w.windows)
        if (window.handle == handle) return &window;
    return nullptr;
}

void resetWindows()
{
    Windows& w = windows();
    std::lock_guard<std::mutex> guard(w.lock);
    w.windows.clear();
}

[[maybe_unused]] const bool g_resetRegistered = (bfsim::registerReset(&resetWindows), true);

}  // namespace

extern "C" {

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Windows& w = windows();
    std::lock_guard<std::mutex> guard(w.lock);
    Window* window = find(w, reinterpret_cast<uintptr_t>(hWnd));
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    window->posted.push_back({Msg, wParam, lParam});
    return TRUE;
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    Windows& w = windows();
    std::lock_guard<std::mutex> guard(w.lock);
    for (const auto& window : w.windows) {
        // The comparison is exact, including case. A null argument skips its test, so two nulls
        // return the oldest window.
        if (lpClassName && window.className != lpClassName) continue;
        if (lpWindowName && window.title != lpWindowName) continue;
        return reinterpret_cast<HWND>(window.handle);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

void bfsim_window_reset(void) { resetWindows(); }

uintptr_t bfsim_window_create(const char* className, const char* title, int x, int y, int width, int height)
{
    // Refused before the lock is taken, and no handle value is used up.
    if (width < 1 || height < 1) return 0;
    Windows& w = windows();
    std::lock_guard<std::mutex> guard(w.lock);
    Window window;
    window.handle = w.nextHandle;
    w.nextHandle += 0x10;
    window.className = className ? bfp::utf8ToWide(className) : std::wstring();
    window.title = title ? bfp::utf8ToWide(title) : std::wstring();
    // Appending keeps the list oldest first, the order FindWindowW relies on. The list holds a
    // copy, so the local handle can still be returned.
    w.windows.push_back(window);
    return window.handle;
}

int bfsim_window_destroy(uintptr_t window)
{
    Windows& w = windows();
    std::lock_guard<std::mutex> guard(w.lock);
    auto it = std::find_if(w.windows.begin(), w.windows.end(), [&](const Window& x) { return x.handle == window; });
    if (it == w.windows.end()) return 0;
    // Erasing keeps the order of the rest and drops this window's recorded messages with it.
    w.windows.erase(it);
    return 1;
}

int bfsim_window_posted_count(uintptr_t window)
{
    Windows& w = windows();
    std::lock_guard<std::mutex> guard(w.lock);
    const Window* found = find(w, window);
    // Zero can mean either an unknown window or one without messages.
    return found ? static_cast<int>(found->posted.size()) : 0;
}

int bfsim_window_posted_message(uintptr_t window, int index, uint32_t* message, uint64_t* wParam, int64_t* lParam)
{
    Windows& w = windows();
    std::lock_guard<std::mutex> guard(w.lock);
    const Window* found = find(w, window);
    // The negative test comes before the cast, which would turn -1 into a huge index.
    if (!found || index < 0 || static_cast<size_t>(index) >= found->posted.size()) return 0;
    const Posted& p = found->posted[static_cast<size_t>(index)];
    if (message) *message = p.message;
    if (wParam) *wParam = p.wParam;
    if (lParam) *lParam = static_cast<int64_t>(p.lParam);
    return 1;
}

void bfsim_window_clear_messages(uintptr_t window)
{
    Windows& w = windows();
    std::lock_guard<std::mutex> guard(w.lock);
    // An unknown handle is ignored; a known window stays alive and its indexes start again from 0.
    if (Window* found = find(w, window)) found->posted.clear();
}

}  // extern "C"
