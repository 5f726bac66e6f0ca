// Injects mouse input into the PC's own input stream, as if a mouse had made it.
#pragma once

#include <cstdint>

#include <boost/signals2/signal.hpp>

namespace brackenfold {

class IPointerInjector {
public:
    // Select the button overloads of injectMouseInput.
    struct LeftButtonDown {};
    struct LeftButtonUp {};
    struct RightButtonDown {};
    struct RightButtonUp {};

    virtual ~IPointerInjector() = default;

    // A relative move in mouse motion units.
    virtual void injectMouseInput(int16_t dx, int16_t dy) = 0;
    // A press or release where the pointer is.
    virtual void injectMouseInput(LeftButtonDown) = 0;
    virtual void injectMouseInput(LeftButtonUp) = 0;
    virtual void injectMouseInput(RightButtonDown) = 0;
    virtual void injectMouseInput(RightButtonUp) = 0;

    boost::signals2::signal<void(bool)> onInjectionStateChanged;
};

}  // namespace brackenfold
