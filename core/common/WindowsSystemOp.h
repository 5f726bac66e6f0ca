// The system operations on Windows: nothing to switch, nothing to report (-1).
#pragma once

#include "core/common/ISystemOp.h"

namespace brackenfold {
namespace windows_osal {

struct WindowsSystemOp : public ISystemOp {
    void enable() override {}
    void disable() override {}
    int query() override { return -1; }
};

}  // namespace windows_osal
}  // namespace brackenfold
