/* The AVStackBase binding module: media-stack configuration keys, media elements and buffers. */
%module(directors="1") AVStackBase
%include "BindingFrame.swg"
%import "Common.i"

/* The common module's classes (the completion of start) live in its namespace. */
%typemap(csimports) SWIGTYPE "\nusing Brackenfold.Swig.common;\n"
%pragma(csharp) moduleimports="using Brackenfold.Swig.common;"

%include "AVConfiguration.i"
%include "MediaElement.i"
