// The tag under which the input code logs.
#pragma once

namespace brackenfold {

inline constexpr const char kInputTag[] = "BFREMOTE";

}  // namespace brackenfold
