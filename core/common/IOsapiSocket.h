// A connected socket of the product's socket layer. This module holds only its
// null object.
#pragma once

#include <string>

#include <boost/core/noncopyable.hpp>

namespace brackenfold {

class IOsapiSocket : private boost::noncopyable {
public:
    class Dummy;

    virtual ~IOsapiSocket();

    virtual int open() = 0;
    virtual int setOption(int option, std::string value) = 0;
    virtual void close() = 0;
    virtual int localPort() = 0;
    virtual int remotePort() = 0;
};

// The registry's null socket: every status is -1.
class IOsapiSocket::Dummy : public IOsapiSocket {
public:
    int open() override { return -1; }
    int setOption(int, std::string) override { return -1; }
    void close() override {}
    int localPort() override { return -1; }
    int remotePort() override { return -1; }
};

}  // namespace brackenfold
