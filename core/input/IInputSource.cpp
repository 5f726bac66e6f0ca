#include "core/input/IInputSource.h"

#include <boost/make_shared.hpp>

namespace brackenfold {

IInputSource::PassThrough::PassThrough() : m_target(boost::make_shared<IMediaElement::Dummy>()) {}

void IInputSource::PassThrough::registerTarget(const boost::shared_ptr<IMediaElement>& target) { m_target = target; }

void IInputSource::PassThrough::onFrame(const boost::shared_ptr<IMediaBuffer>& frame)
{
    // A local share keeps the target alive should it replace itself while it runs.
    const boost::shared_ptr<IMediaElement> target = m_target;
    if (target) target->onFrame(frame);
}

std::string IInputSource::PassThrough::getName() { return "IInputSource::PassThrough"; }

boost::shared_ptr<IMediaElement> IInputSource::PassThrough::getTarget() const { return m_target; }

}  // namespace brackenfold
