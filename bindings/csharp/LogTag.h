// The tag under which the binding's native code logs.
#pragma once

namespace brackenfold {

inline constexpr const char kBindingTag[] = "BFREMOTE";

}  // namespace brackenfold
