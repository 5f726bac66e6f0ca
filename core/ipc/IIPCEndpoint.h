// One end of a local channel between two processes.
#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

namespace brackenfold {

class IIPCEndpoint {
public:
    virtual ~IIPCEndpoint() = default;

    virtual void connect(const std::string& name, boost::system::error_code& error) = 0;
    virtual void close(boost::system::error_code& error) = 0;
    // Writes all the bytes.
    virtual void write(const uint8_t* data, int32_t count, boost::system::error_code& error) = 0;
    // The number of bytes received into the buffer.
    virtual int32_t read(uint8_t* buffer, uint32_t size, boost::system::error_code& error) = 0;
};

}  // namespace brackenfold
