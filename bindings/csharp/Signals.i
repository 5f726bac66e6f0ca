/* The common module's signal wrappers and connection handles.
 *
 * Included before CallbackKinds.i: the typemaps of function-object arguments must be
 * in effect when the kinds' calls are declared. This file includes the kinds itself
 * (SWIG includes a file once), then declares the signals. */
%include "Signals.swg"
%import "core/common/CallbackKinds.h"

BF_SWIG_SIGNAL_ARGUMENTS(BF_COMMON_CALLBACK_KINDS)

%include "CallbackKinds.i"

/* A connection handle: a weak reference to one slot of a signal, owned by the host.
 * Deleting it does not disconnect. blocked answers true when it refers to nothing. */
%{
#include <boost/signals2/connection.hpp>
%}
namespace boost { namespace signals2 {
class connection {
public:
  connection();
  ~connection();
  bool blocked() const;
  bool connected() const;
  void disconnect() const;
};
} }

BF_SWIG_SIGNALS(BF_COMMON_CALLBACK_KINDS)
