/* BluetoothPeer, one known phone, held by the host through peer handles (a heap
 * boost::shared_ptr, possibly empty), and BluetoothPeerVector, a list of such
 * handles.
 *
 * - The constructors are declared in the order the host's overload numbers follow:
 *   from an address; from a narrow name; from an address, a wide name, a class of
 *   device and the paired flag. A null address is refused ("brackenfold::CMacAddress
 *   const & type is null") before anything else is read; a null name is empty.
 * - address() hands out the peer's own address: a view that the host never deletes.
 *   Its proxy holds the peer's proxy, so a collection cannot free the peer while the
 *   address is used (Views.swg).
 * - name() is a copy taken under the peer's lock (the state machine may update the
 *   peer meanwhile).
 * - The vector stores shared pointers: a null handle is an empty pointer, an empty
 *   element reads back as null; a handle read from the vector shares the peer and
 *   outlives the vector.
 */
#ifndef BF_BLUETOOTH_PEER_I
#define BF_BLUETOOTH_PEER_I

%include <boost_shared_ptr.i>
%include "Vector.swg"

%{
#include <boost/shared_ptr.hpp>

#include "bindings/csharp/ContainerSupport.h"
#include "core/bluetooth/BluetoothPeer.h"
%}

/* A constant reference to a peer that native code hands to an override crosses
 * as a handle that borrows the peer for the call. */
%fragment("SWIG_null_deleter");

%shared_ptr(brackenfold::BluetoothPeer)

%typemap(directorin) const brackenfold::BluetoothPeer &
%{ $input = new boost::shared_ptr< brackenfold::BluetoothPeer >(const_cast< brackenfold::BluetoothPeer * >(&$1), SWIG_null_deleter()); %}

/* The address: a view that keeps the peer's proxy. */
%typemap(csout, excode=SWIGEXCODE) const brackenfold::CMacAddress &address {
    global::System.IntPtr cPtr = $imcall;$excode
    return CMacAddress.View(cPtr, this);
  }

namespace brackenfold {

class BluetoothPeer {
public:
  explicit BluetoothPeer(const CMacAddress &address);
  explicit BluetoothPeer(const std::string &name);
  BluetoothPeer(const CMacAddress &address, const std::wstring &name, uint32_t deviceClass, bool paired);
  virtual ~BluetoothPeer();

  virtual const CMacAddress &address() const;
  virtual std::wstring name() const;
  virtual uint32_t deviceClass() const;
  virtual int deviceType() const;
  virtual bool isPaired() const;
  virtual void update(const std::wstring &name, uint32_t deviceClass, bool paired);
  virtual void touch();
  virtual void markStale();
  virtual bool isStale() const;
};

}  // namespace brackenfold

%template(BluetoothPeerVector) std::vector< boost::shared_ptr< brackenfold::BluetoothPeer > >;

#endif
