#include "core/input/IMediaBuffer.h"

#include "core/common/ThreadUtils.h"

namespace brackenfold {

boost::shared_ptr<IMediaBuffer> IMediaBuffer::copy(uint8_t, int64_t) { return {}; }
boost::shared_ptr<IMediaBuffer> IMediaBuffer::soft_copy(uint8_t, int64_t) { return {}; }
uint8_t* IMediaBuffer::map(int32_t) { return nullptr; }
uint8_t* IMediaBuffer::map() { return nullptr; }
void IMediaBuffer::unmap() {}
uint8_t IMediaBuffer::getType() { return 0; }
uint32_t IMediaBuffer::getWidth() { return 0xFFFFFFFFu; }
uint32_t IMediaBuffer::getHeight() { return 0xFFFFFFFFu; }
uint32_t IMediaBuffer::getStride(int32_t) { return 0xFFFFFFFFu; }
uint32_t IMediaBuffer::getSize() { return 0xFFFFFFFFu; }
int64_t IMediaBuffer::getTimestamp() { return -1; }
void IMediaBuffer::setTimestamp(int64_t) {}
uint8_t* IMediaBuffer::getRawBuffer() { return nullptr; }
boost::shared_ptr<void> IMediaBuffer::getRawMediaContext() { return {}; }

int64_t IMediaBuffer::getNowTimestamp() { return elapsedMicrosSinceStart(); }

}  // namespace brackenfold
