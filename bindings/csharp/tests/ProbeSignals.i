/* Test-only module: a native owner of signals of every common callback kind. */
%module(directors="1") ProbeSignals
%include "BindingFrame.swg"
%import "Common.i"

%typemap(csimports) SWIGTYPE "\nusing Brackenfold.Swig.common;\n"
%pragma(csharp) moduleimports="using Brackenfold.Swig.common;"

%{
#include <boost/asio/error.hpp>
#include "bindings/csharp/CallbackImpl.h"
#include "bindings/csharp/tests/SignalOwner.h"
%}

%define BF_PROBE_SIGNAL_GETTER(Kind, R, ARGS)
  Signal##Kind *on##Kind();
%enddef

%define BF_PROBE_EMPTY_FUNCTION(Kind, R, ARGS)
  %newobject empty##Kind;
  static Kind *empty##Kind();
%enddef

namespace bfprobe {
class SignalOwner {
public:
  SignalOwner();
  ~SignalOwner();
  BF_COMMON_CALLBACK_KINDS(BF_PROBE_SIGNAL_GETTER)
  uint32_t emitIntOnWorker(int value);
  static uint32_t currentThreadId();
  static void callRepeatedly(const IntCallback &function, int value, int times);
  BF_COMMON_CALLBACK_KINDS(BF_PROBE_EMPTY_FUNCTION)
  static boost::system::error_code asioInvalidArgument();
};
}
