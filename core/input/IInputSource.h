// An element that produces input frames.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "core/input/IMediaElement.h"

namespace brackenfold {

class IInputSource : public IMediaElement {
public:
    class Dummy;
    class PassThrough;

    ~IInputSource() override = default;
};

// The registry's null input source: produces nothing and keeps no target.
class IInputSource::Dummy : public IInputSource {
public:
    using IMediaElement::start;
    void start() override {}
    void stop() override {}
    void registerTarget(const boost::shared_ptr<IMediaElement>&) override {}
};

// Hands every frame unchanged to its target, on the caller's thread. Until a
// target is registered the target is a null element, so frames are dropped.
class IInputSource::PassThrough : public IInputSource {
public:
    PassThrough();

    // Replaces the target; an empty one drops the frames that follow.
    void registerTarget(const boost::shared_ptr<IMediaElement>& target) override;
    void onFrame(const boost::shared_ptr<IMediaBuffer>& frame) override;
    std::string getName() override;

    boost::shared_ptr<IMediaElement> getTarget() const;

private:
    // Not synchronised: register the target before frames flow.
    boost::shared_ptr<IMediaElement> m_target;
};

}  // namespace brackenfold
