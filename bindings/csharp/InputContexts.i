/* Input contexts: the abstract IInputContext (a director the host may implement) with
 * its value types Point and Rect, the window context WindowsHwndInputContext (a
 * director over a host window), and the plain composite InputContextComposite; all
 * three held through shared-pointer handles. The input module's two callback kinds,
 * MouseEvent and PointerEvent, and their signals come with them
 * (InputCallbackKinds.i).
 *
 * - The thirteen operations of IInputContext are declared again in both contexts, so
 *   each is exported under the three class names; every call is virtual.
 *   unlockSystemMouse's shorter overloads fill in -1 before that one call.
 * - A null Point or Rect is refused ("brackenfold::IInputContext::Point & type is
 *   null"), the result is 0 and nothing is called.
 * - The signals are reached through getters on the IInputContext handle (the upcast
 *   of a window context or a composite); a signal proxy keeps its owner's proxy
 *   alive (Views.swg). The window context's own raw-message signal has no getter.
 * - The window crosses as its address-sized handle; the context holds it without
 *   owning it.
 * - Point and Rect are plain heap values the host owns; a field setter ignores a
 *   null address.
 */
#ifndef BF_INPUT_CONTEXTS_I
#define BF_INPUT_CONTEXTS_I

%include "Directors.swg"
%include "Views.swg"

%{
#include "core/input/IInputContext.h"
#include "core/input/InputContextComposite.h"
#include "core/input/WindowsHwndInputContext.h"
%}

/* The two signal types of the input kinds appear in IInputContext before the kinds
 * can be declared (their arguments are IInputContext's enumerations). */
class SignalMouseEvent;
class SignalPointerEvent;
BF_SWIG_OWNED_VIEW(SignalMouseEvent)
BF_SWIG_OWNED_VIEW(SignalPointerEvent)

/* One UTF-16 unit. */
%apply unsigned short { char16_t };

/* The thirteen operations, as every context declares them. */
%define BF_SWIG_INPUT_CONTEXT_OPERATIONS(PURE)
  virtual char16_t convertVKCodeToUnicode(uint32_t vk) PURE;
  virtual uint32_t mapVK(uint32_t key) PURE;
  virtual uint32_t mapScan(uint32_t key) PURE;
  virtual void lockSystemMouse() PURE;
  virtual void unlockSystemMouse(int32_t x = -1, int32_t y = -1) PURE;
  virtual int32_t getSystemMouseSpeed() PURE;
  virtual bool screenToInputSurface(brackenfold::IInputContext::Point &point) PURE;
  virtual bool inputSurfaceToScreen(brackenfold::IInputContext::Point &point) PURE;
  virtual bool getInputSurfaceRectWithinScreen(brackenfold::IInputContext::Rect &rect) PURE;
  virtual void setCaptureMouseExclusively() PURE;
  virtual void releaseCaptureMouseExclusively() PURE;
%enddef

/* ---- IInputContext and its value types -------------------------------------------- */

%shared_ptr(brackenfold::IInputContext)
%feature("director") brackenfold::IInputContext;
BF_SWIG_CHECKED_DIRECTOR_CONNECT(input, IInputContext, brackenfold::IInputContext)

