// A plain byte buffer between media elements. The bytes are either the buffer's
// own (shared with its soft copies, freed when the last of them goes) or the
// caller's, wrapped without being owned.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "core/input/IMediaBuffer.h"

namespace brackenfold {

class RawMediaBuffer : public IMediaBuffer {
public:
    // Allocates size bytes (zeroed) and owns them. A timestamp of -1 means now.
    RawMediaBuffer(uint8_t type, uint32_t size, int64_t timestamp = -1);
    // Wraps the caller's bytes, which must outlive the buffer and its soft copies.
    RawMediaBuffer(uint8_t type, uint8_t* data, uint32_t size, int64_t timestamp = -1);

    // A new owning buffer with a copy of the bytes; type 255 and timestamp -1
    // keep this buffer's.
    boost::shared_ptr<IMediaBuffer> copy(uint8_t type = 255, int64_t timestamp = -1) override;
    // A new buffer over the same bytes. It takes over the ownership flag, which
    // this buffer loses; owned bytes stay alive while either buffer lives.
    boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = 255, int64_t timestamp = -1) override;
    using IMediaBuffer::map;
    uint8_t* map() override;
    void unmap() override;
    uint8_t getType() override;
    int32_t getSize() override;
    int64_t getTimestamp() override;
    void setTimestamp(int64_t timestamp) override;
    uint8_t* getRawBuffer() override;
    boost::shared_ptr<void> getRawMediaContext() override;

    bool ownsData() const { return m_ownsData; }

private:
    RawMediaBuffer(uint8_t type, boost::shared_ptr<uint8_t> storage, uint8_t* data, uint32_t size, int64_t timestamp,
                   bool ownsData);

    uint8_t m_type;
    uint32_t m_size;
    int64_t m_timestamp;
    boost::shared_ptr<uint8_t> m_storage;  // empty for wrapped bytes
    uint8_t* m_data;
    bool m_ownsData;
};

}  // namespace brackenfold
