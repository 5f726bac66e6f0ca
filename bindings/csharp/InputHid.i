/* The HID side of the input road, all held through shared-pointer handles: the HID
 * input client HidInputClient (an IBluetoothService of the bluetooth module), the HID
 * link IHIDDeviceClient (a director the host may implement) and its L2CAP
 * implementation HIDDeviceClient, the report provider IHIDReportProvider (a director)
 * and HIDReportProvider, the events packer HIDEventsPacker (a director over
 * IMediaElement), and HIDDescriptorsMap, media buffers by input device type.
 *
 * - The implementations declare the interface's operations again, so each is
 *   exported under both class names; every call is virtual. HIDDeviceClient has a
 *   signal onDisconnected of its own beside the interface's: each class's getter
 *   returns its own.
 * - Completions: a null or empty function object becomes one that does nothing.
 *   connect refuses a null peer handle and one holding no peer before it looks at
 *   the completion ("brackenfold::BluetoothPeer const & reference is null").
 * - sendReport's bytes cross as their address, unchanged, both ways.
 * - A link override's connect and virtualCableUnplug may return null: success.
 * - dispatchReport is the host's only for a provider it derived itself; on any other
 *   provider it raises InvalidOperationException and calls nothing.
 * - The packer is built from the record, then the format (each refused when null);
 *   start and stop alone are declared again (stop forgets the packer's state and
 *   target), the other element operations are IMediaElement's.
 * - HIDDescriptorsMap keys are the device types; getKeys returns them as a new
 *   IntVector of the common module, which the host owns.
 */
#ifndef BF_INPUT_HID_I
#define BF_INPUT_HID_I

%include "Directors.swg"

%{
#include <vector>

#include "bindings/csharp/ContainerSupport.h"
#include "bindings/csharp/SignalWrapper.h"
#include "core/hid/HIDDeviceClient.h"
#include "core/hid/HIDEventsPacker.h"
#include "core/hid/HIDReportProvider.h"
#include "core/hid/HidInputClient.h"
#include "core/hid/IHIDDeviceClient.h"
#include "core/hid/IHIDReportProvider.h"
%}

/* ---- Conversions of this section ----------------------------------------------------- */

/* Completions of the input client: a null or empty one does nothing. */
%typemap(in, canthrow=1) ErrorCodeCallback callback
%{ try {
     $1 = brackenfold::binding::SlotFunction< void (boost::system::error_code) >::from((ErrorCodeCallback *)$input);
   } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}

/* The report's bytes: their address, unchanged, into the call and into an override. */
%typemap(ctype) const uint8_t *report "void *"
%typemap(imtype) const uint8_t *report "global::System.IntPtr"
%typemap(cstype) const uint8_t *report "global::System.IntPtr"
%typemap(csin) const uint8_t *report "$csinput"
%typemap(in) const uint8_t *report %{ $1 = ($1_ltype)$input; %}
%typemap(directorin) const uint8_t *report %{ $input = (void *)$1; %}
%typemap(csdirectorin) const uint8_t *report "$iminput"

/* An error code from an override: a copy of the host's, success for null. */
%typemap(directorout) boost::system::error_code
%{ $result = $input ? *(boost::system::error_code *)$input : boost::system::error_code(); %}

/* ---- HidInputClient -------------------------------------------------------------------- */

%shared_ptr(brackenfold::HidInputClient)
%feature("director", "0") brackenfold::HidInputClient;

namespace brackenfold {

class HidInputClient : public IBluetoothService {
public:
  HidInputClient(const KVStore &config);
  virtual ~HidInputClient();

  virtual void connect(const brackenfold::BluetoothPeer &peer, ErrorCodeCallback callback);
  virtual void disconnect(ErrorCodeCallback callback);
  virtual void forceDisconnect(ErrorCodeCallback callback);

  void pauseConnection();
  void resumeConnection();
  void setIdleTimeout(uint64_t milliseconds);
  void setInputContext(const boost::shared_ptr< brackenfold::IInputContext > &context);

  %immutable;
  SignalVoidCallback onConnected;
  %mutable;
};

}  // namespace brackenfold

/* ---- IHIDDeviceClient, HIDDeviceClient ------------------------------------------------- */

%define BF_SWIG_HID_DEVICE_OPERATIONS(PURE)
  virtual boost::system::error_code connect(const std::string &bluetoothAddress) PURE;
  virtual void disconnect() PURE;
  virtual bool isConnected() PURE;
  virtual void sendReport(const uint8_t *report, uint32_t length) PURE;
  virtual boost::system::error_code virtualCableUnplug() PURE;
%enddef

%shared_ptr(brackenfold::IHIDDeviceClient)
%shared_ptr(brackenfold::HIDDeviceClient)
%feature("director") brackenfold::IHIDDeviceClient;
%feature("director", "0") brackenfold::HIDDeviceClient;
BF_SWIG_CHECKED_DIRECTOR_CONNECT(input, IHIDDeviceClient, brackenfold::IHIDDeviceClient)

namespace brackenfold {

class IHIDDeviceClient {
public:
  IHIDDeviceClient();
  virtual ~IHIDDeviceClient();
  BF_SWIG_HID_DEVICE_OPERATIONS(= 0)

  %immutable;
  SignalErrorCodeCallback onDisconnected;
  %mutable;
};

}  // namespace brackenfold

/* 5: one delegate per operation. */
BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(input, IHIDDeviceClient, brackenfold::IHIDDeviceClient, 5)

