// The input surface as the input pipeline sees it: one host window, or several
// merged, delivering keys, buttons, wheel, raw motion and pointers as signals,
// with the coordinate conversions, cursor control and key mapping that the input
// sources need.
//
// Each signal has its own lock: connecting, disconnecting and emitting may happen
// on different threads, and a slot runs on the emitting thread without that lock
// held. Destroying a context disconnects every slot.
#pragma once

#include <cstdint>
#include <string>

#include <boost/signals2/signal.hpp>

namespace brackenfold {

class IInputContext {
public:
    struct Point {
        int32_t x;
        int32_t y;
    };
    struct Rect {
        int32_t left;
        int32_t top;
        int32_t right;
        int32_t bottom;
    };
    enum eMouseButton : int32_t { LEFT_BUTTON = 0, RIGHT_BUTTON = 1 };
    // POINTER_OTHER: mouse, touchpad or any other pointer kind.
    enum ePointerType : int32_t { POINTER_PEN = 0, POINTER_TOUCH = 1, POINTER_OTHER = 2 };

    // The system mouse speed assumed when the platform cannot report one (1 to 20).
    static const int32_t DEFAULT_MOUSE_SPEED = 10;

    IInputContext();
    virtual ~IInputContext();
    IInputContext(const IInputContext&) = delete;
    IInputContext& operator=(const IInputContext&) = delete;

    // The character the key produces in the current keyboard state (one UTF-16
    // unit); 0 when it produces none or more than one.
    virtual char16_t convertVKCodeToUnicode(uint32_t vk) = 0;
    // The platform's virtual-key and scan codes of the keys the pipeline names by id.
    virtual uint32_t mapVK(uint32_t key) = 0;
    virtual uint32_t mapScan(uint32_t key) = 0;
    // Confines the system cursor to the input surface (and hides it there).
    virtual void lockSystemMouse() = 0;
    // Ends the confinement; when x and y are both 0 or more, places the cursor
    // there (screen coordinates).
    virtual void unlockSystemMouse(int32_t x = -1, int32_t y = -1) = 0;
    // The system's mouse speed, DEFAULT_MOUSE_SPEED when unavailable.
    virtual int32_t getSystemMouseSpeed() = 0;
    // Convert in place between screen and input-surface coordinates; false (and
    // the point unchanged) when the conversion failed.
    virtual bool screenToInputSurface(Point& point) = 0;
    virtual bool inputSurfaceToScreen(Point& point) = 0;
    // The input surface's rectangle; consumers use its width and height. False on failure.
    virtual bool getInputSurfaceRectWithinScreen(Rect& rect) = 0;
    // Routes all mouse input to the input surface until released.
    virtual void setCaptureMouseExclusively() = 0;
    virtual void releaseCaptureMouseExclusively() = 0;

    // Key signals carry the virtual-key code and the 8-bit scan code (low seven
    // bits: hardware code; bit 7: an E0-prefixed key); onKeyDown also the repeat count.
    boost::signals2::signal<void(uint32_t vk, uint32_t scanCode, int32_t repeatCount)> onKeyDown;
    boost::signals2::signal<void(uint32_t vk, uint32_t scanCode)> onKeyUp;
    // Positions in input-surface coordinates.
    boost::signals2::signal<void(eMouseButton button, int32_t x, int32_t y)> onMouseClickDown;
    boost::signals2::signal<void(eMouseButton button, int32_t x, int32_t y)> onMouseClickUp;
    boost::signals2::signal<void(int32_t x, int32_t y)> onAbsoluteMouseMove;
    // Signed steps; the cursor position in screen coordinates.
    boost::signals2::signal<void(int32_t delta, int32_t x, int32_t y)> onRelativeMouseWheel;
    // Motion of the mouse device as raw input reports it.
    boost::signals2::signal<void(int32_t dx, int32_t dy)> onRelativeMouseMove;
    // Touch and pen contacts, in screen coordinates.
    boost::signals2::signal<void(ePointerType type, uint32_t id, int32_t x, int32_t y, bool primary)> onPointerDown;
    boost::signals2::signal<void(ePointerType type, uint32_t id, int32_t x, int32_t y, bool primary)> onPointerUp;
    boost::signals2::signal<void(ePointerType type, uint32_t id, int32_t x, int32_t y, bool primary)> onPointerUpdate;
    boost::signals2::signal<void()> onInputSurfaceLostFocus;
    // The input surface is gone; drop what is held for it.
    boost::signals2::signal<void()> onInputSurfaceDestroyed;
    // The phone's pointer space (read by the relative mouse source).
    boost::signals2::signal<void(int32_t width, int32_t height, double scale, int32_t inset)> onLogicalDimensionsChanged;
    boost::signals2::signal<void(int32_t rotation)> onRotationChanged;
    boost::signals2::signal<void(std::wstring text)> onTextComposed;
};

}  // namespace brackenfold
