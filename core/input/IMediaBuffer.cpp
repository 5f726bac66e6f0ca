/*
 * Supplies the answers a buffer gives for whatever it doesn't override, and the clock that mouse
 * and touch frames read when asked to stamp themselves with now.
 */
#include "core/input/IMediaBuffer.h"

#include "core/common/ThreadUtils.h"

namespace brackenfold {

boost::shared_ptr<IMediaBuffer> IMediaBuffer::copy(uint8_t, int64_t) { return {}; }
boost::shared_ptr<IMediaBuffer> IMediaBuffer::soft_copy(uint8_t, int64_t) { return {}; }
uint8_t* IMediaBuffer::map() { return nullptr; }
uint8_t* IMediaBuffer::map(int32_t) { return nullptr; }
void IMediaBuffer::unmap() {}
// The type is unsigned, so its fallback is 0 rather than -1.
uint8_t IMediaBuffer::getType() { return 0; }
int32_t IMediaBuffer::getWidth() { return -1; }
int32_t IMediaBuffer::getHeight() { return -1; }
int32_t IMediaBuffer::getStride(int32_t) { return -1; }
int32_t IMediaBuffer::getSize() { return -1; }
int64_t IMediaBuffer::getTimestamp() { return -1; }
// Discards the value: a buffer that doesn't override this keeps its existing stamp.
void IMediaBuffer::setTimestamp(int64_t) {}
uint8_t* IMediaBuffer::getRawBuffer() { return nullptr; }
boost::shared_ptr<void> IMediaBuffer::getRawMediaContext() { return {}; }

int64_t IMediaBuffer::getNowTimestamp() { return elapsedMicrosSinceStart(); }

}  // namespace brackenfold
