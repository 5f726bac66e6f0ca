/* The Bluetooth binding module: the peer manager, peers and the Bluetooth callback kinds. */
%module(directors="1") Bluetooth
%include "BindingFrame.swg"
