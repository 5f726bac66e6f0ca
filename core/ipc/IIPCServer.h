// The server end of a local channel between two processes: names the channel
// and accepts one client at a time.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "core/ipc/IIPCEndpoint.h"

namespace brackenfold {

class IIPCServer {
public:
    virtual ~IIPCServer() = default;

    // Opens the channel under the name; sets the error code only on failure.
    virtual void create(const std::string& name, boost::system::error_code& error) = 0;
    // Blocks until a client is connected; an empty pointer with the error code set
    // on failure.
    virtual boost::shared_ptr<IIPCEndpoint> accept(boost::system::error_code& error) = 0;
    // Any thread; a pending accept returns.
    virtual void close() = 0;
};

}  // namespace brackenfold
