/* Callback kinds of a binding module, from the module's kind list
 * (core/common/CallbackKinds.h for the common module):
 *
 *   BF_SWIG_CALLBACK_KINDS(BF_COMMON_CALLBACK_KINDS)
 *
 * For each kind <Kind>:
 * - <Kind>Impl, the class the host derives from, with its director: pin, unpin and
 *   call go to the host's overrides; one that the host does not override raises
 *   Swig::DirectorPureVirtualException ("Attempt to invoke pure virtual method
 *   <Kind>Impl::<operation>").
 * - <Kind>, the function object: new <Kind>(<Kind>) copies one, new <Kind>(impl)
 *   makes one from a callback object (bindings/csharp/CallbackImpl.h), call invokes it.
 * - a null reference to a <Kind> is refused with the kind's signature in the text.
 *
 * The native side of a module's kinds is BF_DECLARE_CALLBACK_KINDS(<list>)
 * (bindings/csharp/CallbackImpl.h declares the common module's); the module's
 * interface includes its header in its wrapper code.
 */

%{
#include "bindings/csharp/CallbackImpl.h"
%}

/* A function object passed as an argument is the proxy of its kind. */
#define BF_CALLBACK_FN(Kind, ARGS) Kind

/* When native code deletes a callback object (its unpin answered true), the
 * proxy stops owning it: neither Dispose nor the finalizer deletes it again, and
 * the proxy no longer hands its address to native code. */
%typemap(csdirectorout) bool unpin
  "SwigUnpinned($imclassname.SWIGDirectorGuard.Call(this, \"$symname\", () => $cscall))"

%define BF_SWIG_CALLBACK_FORWARD(Kind, R, ARGS)
class Kind;
struct Kind##Impl;
%enddef

%define BF_SWIG_CALLBACK_KIND(Kind, R, ARGS)
%feature("director") Kind##Impl;
%typemap(cscode) Kind##Impl %{
  private bool SwigUnpinned(bool release) {
    if (release) {
      lock (this) {
        swigCMemOwn = false;
        swigCPtr = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
      global::System.GC.SuppressFinalize(this);
    }
    return release;
  }
%}
struct Kind##Impl {
  virtual ~Kind##Impl();
  virtual void pin() = 0;
  virtual bool unpin() = 0;
  virtual R call ARGS = 0;
};

%typemap(in, canthrow=1) const Kind &
%{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, brackenfold::binding::callback_text::Kind##_constref, 0);
    return $null;
  } %}
%typemap(in, canthrow=1) Kind &
%{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, brackenfold::binding::callback_text::Kind##_ref, 0);
    return $null;
  } %}
%rename(call) Kind::operator();
class Kind {
public:
  Kind(const Kind &other);
  %extend {
    Kind(Kind##Impl *impl) {
      if (!impl) {
        SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, brackenfold::binding::callback_text::Kind##_impl, 0);
        return 0;
      }
      return brackenfold::binding::makeCallback(impl);
    }
  }
  ~Kind();
  R operator() ARGS const;
};
%enddef

/* The host connects its delegates to a director through <Kind>Impl_director_connect;
 * a null object, or an object that is not a director of that kind, is left as it
 * is. The generated export casts without a check: within the kinds' wrappers its
 * connect call goes through <Kind>Impl::connectDirector, which checks the dynamic
 * type. Other directors of the module are not affected. */
%define BF_SWIG_CALLBACK_KINDS(LIST)
LIST(BF_SWIG_CALLBACK_FORWARD)
%wrapper %{
#define swig_connect_director(...) connectDirector(director, obj, __VA_ARGS__)
%}
LIST(BF_SWIG_CALLBACK_KIND)
%wrapper %{
#undef swig_connect_director
%}
%enddef
