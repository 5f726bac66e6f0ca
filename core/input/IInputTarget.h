// An element that receives input frames.
#pragma once

#include <boost/shared_ptr.hpp>

#include "core/input/IMediaElement.h"

namespace brackenfold {

class IInputTarget : public IMediaElement {
public:
    class Dummy;

    ~IInputTarget() override = default;
};

// The registry's null input target: drops every frame.
class IInputTarget::Dummy : public IInputTarget {
public:
    void onFrame(const boost::shared_ptr<IMediaBuffer>&) override {}
};

}  // namespace brackenfold
