/* The common module: the logging API, the value types, containers, error codes,
 * the common callback kinds and their signals. */
%module(directors="1") Common
%include "BindingFrame.swg"

%{
#include "core/common/Logging.h"
%}

void bfremote_log(int32_t level, const char* tag, const char* message);
void set_log_level(int32_t level);

%include "Containers.i"
%include "ErrorCodes.i"
%include "Utilities.i"
%include "Signals.i"
%include "CallbackKinds.i"