%extend brackenfold::IInputContext::Point {
  Point() { return new brackenfold::IInputContext::Point{0, 0}; }
  Point(int32_t x, int32_t y) { return new brackenfold::IInputContext::Point{x, y}; }
}
%extend brackenfold::IInputContext::Rect {
  Rect() { return new brackenfold::IInputContext::Rect{0, 0, 0, 0}; }
  Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return new brackenfold::IInputContext::Rect{left, top, right, bottom};
  }
}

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
  enum eMouseButton { LEFT_BUTTON = 0, RIGHT_BUTTON = 1 };
  enum ePointerType { POINTER_PEN = 0, POINTER_TOUCH = 1, POINTER_OTHER = 2 };

  static const int32_t DEFAULT_MOUSE_SPEED = 10;

  IInputContext();
  virtual ~IInputContext();
  BF_SWIG_INPUT_CONTEXT_OPERATIONS(= 0)

  %immutable;
  SignalTwoUintsIntCallback onKeyDown;
  SignalTwoUintCallback onKeyUp;
  SignalMouseEvent onMouseClickDown;
  SignalMouseEvent onMouseClickUp;
  SignalTwoIntCallback onAbsoluteMouseMove;
  SignalThreeIntCallback onRelativeMouseWheel;
  SignalTwoIntCallback onRelativeMouseMove;
  SignalPointerEvent onPointerDown;
  SignalPointerEvent onPointerUp;
  SignalPointerEvent onPointerUpdate;
  SignalVoidCallback onInputSurfaceLostFocus;
  SignalVoidCallback onInputSurfaceDestroyed;
  SignalTwoIntDoubleIntCallback onLogicalDimensionsChanged;
  SignalIntCallback onRotationChanged;
  SignalWStringCallback onTextComposed;
  %mutable;
};

}  // namespace brackenfold

/* 13: the eleven operations, unlockSystemMouse with each of its three overloads. */
BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(input, IInputContext, brackenfold::IInputContext, 13)

/* ---- The input kinds and their signals --------------------------------------------- */

%include "InputCallbackKinds.i"

/* ---- WindowsHwndInputContext -------------------------------------------------------- */

/* The window: its handle's value, held without being owned. */
%typemap(ctype) const boost::shared_ptr< void > &window "void *"
%typemap(imtype) const boost::shared_ptr< void > &window "global::System.IntPtr"
%typemap(cstype) const boost::shared_ptr< void > &window "global::System.IntPtr"
%typemap(csin) const boost::shared_ptr< void > &window "$csinput"
%typemap(in) const boost::shared_ptr< void > &window (boost::shared_ptr< void > held)
%{ held = boost::shared_ptr< void >($input, [](void *) {});
   $1 = &held; %}

%shared_ptr(brackenfold::WindowsHwndInputContext)
%feature("director") brackenfold::WindowsHwndInputContext;
BF_SWIG_CHECKED_DIRECTOR_CONNECT(input, WindowsHwndInputContext, brackenfold::WindowsHwndInputContext)

namespace brackenfold {

class WindowsHwndInputContext : public IInputContext {
public:
  WindowsHwndInputContext(bool registerRawInput, const boost::shared_ptr< void > &window,
                          bool translateImeKeys = false);
  virtual ~WindowsHwndInputContext();
  BF_SWIG_INPUT_CONTEXT_OPERATIONS()
  virtual uint32_t pauseKeyInjection();
  virtual void resumeKeyInjection(uint32_t tag);

  %immutable;
  SignalTwoUIntOneIntReturnBoolCallback onPreKeyDown;
  SignalTwoUIntReturnBoolCallback onPreKeyUp;
  %mutable;
};

}  // namespace brackenfold

/* 15: the thirteen of IInputContext, pauseKeyInjection and resumeKeyInjection. */
BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(input, WindowsHwndInputContext, brackenfold::WindowsHwndInputContext, 15)

/* ---- InputContextComposite ---------------------------------------------------------- */

/* Plain: the host cannot override it. */
%shared_ptr(brackenfold::InputContextComposite)
%feature("director", "0") brackenfold::InputContextComposite;

namespace brackenfold {

class InputContextComposite : public IInputContext {
public:
  InputContextComposite();
  virtual ~InputContextComposite();
  void setMainInputContext(boost::shared_ptr< brackenfold::IInputContext > context);
  void addSecondaryContext(const std::string &id, boost::shared_ptr< brackenfold::IInputContext > context);
  void removeSecondaryContext(const std::string &id);
  BF_SWIG_INPUT_CONTEXT_OPERATIONS()
};

}  // namespace brackenfold

#endif
