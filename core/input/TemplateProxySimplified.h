// An element that hands every frame to a function of its owner, on the thread
// that delivers the frame. It keeps a target, which it never calls, for the
// owner to read back; until one is registered the target is a null element.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "core/common/Logging.h"
#include "core/input/IMediaElement.h"

namespace brackenfold {

template <class Base>
class IMediaElement::TemplateProxySimplified : public Base {
public:
    typedef std::function<void(const boost::shared_ptr<IMediaBuffer>&)> FrameFunction;

    TemplateProxySimplified(FrameFunction frameFunction, const std::string& name)
        : m_frameFunction(std::move(frameFunction)), m_name(name), m_target(boost::make_shared<IMediaElement::Dummy>())
    {
    }

    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override
    {
        ScopeTrace trace("brackenfold::IMediaElement::TemplateProxySimplified::registerTarget");
        std::lock_guard<std::mutex> guard(m_lock);
        m_target = target;
    }
    // An empty frame function raises std::bad_function_call.
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override { m_frameFunction(frame); }
    std::string getName() override { return m_name; }

    virtual boost::shared_ptr<IMediaElement> getTarget()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_target;
    }

private:
    FrameFunction m_frameFunction;
    std::string m_name;
    std::mutex m_lock;  // the target may be read on another thread than the one that registers it
    boost::shared_ptr<IMediaElement> m_target;
};

}  // namespace brackenfold
