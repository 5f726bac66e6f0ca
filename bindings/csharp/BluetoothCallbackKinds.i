/* The bluetooth module's callback kinds (core/bluetooth/BluetoothCallbackKinds.h):
 * PeerCallback, PeerCallbackError and PeerListUpdateCallback with their Impl classes,
 * which the host implements, and their signals, as the common module has them for
 * its kinds (CallbackKinds.swg, Signals.swg). Declared after the peer and its vector,
 * which they carry.
 *
 * What an override receives: a new peer handle the host owns (null for an empty
 * peer), a new error-code handle the host owns, and the call's own peer vector,
 * borrowed: valid until the override returns, never deleted by the host.
 */
#ifndef BF_BLUETOOTH_CALLBACK_KINDS_I
#define BF_BLUETOOTH_CALLBACK_KINDS_I

%{
#include "bindings/csharp/CallbackImpl.h"
#include "bindings/csharp/SignalKinds.h"
#include "core/bluetooth/BluetoothCallbackKinds.h"

BF_DECLARE_CALLBACK_KINDS(BF_BLUETOOTH_CALLBACK_KINDS)
BF_DECLARE_SIGNALS(BF_BLUETOOTH_CALLBACK_KINDS)
%}

%typemap(directorin) std::vector< boost::shared_ptr< brackenfold::BluetoothPeer > >
%{ $input = (void *)&$1; %}
%typemap(csdirectorin) std::vector< boost::shared_ptr< brackenfold::BluetoothPeer > >
  "new BluetoothPeerVector($iminput, false)"

%import "core/bluetooth/BluetoothCallbackKinds.h"

BF_SWIG_SIGNAL_ARGUMENTS(BF_BLUETOOTH_CALLBACK_KINDS)
BF_SWIG_CALLBACK_KINDS(BF_BLUETOOTH_CALLBACK_KINDS)
BF_SWIG_SIGNALS(BF_BLUETOOTH_CALLBACK_KINDS)

#endif
