/*
 * Defines the acceptor interface's virtual destructor, which opens a scope trace.
 */
#include "core/common/IOsapiAcceptor.h"

#include "core/common/Logging.h"

namespace brackenfold {

IOsapiAcceptor::~IOsapiAcceptor() { ScopeTrace trace("brackenfold::IOsapiAcceptor::~IOsapiAcceptor"); }

}  // namespace brackenfold
