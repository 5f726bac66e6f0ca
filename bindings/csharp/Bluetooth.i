/* The Bluetooth binding module: the peer manager, peers and the peer vector, the
 * Bluetooth callback kinds with their signals, and IBluetoothService. It builds on the
 * common module (addresses, error codes, connections, ErrorCodeCallback), whose
 * classes it imports. */
%module(directors="1") Bluetooth
%include "BindingFrame.swg"
%import "Common.i"

%typemap(csimports) SWIGTYPE "\nusing Brackenfold.Swig.common;\n"
%pragma(csharp) moduleimports="using Brackenfold.Swig.common;"

/* ---- Peers and the peer vector ---- */
%include "BluetoothPeer.i"

/* ---- The Bluetooth callback kinds and their signals ---- */
%include "BluetoothCallbackKinds.i"

/* ---- The peer manager ---- */
%include "BluetoothPeerManager.i"

/* ---- IBluetoothService ---- */
%include "IBluetoothService.i"
