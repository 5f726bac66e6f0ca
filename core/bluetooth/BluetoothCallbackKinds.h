// The callback kinds of the Bluetooth side: the function-object types of the peer
// manager's peer signals, listed as core/common/CallbackKinds.h lists the common
// kinds (the spelling of the argument types is part of the binding's texts).
#pragma once

#include "core/common/CallbackKinds.h"

#ifndef SWIG
#include <vector>

#include <boost/shared_ptr.hpp>

#include "core/bluetooth/BluetoothPeer.h"
#endif

// clang-format off
#define BF_BLUETOOTH_CALLBACK_KINDS(X) \
    X(PeerCallback, void, (boost::shared_ptr< brackenfold::BluetoothPeer >)) \
    X(PeerCallbackError, void, (boost::shared_ptr< brackenfold::BluetoothPeer >,boost::system::error_code)) \
    X(PeerListUpdateCallback, void, (bool,std::vector< boost::shared_ptr< brackenfold::BluetoothPeer > >))
// clang-format on

#ifndef SWIG
BF_BLUETOOTH_CALLBACK_KINDS(BF_DECLARE_CALLBACK_TYPE)
#endif
