/*
 * Defines the socket interface's destructor out of line, so destroying any implementation is
 * traced.
 */
#include "core/common/IOsapiSocket.h"

#include "core/common/Logging.h"

namespace brackenfold {

IOsapiSocket::~IOsapiSocket() { ScopeTrace trace("brackenfold::IOsapiSocket::~IOsapiSocket"); }

}  // namespace brackenfold
