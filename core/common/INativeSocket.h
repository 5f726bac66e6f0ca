// A native socket as the product's other modules use it. This module holds only
// its null object.
#pragma once

#include <string>

#include <boost/core/noncopyable.hpp>

namespace brackenfold {

class INativeSocket : private boost::noncopyable {
public:
    class Dummy;

    struct Result {
        int status;
        std::string message;
    };

    virtual ~INativeSocket();

    virtual Result open() = 0;
    virtual int descriptor() = 0;
    virtual int lastError() = 0;
    virtual void close() = 0;
    virtual int available() = 0;
    virtual int setOption(int option, std::string value) = 0;
};

// The registry's null socket: every status is -1.
class INativeSocket::Dummy : public INativeSocket {
public:
    Result open() override { return Result{-1, std::string()}; }
    int descriptor() override { return -1; }
    int lastError() override { return -1; }
    void close() override {}
    int available() override { return -1; }
    int setOption(int, std::string) override { return -1; }
};

}  // namespace brackenfold
