/* IMediaElement, a pipeline element that is started, stopped and fed frames, held
 * by the host through shared-pointer handles; every element the host makes is a
 * director whose operations it can override. And MediaPipelineImplList, a list the
 * host can only make and free.
 *
 * - start's completion: a null or empty function object from the host becomes one
 *   that does nothing, so an element never receives an empty completion; an
 *   override receives a heap copy that the host owns.
 * - registerTarget and onFrame: a null handle is an empty pointer; an override
 *   receives a new handle (one more reference), or null for an empty pointer.
 * - getName: a null text from an override is the empty name.
 */
#ifndef BF_MEDIA_ELEMENT_I
#define BF_MEDIA_ELEMENT_I

%include "MediaBuffer.i"

%{
#include "bindings/csharp/SignalWrapper.h"
#include "core/input/IMediaElement.h"
#include "core/input/IMediaPipelineImpl.h"
%}

%typemap(in, canthrow=1) ErrorCodeCallback completion
%{ try {
     $1 = brackenfold::binding::SlotFunction< void (boost::system::error_code) >::from((ErrorCodeCallback *)$input);
   } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}

%shared_ptr(brackenfold::IMediaElement)
%feature("director") brackenfold::IMediaElement;

BF_SWIG_CHECKED_DIRECTOR_CONNECT(avstack_base, IMediaElement, brackenfold::IMediaElement)

namespace brackenfold {

class IMediaElement {
public:
  IMediaElement();
  virtual ~IMediaElement();

  virtual void start(ErrorCodeCallback completion);
  virtual void start();
  virtual void stop();
  virtual void pause();
  virtual void resume();
  virtual void registerTarget(const boost::shared_ptr< brackenfold::IMediaElement > &target);
  virtual void onFrame(const boost::shared_ptr< brackenfold::IMediaBuffer > &frame);
  virtual void refresh();
  virtual void flush();
  virtual std::string getName();
};

class MediaPipelineImplList {
public:
  MediaPipelineImplList();
  ~MediaPipelineImplList();
};

}  // namespace brackenfold

BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(avstack_base, IMediaElement, brackenfold::IMediaElement, 10)

#endif
