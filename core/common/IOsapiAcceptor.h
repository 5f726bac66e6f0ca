// A listening socket of the product's socket layer. This module holds only its
// null object.
#pragma once

#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "core/common/IOsapiSocket.h"

namespace brackenfold {

class IOsapiAcceptor : private boost::noncopyable {
public:
    class Dummy;

    struct AcceptResult {
        int status;
        std::string message;
        boost::shared_ptr<IOsapiSocket> socket;
    };

    virtual ~IOsapiAcceptor();

    virtual AcceptResult accept() = 0;
    virtual int listen() = 0;
    virtual int localPort() = 0;
    virtual void close() = 0;
};

// The registry's null acceptor: every status is -1 and nothing is accepted.
class IOsapiAcceptor::Dummy : public IOsapiAcceptor {
public:
    AcceptResult accept() override { return AcceptResult{-1, std::string(), boost::shared_ptr<IOsapiSocket>()}; }
    int listen() override { return -1; }
    int localPort() override { return -1; }
    void close() override {}
};

}  // namespace brackenfold
