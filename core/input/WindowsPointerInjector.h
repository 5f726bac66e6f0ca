// Injects mouse input into the PC's input stream with SendInput: relative moves
// (Windows applies its own pointer speed) and left and right presses and
// releases where the pointer is. No state: any thread may call it.
#pragma once

#include "core/input/IPointerInjector.h"

namespace brackenfold {

class WindowsPointerInjector : public IPointerInjector {
public:
    WindowsPointerInjector();

    void injectMouseInput(int16_t dx, int16_t dy) override;
    void injectMouseInput(LeftButtonDown) override;
    void injectMouseInput(LeftButtonUp) override;
    void injectMouseInput(RightButtonDown) override;
    void injectMouseInput(RightButtonUp) override;
};

}  // namespace brackenfold
