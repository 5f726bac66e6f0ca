// The input context over a host window: replaces the window's procedure by its
// own, registers the mouse for raw input on the window, and turns the window's
// messages into the signals of IInputContext (never onLogicalDimensionsChanged,
// onRotationChanged or onTextComposed). It adds a pre-key veto, a pause of key
// delivery whose held keys are replayed on resume, and a signal that carries
// every window message before it is handled.
//
// Threads: messages are handled, and every signal is emitted, on the thread that
// owns the window. Build the context there. Pause, resume, the conversions and
// the capture are for that thread too; lockSystemMouse and unlockSystemMouse may
// be called from any thread. The destructor may run on any thread: its tear-down
// (the last onInputSurfaceDestroyed and the procedure's restore) is sent to the
// window's thread, which must be pumping, or runs at once when the window is gone.
// A context must not be destroyed from a slot of its own signals (a signal cannot
// be destroyed while it emits).
//
// Several contexts may subclass one window: each passes on to the procedure it
// replaced. A context whose procedure is no longer the window's (a later subclass
// replaced it) leaves its procedure in the chain as a pass-through when it goes.
// The window's GWLP_USERDATA is the host's and is never touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "core/input/IInputContext.h"
#include "platform/types.h"

namespace brackenfold {

class WindowsHwndInputContext : public IInputContext {
public:
    // window holds the window handle without owning it (a null deleter). A handle
    // that names no window gives an inert context (one error line, no signals).
    WindowsHwndInputContext(bool registerRawInput, const boost::shared_ptr<void>& window,
                            bool translateImeKeys = false);
    ~WindowsHwndInputContext() override;

    // With the window thread's key state; dead keys are read, never used up.
    char16_t convertVKCodeToUnicode(uint32_t vk) override;
    // Keys 0 and 1: space (scan codes 0x39 and 0x1D); key 2: the left Windows key.
    uint32_t mapVK(uint32_t key) override;
    uint32_t mapScan(uint32_t key) override;
    // Clips the cursor to the client area less a margin of up to 20 pixels per
    // side (smaller on an area under 41 pixels, so the rectangle never turns
    // inside out) and hides it over the client area.
    void lockSystemMouse() override;
    void unlockSystemMouse(int32_t x = -1, int32_t y = -1) override;
    int32_t getSystemMouseSpeed() override;
    bool screenToInputSurface(Point& point) override;
    bool inputSurfaceToScreen(Point& point) override;
    // The client rectangle: left and top 0.
    bool getInputSurfaceRectWithinScreen(Rect& rect) override;
    void setCaptureMouseExclusively() override;
    void releaseCaptureMouseExclusively() override;

    // Starts (or nests) a pause: key messages are held under the returned tag
    // (1, 2, 3 ... from construction; after 0x7FFFFFFF comes 0).
    virtual uint32_t pauseKeyInjection();
    // Replays, in order, the held key messages of the tag as fresh messages and
    // ends one level of pause (never below none).
    virtual void resumeKeyInjection(uint32_t tag);

    // Asked before a key press or release is signalled through WM_KEYDOWN or
    // WM_KEYUP; true means an outside handler took the key.
    boost::signals2::signal<bool(uint32_t vk, uint32_t scanCode, int32_t repeatCount)> onPreKeyDown;
    boost::signals2::signal<bool(uint32_t vk, uint32_t scanCode)> onPreKeyUp;
    // Every message that reaches the context's procedure, before it is handled.
    boost::signals2::signal<void(HWND window, uint32_t message, uint64_t wParam, int64_t lParam)> onWindowMessage;

    // The window procedure's record of one subclass (defined in the source).
    struct Subclass;

private:
    struct CachedKeyMessage {
        uint64_t wParam;   // the virtual-key code
        int64_t lParam;    // key flags in bits 16 to 31, repeat count in bits 0 to 15
        uint32_t message;  // WM_KEYDOWN or WM_KEYUP
        HWND window;
        uint32_t tag;  // the pause tag when it was held
    };

    friend struct SubclassAccess;
    LRESULT winProc(const std::shared_ptr<Subclass>& self, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void initWinProc();
    bool registerInput();
    void unregisterInput();
    // Emits onInputSurfaceDestroyed and takes the procedure out of the window.
    void onWndDestroy();
    void tearDown();
    void onWndKeyDown(const std::shared_ptr<Subclass>& self, HWND hwnd, WPARAM wParam, LPARAM lParam);
    void onWndKeyUp(const std::shared_ptr<Subclass>& self, HWND hwnd, WPARAM wParam, LPARAM lParam);
    void onWndPointer(const std::shared_ptr<Subclass>& self, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    uint32_t getScanCode(LPARAM lParam);
    bool attached(const std::shared_ptr<Subclass>& self) const;

    HWND mHwnd;
    std::shared_ptr<Subclass> mSubclass;  // null when inert or once the procedure is out (atomic access)
    std::atomic<bool> mCursorHidden{false};
    bool mDoubleClickPending = false;
    bool mRawInputEnabled = false;
    const bool mTranslateImeKeys;
    int32_t mKeyPauseCount = 0;
    uint32_t mKeyPauseTag = 0;
    bool mReplayingKeys = false;
    std::deque<CachedKeyMessage> mCachedKeyMessages;
    Point mLastMousePosition{-1, -1};  // the last position signalled by onAbsoluteMouseMove
    int32_t mWheelRemainder = 0;       // wheel units not yet a whole step
    std::atomic<bool> mTornDown{false};
};

}  // namespace brackenfold
