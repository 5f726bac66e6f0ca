// The callback kinds of the input pipeline: the function-object types of the
// mouse-button and pointer signals of an input context, listed as
// core/common/CallbackKinds.h lists the common kinds (the spelling of the
// argument types is part of the binding's texts).
#pragma once

#include "core/common/CallbackKinds.h"

#ifndef SWIG
#include "core/input/IInputContext.h"
#endif

// clang-format off
#define BF_INPUT_CALLBACK_KINDS(X) \
    X(MouseEvent, void, (brackenfold::IInputContext::eMouseButton,int32_t,int32_t)) \
    X(PointerEvent, void, (brackenfold::IInputContext::ePointerType,uint32_t,int32_t,int32_t,bool))
// clang-format on

#ifndef SWIG
BF_INPUT_CALLBACK_KINDS(BF_DECLARE_CALLBACK_TYPE)
#endif
