/* IBluetoothService, a Bluetooth service bound to one peer, held through a
 * shared-pointer handle; every service the host makes is a director whose operations
 * it implements.
 *
 * - Completions: a null or empty function object from the host becomes one that does
 *   nothing, so a service never receives an empty completion; an override receives
 *   a heap copy that the host owns.
 * - connect refuses a null peer handle and one holding an empty pointer
 *   ("brackenfold::BluetoothPeer const & reference is null"); an override receives a
 *   peer handle that borrows the peer for the call.
 * - dispatchOnDisconnected refuses a null code ("error_code const & type is null");
 *   an override receives the caller's own code, borrowed for the call.
 * - Without its delegate, connect and disconnect raise the pure-virtual exception;
 *   forceDisconnect and dispatchOnDisconnected run the default bodies (a completion
 *   called at once with success; onDisconnected emitted with the code).
 * - director_connect on a service that native code made changes nothing.
 */
#ifndef BF_IBLUETOOTH_SERVICE_I
#define BF_IBLUETOOTH_SERVICE_I

%include "Directors.swg"

%{
#include "bindings/csharp/SignalWrapper.h"
#include "core/bluetooth/IBluetoothService.h"
%}

%typemap(in, canthrow=1) ErrorCodeCallback callback
%{ try {
     $1 = brackenfold::binding::SlotFunction< void (boost::system::error_code) >::from((ErrorCodeCallback *)$input);
   } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}

%typemap(in, canthrow=1) const boost::system::error_code &ec
%{ $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "error_code const & type is null", 0);
    return $null;
  } %}

%shared_ptr(brackenfold::IBluetoothService)
%feature("director") brackenfold::IBluetoothService;
BF_SWIG_CHECKED_DIRECTOR_CONNECT(bluetooth, IBluetoothService, brackenfold::IBluetoothService)

namespace brackenfold {

class IBluetoothService {
public:
  IBluetoothService();
  virtual ~IBluetoothService();

  virtual void connect(const brackenfold::BluetoothPeer &peer, ErrorCodeCallback callback) = 0;
  virtual void disconnect(ErrorCodeCallback callback) = 0;
  virtual void forceDisconnect(ErrorCodeCallback callback);
  virtual void dispatchOnDisconnected(const boost::system::error_code &ec);

  %immutable;
  SignalErrorCodeCallback onDisconnected;
  SignalErrorCodeCallback onEventError;
  %mutable;
};

}  // namespace brackenfold

BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(bluetooth, IBluetoothService, brackenfold::IBluetoothService, 4)

#endif
