/* What the host implements for the input pipeline: the element interfaces IInputSource
 * and IInputTarget (directors over IMediaElement, whose exports the host reaches
 * through the upcast), the provider of the remote cursor IRemoteMouseInfoProvider
 * (a director held through a shared-pointer handle), and the window-state query
 * IWindowState (a director held by its plain address, which the host owns).
 *
 * - IRemoteMouseInfoProvider has no virtual destructor: its handle deletes the object
 *   as the director it was made as, so the director's part is destroyed too.
 * - start's and stop's completion: a null or empty function object from the host
 *   becomes one that does nothing (MediaElement.i).
 */
#ifndef BF_INPUT_ELEMENTS_I
#define BF_INPUT_ELEMENTS_I

%include "Directors.swg"

%{
#include "core/input/IInputSource.h"
#include "core/input/IInputTarget.h"
#include "core/input/IRemoteMouseInfoProvider.h"
#include "core/input/IWindowState.h"
%}

/* ---- IInputSource, IInputTarget -------------------------------------------------------- */

%define BF_SWIG_INPUT_ELEMENT(Class)
%shared_ptr(brackenfold::Class)
%feature("director") brackenfold::Class;
BF_SWIG_CHECKED_DIRECTOR_CONNECT(input, Class, brackenfold::Class)
namespace brackenfold {
class Class : public IMediaElement {
public:
  Class();
  virtual ~Class();
};
}
/* 10: one delegate per IMediaElement operation. */
BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(input, Class, brackenfold::Class, 10)
%enddef

BF_SWIG_INPUT_ELEMENT(IInputSource)
BF_SWIG_INPUT_ELEMENT(IInputTarget)

/* ---- IRemoteMouseInfoProvider ---------------------------------------------------------- */

%shared_ptr(brackenfold::IRemoteMouseInfoProvider)
%feature("director") brackenfold::IRemoteMouseInfoProvider;
%warnfilter(514) brackenfold::IRemoteMouseInfoProvider;
BF_SWIG_CHECKED_DIRECTOR_CONNECT(input, IRemoteMouseInfoProvider, brackenfold::IRemoteMouseInfoProvider)

/* The constructor's handle deletes the object as its director. */
%typemap(out) brackenfold::IRemoteMouseInfoProvider *
%{ $result = $1 ? new boost::shared_ptr< brackenfold::IRemoteMouseInfoProvider >(
                 static_cast< SwigDirector_IRemoteMouseInfoProvider * >($1)) : 0; %}

namespace brackenfold {

class IRemoteMouseInfoProvider {
public:
  IRemoteMouseInfoProvider();
  virtual void start(ErrorCodeCallback completion) = 0;
  virtual void stop(ErrorCodeCallback completion) = 0;

  %immutable;
  SignalTwoIntCallback onCursorMove;
  SignalTwoIntCallback onCursorViewPortChanged;
  SignalTwoIntDoubleIntCallback onLogicalDimensionsChanged;
  %mutable;
};

}  // namespace brackenfold

BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(input, IRemoteMouseInfoProvider, brackenfold::IRemoteMouseInfoProvider, 2)

/* ---- IWindowState ---------------------------------------------------------------------- */

%feature("director") brackenfold::IWindowState;
BF_SWIG_CHECKED_PLAIN_DIRECTOR_CONNECT(input, IWindowState, brackenfold::IWindowState)

namespace brackenfold {

class IWindowState {
public:
  IWindowState();
  virtual ~IWindowState();
  virtual bool getHovered() = 0;
  virtual bool getFocued() = 0;
};

}  // namespace brackenfold

BF_SWIG_CHECKED_PLAIN_DIRECTOR_CONNECT_END(input, IWindowState, brackenfold::IWindowState, 2)

#endif
