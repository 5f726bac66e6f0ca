/*
 * Wraps a packed report in a frame that shares ownership of the report buffer and stamps itself
 * with a creation time. Copies go through the report's own copy methods, and a frame without a
 * report stays valid and copies to another empty one.
 */
#include "core/hid/IInputMediaBufferHID.h"

#include <boost/make_shared.hpp>

namespace brackenfold {

IInputMediaBufferHID::IInputMediaBufferHID(uint32_t hidType, boost::shared_ptr<IMediaBuffer> report,
                                           int64_t sourceTimestamp, int64_t created)
    : m_payload{std::move(report), hidType, sourceTimestamp}, m_created(created == -1 ? getNowTimestamp() : created)
{
}

// The type applies to the inner report only; the mouse or keyboard kind is kept. The new frame
// gets a fresh creation time: copying a frame created at 500 with timestamp -1 gives source time
// 500, with 700 it gives 700.
boost::shared_ptr<IMediaBuffer> IInputMediaBufferHID::copy(uint8_t type, int64_t timestamp)
{
    auto report = m_payload.report ? m_payload.report->copy(type, timestamp) : boost::shared_ptr<IMediaBuffer>();
    return boost::make_shared<IInputMediaBufferHID>(m_payload.hidType, report, timestamp == -1 ? m_created : timestamp);
}

boost::shared_ptr<IMediaBuffer> IInputMediaBufferHID::soft_copy(uint8_t type, int64_t timestamp)
{
    auto report = m_payload.report ? m_payload.report->soft_copy(type, timestamp) : boost::shared_ptr<IMediaBuffer>();
    return boost::make_shared<IInputMediaBufferHID>(m_payload.hidType, report, timestamp == -1 ? m_created : timestamp);
}

// Exposes the Payload object itself, not report bytes. The pointer is valid only while this frame
// lives, and copying the raw bytes would not add a reference to the report.
uint8_t* IInputMediaBufferHID::map() { return reinterpret_cast<uint8_t*>(&m_payload); }
void IInputMediaBufferHID::unmap() {}
uint8_t IInputMediaBufferHID::getType() { return m_payload.report ? m_payload.report->getType() : 0; }
int32_t IInputMediaBufferHID::getSize() { return static_cast<int32_t>(sizeof(Payload)); }
int64_t IInputMediaBufferHID::getTimestamp() { return m_created; }
uint8_t* IInputMediaBufferHID::getRawBuffer() { return map(); }
boost::shared_ptr<void> IInputMediaBufferHID::getRawMediaContext() { return {}; }

}  // namespace brackenfold
