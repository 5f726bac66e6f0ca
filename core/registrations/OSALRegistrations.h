// Every implementation that the module registers with the implementation
// registry, one line each. The registrations are made from this list by static
// initialisation (OSALRegistrations.cpp), before anything is logged, and the
// module's tests check that each name resolves to its class. The list lives
// above the areas so that it may name the classes of every one of them; the
// registration itself (OSALRegistration, OSALListRegistrar) is in
// core/common/OSALRegistration.h.
//
// To add an implementation, include its header below and add one line to the list:
//
//     OSALRegistration<Interface, Class, ConstructionArgs...>{"Name", OSALAtExit::Withdrawn},
//
// Interface is the type that requests name (the class itself for a class requested
// under its own name), ConstructionArgs the types the requesters pass to create.
// The creator passes the arguments to the class's constructor when it takes them
// (copies of them when it takes them by non-const reference) and makes the class
// without them otherwise. Withdrawn keeps the registration in
// a Registrar that withdraws it at exit; Kept leaves it to the end of the process.
#pragma once

#include <tuple>

#include "core/common/INativeSocket.h"
#include "core/common/IOsapiAcceptor.h"
#include "core/common/IOsapiSocket.h"
#include "core/common/KVStore.h"
#include "core/common/OSALFactory.h"
#include "core/common/OSALRegistration.h"
#include "core/common/WindowsSystemOp.h"
#include "core/hid/IBluetoothHIDClient.h"
#include "core/hid/IBluetoothHIDDeviceClient.h"
#include "core/hid/BluetoothHIDClient.h"
#include "core/hid/HIDDeviceClient.h"
#include "core/hid/HIDEventsPacker.h"
#include "core/hid/HIDMediaReportConverter.h"
#include "core/hid/HIDReportProvider.h"
#include "core/hid/IHIDDeviceClient.h"
#include "core/hid/IHIDKeyTranslator.h"
#include "core/hid/IHIDReportProvider.h"
#include "core/hid/IScancode2HID.h"
#include "core/hid/KeyTranslatorScancode2HID.h"
#include "core/hid/WindowsBluetoothHIDDeviceClient.h"
#include "core/hid/WindowsHIDKeyTranslator.h"
#include "core/input/AbsoluteMouseSource.h"
#include "core/input/AndroidMouseReverser.h"
#include "core/input/GenericInputSource.h"
#include "core/input/IInputSource.h"
#include "core/input/IInputTarget.h"
#include "core/input/IMouseReverser.h"
#include "core/input/IMouseSource.h"
#include "core/input/IRemoteMouseInfoProvider.h"
#include "core/input/InputFormat.h"
#include "core/input/KeyboardSource.h"
#include "core/input/RelativeMouseSource.h"
#include "core/input/WindowsPointerInjector.h"
#include "core/ipc/INetworkOptimizer.h"
#include "core/ipc/NetworkOptimizer.h"
#include "core/ipc/WindowsPipeIPCEndpoint.h"
#include "core/ipc/WindowsPipeIPCServer.h"

