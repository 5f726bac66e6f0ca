/* The Audio binding module: the audio devices state and its callback kind.
 *
 * The host creates an AudioDevicesState (a shared-pointer handle), connects to its
 * three signals, starts and stops it and reads the state it keeps. onMute and
 * onBtHeadsetPluggedIn are signals of common kinds (SignalTwoBoolCallback,
 * SignalBoolCallback); onStateChanged is of this module's own kind,
 * AudioStateCallback, built from the audio kind list as the common kinds are. */
%module(directors="1") Audio
%include "BindingFrame.swg"
%import "Common.i"

%typemap(csimports) SWIGTYPE "\nusing Brackenfold.Swig.common;\n"
%pragma(csharp) moduleimports="using Brackenfold.Swig.common;"

%{
#include <type_traits>

#include "bindings/csharp/CallbackImpl.h"
#include "bindings/csharp/SignalKinds.h"
#include "core/audio/AudioCallbackKinds.h"
#include "core/audio/AudioDevicesState.h"

BF_DECLARE_CALLBACK_KINDS(BF_AUDIO_CALLBACK_KINDS)
BF_DECLARE_SIGNALS(BF_AUDIO_CALLBACK_KINDS)

/* The getters hand out the native members as these wrapper types. */
static_assert(std::is_same<decltype(brackenfold::AudioDevicesState::onMute), SignalTwoBoolCallback>::value,
              "onMute is served by SignalTwoBoolCallback");
static_assert(std::is_same<decltype(brackenfold::AudioDevicesState::onBtHeadsetPluggedIn), SignalBoolCallback>::value,
              "onBtHeadsetPluggedIn is served by SignalBoolCallback");
static_assert(std::is_same<decltype(brackenfold::AudioDevicesState::onStateChanged), SignalAudioStateCallback>::value,
              "onStateChanged is served by SignalAudioStateCallback");
static_assert(sizeof(brackenfold::AudioState) == 4, "the audio state crosses as a 32-bit integer");
%}

/* The audio state: one bit per missing device. It crosses as a 32-bit integer. */
namespace brackenfold {
enum AudioState {
  AudioDevicesPresent = 0,
  NoOutDevice = 1,
  NoInDevice = 2,
  NoInOutDevice = 3
};
}

/* The module's callback kinds and their signals. */
%import "core/audio/AudioCallbackKinds.h"
BF_SWIG_SIGNAL_ARGUMENTS(BF_AUDIO_CALLBACK_KINDS)
BF_SWIG_CALLBACK_KINDS(BF_AUDIO_CALLBACK_KINDS)
BF_SWIG_SIGNALS(BF_AUDIO_CALLBACK_KINDS)

/* The start completion, a common kind passed by value: null or empty reaches start
 * as a function object that does nothing. */
BF_SWIG_FUNCTION_ARGUMENT(ErrorCodeConstRefCallback, void, (boost::system::error_code const &))

%include <boost_shared_ptr.i>
%shared_ptr(brackenfold::AudioDevicesState)

%typemap(csclassmodifiers) brackenfold::AudioDevicesState
"/* Follows the PC's playback and recording devices.
 *
 * start returns at once and never calls the completion it is given: the completion
 * is released uncalled (its callback object is unpinned once), and the outcome of
 * the start reaches the host through onStateChanged. The delegates connected to the
 * three signals run on the audio mixer's thread; they survive stop and a new start.
 * getAudioState and isBtHeadsetPluggedIn read the last values without waiting.
 * A signal got from a getter keeps this object alive while it is used. */
public class"

namespace brackenfold {
class AudioDevicesState {
public:
  AudioDevicesState();
  virtual ~AudioDevicesState();

  void start(ErrorCodeConstRefCallback completion);
  void stop();
  AudioState getAudioState() const;
  bool isBtHeadsetPluggedIn() const;

  %immutable;
  SignalTwoBoolCallback onMute;
  SignalBoolCallback onBtHeadsetPluggedIn;
  SignalAudioStateCallback onStateChanged;
  %mutable;
};
}
