// An element that produces input frames.
#pragma once

#include "core/input/IMediaElement.h"

namespace brackenfold {

class IInputSource : public IMediaElement {
public:
    ~IInputSource() override = default;
};

}  // namespace brackenfold