namespace brackenfold {

inline const auto& osalRegistrations()
{
    static const auto list = std::make_tuple(
        OSALRegistration<INativeSocket, INativeSocket::Dummy, KVStore>{"INativeSocket::Dummy", OSALAtExit::Withdrawn},
        OSALRegistration<IOsapiAcceptor, IOsapiAcceptor::Dummy, KVStore>{"IOsapiAcceptor::Dummy", OSALAtExit::Withdrawn},
        OSALRegistration<IOsapiSocket, IOsapiSocket::Dummy, KVStore>{"IOsapiSocket::Dummy", OSALAtExit::Withdrawn},
        OSALRegistration<INetworkOptimizer, INetworkOptimizer::Dummy, KVStore>{"INetworkOptimizer::Dummy",
                                                                               OSALAtExit::Withdrawn},
        OSALRegistration<ISystemOp, windows_osal::WindowsSystemOp, KVStore>{"WindowsSystemOp", OSALAtExit::Withdrawn},
        OSALRegistration<IBluetoothHIDClient, IBluetoothHIDClient::Dummy, KVStore>{"IBluetoothHIDClient::Dummy",
                                                                                   OSALAtExit::Withdrawn},
        OSALRegistration<IInputSource, IInputSource::Dummy, KVStore, InputFormat>{"IInputSource::Dummy",
                                                                                  OSALAtExit::Kept},
        OSALRegistration<IInputSource, IInputSource::PassThrough, KVStore, InputFormat>{"IInputSource::PassThrough",
                                                                                        OSALAtExit::Kept},
        OSALRegistration<IInputTarget, IInputTarget::Dummy, KVStore, InputFormat>{"IInputTarget::Dummy",
                                                                                  OSALAtExit::Kept},
        OSALRegistration<IMouseReverser, AndroidMouseReverser, KVStore>{"AndroidMouseReverser", OSALAtExit::Withdrawn},
        OSALRegistration<IPointerInjector, WindowsPointerInjector, KVStore>{"WindowsPointerInjector",
                                                                            OSALAtExit::Withdrawn},
        OSALRegistration<IBluetoothHIDDeviceClient, IBluetoothHIDDeviceClient::Dummy, KVStore>{
            "IBluetoothHIDDeviceClient::Dummy", OSALAtExit::Withdrawn},
        OSALRegistration<IMouseReverser, IMouseReverser::Dummy, KVStore>{"IMouseReverser::Dummy",
                                                                         OSALAtExit::Withdrawn},
        OSALRegistration<IRemoteMouseInfoProvider, IRemoteMouseInfoProvider::Dummy, KVStore>{
            "IRemoteMouseInfoProvider::Dummy", OSALAtExit::Withdrawn},
        OSALRegistration<IHIDDeviceClient, IHIDDeviceClient::Dummy, KVStore>{"IHIDDeviceClient::Dummy",
                                                                             OSALAtExit::Withdrawn},
        OSALRegistration<HIDMediaReportConverter, HIDMediaReportConverter, KVStore>{"HIDMediaReportConverter",
                                                                                    OSALAtExit::Withdrawn},
        OSALRegistration<IHIDKeyTranslator, WindowsHIDKeyTranslator, KVStore>{"WindowsHIDKeyTranslator",
                                                                              OSALAtExit::Withdrawn},
        OSALRegistration<IBluetoothHIDDeviceClient, WindowsBluetoothHIDDeviceClient, KVStore>{
            "WindowsBluetoothHIDDeviceClient", OSALAtExit::Withdrawn},
        OSALRegistration<KeyboardSource, KeyboardSource, KVStore, InputFormat>{"KeyboardSource",
                                                                               OSALAtExit::Withdrawn},
        OSALRegistration<INetworkOptimizer, NetworkOptimizer, KVStore>{"NetworkOptimizer", OSALAtExit::Withdrawn},
        OSALRegistration<IHIDDeviceClient, HIDDeviceClient, KVStore>{"HIDDeviceClient", OSALAtExit::Withdrawn},
        OSALRegistration<IBluetoothHIDClient, BluetoothHIDClient, KVStore>{"BluetoothHIDClient", OSALAtExit::Withdrawn},
        OSALRegistration<IHIDReportProvider, HIDReportProvider, KVStore>{"HIDReportProvider", OSALAtExit::Withdrawn},
        OSALRegistration<HIDEventsPacker, HIDEventsPacker, KVStore, InputFormat>{"HIDEventsPacker", OSALAtExit::Kept},
        OSALRegistration<IScancode2HID, KeyTranslatorScancode2HID, KVStore>{"IScancode2HID", OSALAtExit::Withdrawn},
        OSALRegistration<IIPCServer, WindowsPipeIPCServer, KVStore>{"WindowsPipeIPCServer", OSALAtExit::Withdrawn},
        OSALRegistration<IIPCEndpoint, WindowsPipeIPCEndpoint, KVStore>{"WindowsPipeIPCEndpoint",
                                                                        OSALAtExit::Withdrawn},
        OSALRegistration<IInputSource, GenericInputSource, KVStore, InputFormat>{"GenericInputSource",
                                                                                 OSALAtExit::Withdrawn},
        OSALRegistration<IMouseSource, RelativeMouseSource, KVStore>{"RelativeMouseSource", OSALAtExit::Withdrawn},
        OSALRegistration<IMouseSource, AbsoluteMouseSource, KVStore>{"AbsoluteMouseSource", OSALAtExit::Withdrawn});
    return list;
}

}  // namespace brackenfold
