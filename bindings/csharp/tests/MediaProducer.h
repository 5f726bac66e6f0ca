// Test-only native code around media elements and buffers, as native pipeline
// parts use them: a producer that hands frames to its target from a worker thread,
// and a holder of what a buffer's copy returned.
#pragma once

#include <cstdint>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "core/input/IInputMediaBufferMouse.h"
#include "core/input/IMediaElement.h"
#include "platform/windows.h"

namespace bfprobe {

class MediaProducer {
public:
    void registerTarget(const boost::shared_ptr<brackenfold::IMediaElement>& target) { m_target = target; }
    void releaseTarget() { m_target.reset(); }

    // Hands `count` new mouse frames (x = 0, 1, ..., host order) to the target on a
    // new thread and keeps none of them; returns that thread's id once it has ended.
    uint32_t deliverOnWorker(int32_t count)
    {
        uint32_t worker = 0;
        std::thread thread([this, count, &worker] {
            worker = GetCurrentThreadId();
            for (int32_t i = 0; i < count; ++i)
                m_target->onFrame(boost::make_shared<brackenfold::IInputMediaBufferMouse>(i, 0, 0, false));
        });
        thread.join();
        return worker;
    }

    static uint32_t currentThreadId() { return GetCurrentThreadId(); }

    // Keeps what buffer->copy() returns.
    void keepCopyOf(const boost::shared_ptr<brackenfold::IMediaBuffer>& buffer) { m_kept = buffer->copy(); }
    int32_t keptUseCount() const { return static_cast<int32_t>(m_kept.use_count()); }
    int32_t keptWidth() { return m_kept->getWidth(); }
    void releaseKept() { m_kept.reset(); }

private:
    boost::shared_ptr<brackenfold::IMediaElement> m_target;
    boost::shared_ptr<brackenfold::IMediaBuffer> m_kept;
};

}  // namespace bfprobe
