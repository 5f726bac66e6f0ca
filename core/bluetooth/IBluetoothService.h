// A Bluetooth service bound to one peer: connect, disconnect, forced
// disconnect, and the notice that the link went down. The host implements it
// through the binding's director or uses an implementation of the module (the
// HID input client).
//
// The order of the operations and of the signals is the order in which the
// binding declares them; keep it.
#pragma once

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "core/bluetooth/BluetoothPeer.h"

namespace brackenfold {

class IBluetoothService {
public:
    // The completion of connect, disconnect and forceDisconnect (the callback
    // kind ErrorCodeCallback).
    typedef boost::function<void(boost::system::error_code)> Callback;

    virtual ~IBluetoothService();

    virtual void connect(const BluetoothPeer& peer, Callback callback) = 0;
    virtual void disconnect(Callback callback) = 0;
    // By default calls the completion once, at once and on the calling thread,
    // with success. An empty completion raises boost::bad_function_call.
    virtual void forceDisconnect(Callback callback);
    // By default emits onDisconnected with a copy of the code.
    virtual void dispatchOnDisconnected(const boost::system::error_code& ec);

    boost::signals2::signal<void(boost::system::error_code)> onDisconnected;
    boost::signals2::signal<void(boost::system::error_code)> onEventError;
};

}  // namespace brackenfold
