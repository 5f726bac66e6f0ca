/* Test-only module: the rules of the binding frame on small native classes. */
%module(directors="1") ProbeA
%include "BindingFrame.swg"

%{
#include "bindings/csharp/tests/Probe.h"
#include "core/common/Logging.h"
%}

/* The probe library logs through its own copy of the logging code. */
%rename(probe_set_log_level) set_log_level;
void set_log_level(int32_t level);

/* Just enough of the error code to make one and to pass it by value. */
namespace boost { namespace system {
class error_code {
public:
  error_code();
  int value() const;
};
} }

%feature("director") bfprobe::Listener;
/* As the container wrappers declare theirs. */
%catches(std::out_of_range, std::invalid_argument) bfprobe::Probe::fail;

%include "bindings/csharp/tests/Probe.h"
