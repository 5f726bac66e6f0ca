// System operations that the product's other modules reach through the registry.
#pragma once

namespace brackenfold {

class ISystemOp {
public:
    virtual ~ISystemOp() = default;

    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual int query() = 0;
};

}  // namespace brackenfold
