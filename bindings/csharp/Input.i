/* The Input binding module: input contexts and sources, input media buffers, HID classes.
 * It builds on the common module (records, callback kinds) and on AVStackBase
 * (IMediaBuffer, IMediaElement), whose classes it imports. */
%module(directors="1") Input
%include "BindingFrame.swg"
%import "Common.i"
%import "AVStackBase.i"

%typemap(csimports) SWIGTYPE "\nusing Brackenfold.Swig.common;\nusing Brackenfold.Swig.avstack_base;\n"
%pragma(csharp) moduleimports="using Brackenfold.Swig.common;\nusing Brackenfold.Swig.avstack_base;"

/* ---- Media buffers of the input pipeline and the input format ---- */
%include "InputFrames.i"
%include "InputFormat.i"

/* ---- Input contexts, the input callback kinds and their signals ---- */
%include "InputContexts.i"

/* ---- Elements and providers the host implements for the pipeline ---- */
%include "InputElements.i"
