/* The input module's callback kinds (core/input/InputCallbackKinds.h): MouseEvent and
 * PointerEvent with MouseEventImpl and PointerEventImpl, the classes the host
 * implements, and their signals SignalMouseEvent and SignalPointerEvent, as the common
 * module has them for its kinds (CallbackKinds.swg, Signals.swg). Declared after
 * IInputContext, whose enumerations they carry. */
#ifndef BF_INPUT_CALLBACK_KINDS_I
#define BF_INPUT_CALLBACK_KINDS_I

%{
#include "bindings/csharp/CallbackImpl.h"
#include "bindings/csharp/SignalKinds.h"
#include "core/input/InputCallbackKinds.h"

BF_DECLARE_CALLBACK_KINDS(BF_INPUT_CALLBACK_KINDS)
BF_DECLARE_SIGNALS(BF_INPUT_CALLBACK_KINDS)
%}

%import "core/input/InputCallbackKinds.h"

BF_SWIG_SIGNAL_ARGUMENTS(BF_INPUT_CALLBACK_KINDS)
BF_SWIG_CALLBACK_KINDS(BF_INPUT_CALLBACK_KINDS)
BF_SWIG_SIGNALS(BF_INPUT_CALLBACK_KINDS)

#endif
