/* The Input binding module: input contexts and sources, input media buffers, HID classes.
 * It builds on the common module (records, callback kinds), on AVStackBase
 * (IMediaBuffer, IMediaElement) and on Bluetooth (peers, IBluetoothService), whose
 * classes it imports. */
%module(directors="1") Input
%include "BindingFrame.swg"
%import "Common.i"
%import "AVStackBase.i"
%import "Bluetooth.i"

%typemap(csimports) SWIGTYPE "\nusing Brackenfold.Swig.common;\nusing Brackenfold.Swig.avstack_base;\nusing Brackenfold.Swig.bluetooth;\n"
%pragma(csharp) moduleimports="using Brackenfold.Swig.common;\nusing Brackenfold.Swig.avstack_base;\nusing Brackenfold.Swig.bluetooth;"

/* ---- Media buffers of the input pipeline and the input format ---- */
%include "InputFrames.i"
%include "InputFormat.i"

/* ---- Input contexts, the input callback kinds and their signals ---- */
%include "InputContexts.i"

/* ---- Elements and providers the host implements for the pipeline ---- */
%include "InputElements.i"

/* ---- The HID client, links, report providers, the events packer, descriptors ---- */
%include "InputHid.i"
