// The callback kinds of the audio module, listed as the common module lists its
// own (core/common/CallbackKinds.h): X(Kind, Result, (Arguments)), in name order.
// Native code has the typedef of each kind; the binding expands the list into the
// kind's callback class, function object and signal wrapper.
#pragma once

#ifndef SWIG
#include <boost/function.hpp>

#include "core/audio/AudioDevicesState.h"
#include "core/common/CallbackKinds.h"
#endif

// clang-format off
#define BF_AUDIO_CALLBACK_KINDS(X) \
    X(AudioStateCallback, void, (brackenfold::AudioState))
// clang-format on

#ifndef SWIG
BF_AUDIO_CALLBACK_KINDS(BF_DECLARE_CALLBACK_TYPE)
#endif
