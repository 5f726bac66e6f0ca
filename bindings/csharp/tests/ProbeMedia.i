/* Test-only module: native users of the host's media elements and buffers. */
%module(directors="1") ProbeMedia
%include "BindingFrame.swg"
%import "Common.i"
%import "AVStackBase.i"

%typemap(csimports) SWIGTYPE "\nusing Brackenfold.Swig.common;\nusing Brackenfold.Swig.avstack_base;\n"
%pragma(csharp) moduleimports="using Brackenfold.Swig.common;\nusing Brackenfold.Swig.avstack_base;"

%{
#include "bindings/csharp/tests/MediaProducer.h"
%}

namespace bfprobe {
class MediaProducer {
public:
  MediaProducer();
  ~MediaProducer();
  void registerTarget(const boost::shared_ptr< brackenfold::IMediaElement > &target);
  void releaseTarget();
  uint32_t deliverOnWorker(int32_t count);
  static uint32_t currentThreadId();
  void keepCopyOf(const boost::shared_ptr< brackenfold::IMediaBuffer > &buffer);
  int32_t keptUseCount() const;
  int32_t keptWidth();
  void releaseKept();
};
}
