// A buffer passed between media elements. Every operation has a default body that
// answers "nothing here" (empty pointer, null, -1), so a buffer overrides only what
// it carries.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace brackenfold {

class IMediaBuffer {
public:
    virtual ~IMediaBuffer() = default;

    virtual boost::shared_ptr<IMediaBuffer> copy(uint8_t type = 255, int64_t timestamp = -1);
    virtual boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = 255, int64_t timestamp = -1);
    // Maps the whole payload.
    virtual uint8_t* map();
    // Maps one plane of a planar buffer; no buffer of this module has planes.
    virtual uint8_t* map(int32_t plane);
    virtual void unmap();
    virtual uint8_t getType();
    virtual int32_t getWidth();
    virtual int32_t getHeight();
    virtual int32_t getStride(int32_t plane = 0);
    // Size of the payload in bytes.
    virtual int32_t getSize();
    // Microseconds on the buffer clock (getNowTimestamp).
    virtual int64_t getTimestamp();
    virtual void setTimestamp(int64_t timestamp);
    virtual uint8_t* getRawBuffer();
    virtual boost::shared_ptr<void> getRawMediaContext();

    // The buffer clock: microseconds since the module was loaded.
    static int64_t getNowTimestamp();
};

}  // namespace brackenfold
