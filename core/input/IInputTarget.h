// An element that receives input frames.
#pragma once

#include "core/input/IMediaElement.h"

namespace brackenfold {

class IInputTarget : public IMediaElement {
public:
    ~IInputTarget() override = default;
};

}  // namespace brackenfold
