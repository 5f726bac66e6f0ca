/* Test-only module with a registration of its own, beside ProbeA. */
%module(directors="1") ProbeB
%include "BindingFrame.swg"
%import "ProbeA.i"

/* ProbeA's classes live in ProbeA's namespace. */
%typemap(csimports) SWIGTYPE "\nusing Brackenfold.Swig.probe_a;\n"
%pragma(csharp) moduleimports="using Brackenfold.Swig.probe_a;"

%{
#include "bindings/csharp/tests/ProbeOther.h"
%}

%include "bindings/csharp/tests/ProbeOther.h"