namespace brackenfold {

class HIDDeviceClient : public IHIDDeviceClient {
public:
  HIDDeviceClient(const KVStore &config);
  virtual ~HIDDeviceClient();
  BF_SWIG_HID_DEVICE_OPERATIONS()

  %immutable;
  SignalErrorCodeCallback onDisconnected;
  %mutable;
};

}  // namespace brackenfold

/* ---- IHIDReportProvider, HIDReportProvider --------------------------------------------- */

%define BF_SWIG_HID_PROVIDER_OPERATIONS(PURE)
  virtual void setDevice(boost::shared_ptr< brackenfold::IHIDDeviceClient > device) PURE;
  virtual void sendMouseMove(int32_t x, int32_t y) PURE;
  virtual void sendMouseScroll(int32_t delta) PURE;
  virtual void sendMouseLeftClick(bool down) PURE;
  virtual void sendMouseRightClick(bool down) PURE;
  virtual void sendKey(uint32_t scanCode, bool down) PURE;
  virtual void resetState() PURE;
%enddef

%shared_ptr(brackenfold::IHIDReportProvider)
%shared_ptr(brackenfold::HIDReportProvider)
%feature("director") brackenfold::IHIDReportProvider;
%feature("director", "0") brackenfold::HIDReportProvider;
BF_SWIG_CHECKED_DIRECTOR_CONNECT(input, IHIDReportProvider, brackenfold::IHIDReportProvider)

/* Only a provider the host derived itself can be asked to dispatch: the call goes to
 * its director. Any other provider is refused and nothing is called. */
%feature("except", canthrow=1) brackenfold::IHIDReportProvider::dispatchReport %{
  if (!darg) {
    SWIG_CSharpSetPendingException(SWIG_CSharpInvalidOperationException,
                                   "dispatchReport is only for a provider the host derived itself");
    return $null;
  }
  try {
    $action
  } catch (...) {
    SWIG_BF_RAISE_CURRENT();
    return $null;
  }
%}

namespace brackenfold {

class IHIDReportProvider {
public:
  IHIDReportProvider();
  virtual ~IHIDReportProvider();
  BF_SWIG_HID_PROVIDER_OPERATIONS(= 0)

protected:
  virtual void dispatchReport(const boost::shared_ptr< brackenfold::IMediaBuffer > &frame) = 0;
};

}  // namespace brackenfold

/* 8: one delegate per operation, dispatchReport last. */
BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(input, IHIDReportProvider, brackenfold::IHIDReportProvider, 8)

namespace brackenfold {

class HIDReportProvider : public IHIDReportProvider {
public:
  HIDReportProvider(const KVStore &config);
  virtual ~HIDReportProvider();
  BF_SWIG_HID_PROVIDER_OPERATIONS()

protected:
  virtual void dispatchReport(const boost::shared_ptr< brackenfold::IMediaBuffer > &frame);
};

}  // namespace brackenfold

/* ---- HIDEventsPacker ------------------------------------------------------------------- */

%shared_ptr(brackenfold::HIDEventsPacker)
%feature("director") brackenfold::HIDEventsPacker;
BF_SWIG_CHECKED_DIRECTOR_CONNECT(input, HIDEventsPacker, brackenfold::HIDEventsPacker)

namespace brackenfold {

class HIDEventsPacker : public IMediaElement {
public:
  HIDEventsPacker(const KVStore &config, const InputFormat &format, bool withBtCode = false);
  virtual ~HIDEventsPacker();

  virtual void start();
  virtual void stop();
  virtual void registerTarget(const boost::shared_ptr< brackenfold::IMediaElement > &target);
  virtual void onFrame(const boost::shared_ptr< brackenfold::IMediaBuffer > &frame);
};

}  // namespace brackenfold

/* 10: one delegate per IMediaElement operation. */
BF_SWIG_CHECKED_DIRECTOR_CONNECT_END(input, HIDEventsPacker, brackenfold::HIDEventsPacker, 10)

/* ---- HIDDescriptorsMap ----------------------------------------------------------------- */

/* The keys as a common-module IntVector (device types are 32-bit signed). */
%typemap(ctype) std::vector< brackenfold::InputFormat::DeviceType > * "void *"
%typemap(imtype) std::vector< brackenfold::InputFormat::DeviceType > * "global::System.IntPtr"
%typemap(cstype) std::vector< brackenfold::InputFormat::DeviceType > * "IntVector"
%typemap(out, canthrow=1) std::vector< brackenfold::InputFormat::DeviceType > *
%{ try {
     std::unique_ptr< std::vector< brackenfold::InputFormat::DeviceType > > keys($1);
     $result = keys ? new std::vector< int >(keys->begin(), keys->end()) : 0;
   } catch (...) { SWIG_BF_RAISE_CURRENT(); return $null; } %}
%typemap(csout, excode=SWIGEXCODE) std::vector< brackenfold::InputFormat::DeviceType > * {
    global::System.IntPtr cPtr = $imcall;
    IntVector ret = (cPtr == global::System.IntPtr.Zero) ? null : new IntVector(cPtr, true);$excode
    return ret;
  }

%template(HIDDescriptorsMap) std::map< brackenfold::InputFormat::DeviceType, boost::shared_ptr< brackenfold::IMediaBuffer >,
                                    std::less< brackenfold::InputFormat::DeviceType > >;

#endif
