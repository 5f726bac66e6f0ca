/*
 * Defines the socket interface's virtual destructor, which opens a scope trace.
 */
#include "core/common/INativeSocket.h"

#include "core/common/Logging.h"

namespace brackenfold {

INativeSocket::~INativeSocket() { ScopeTrace trace("brackenfold::INativeSocket::~INativeSocket"); }

}  // namespace brackenfold
