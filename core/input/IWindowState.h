// Whether the host's window is under the pointer and has the keyboard focus, as
// the host reports it.
#pragma once

namespace brackenfold {

class IWindowState {
public:
    virtual ~IWindowState() {}

    virtual bool getHovered() = 0;
    // (sic) The name is part of the host's interface.
    virtual bool getFocued() = 0;
};

}  // namespace brackenfold
