/* Signal wrappers of a binding module, from the module's kind list:
 *
 *   BF_SWIG_SIGNALS(BF_COMMON_CALLBACK_KINDS)
 *
 * For each kind <Kind>, the class Signal<Kind> (bindings/csharp/SignalKinds.h), which
 * the host never constructs: it gets a signal from a getter of the native object that
 * owns it, and the proxy does not own it. A signal got from a member getter holds
 * the owner's proxy (Views.swg), so the owner is not collected while it is used.
 * - connect(f) connects at the back of the ungrouped slots, connect(group, f) at the
 *   back of the group; both return a new connection the host owns. A null or empty
 *   function object of a kind whose result is void connects a slot that does nothing;
 *   the kinds with a bool result connect what they are given.
 * - disconnect_all_slots, empty, num_slots: the signal's own operations.
 * - call emits on the calling thread; a kind with a bool result returns the last
 *   slot's answer, and raises when no slot ran.
 * - delete frees nothing (the signal belongs to its native owner) and logs a warning.
 *
 * The connection class is the common module's (Signals.i); other modules %import it.
 */

%{
#include "bindings/csharp/SignalKinds.h"
%}
%include "Views.swg"

/* A function object of a kind passed by value (the function-object argument of the
 * calls of six kinds): a null or empty one of a void signature reaches the callee as
 * one that does nothing; of a signature with a result, as it is. Declared for the
 * module's own wrappers only, before its kinds. */
%define BF_SWIG_FUNCTION_ARGUMENT(Kind, R, ARGS)
#ifndef SWIGIMPORTED
%typemap(in, canthrow=1) Kind
%{ try {
     $1 = brackenfold::binding::SlotFunction< R ARGS >::from((const Kind *)$input);
   } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}
#endif
%enddef

%define BF_SWIG_SIGNAL(Kind, R, ARGS)
BF_SWIG_OWNED_VIEW(Signal##Kind)
%nodefaultctor Signal##Kind;
%newobject Signal##Kind::connect;
class Signal##Kind {
public:
  %extend {
    boost::signals2::connection *connect(const Kind *slot) {
      return brackenfold::binding::connectAtBack(*$self, slot);
    }
    boost::signals2::connection *connect(int group, const Kind *slot) {
      return brackenfold::binding::connectInGroup(*$self, group, slot);
    }
    void disconnect_all_slots() { $self->disconnect_all_slots(); }
    bool empty() const { return $self->empty(); }
    unsigned int num_slots() const { return (unsigned int)$self->num_slots(); }
    /* Signal<Kind>_call (SignalKinds.h) */
    R call ARGS;
    ~Signal##Kind() { Signal##Kind##_keep($self); }
  }
};
%enddef

%define BF_SWIG_SIGNAL_ARGUMENTS(LIST)
LIST(BF_SWIG_FUNCTION_ARGUMENT)
%enddef

%define BF_SWIG_SIGNALS(LIST)
LIST(BF_SWIG_SIGNAL)
%enddef
