// The tag under which the HID code logs.
#pragma once

namespace brackenfold {

inline constexpr const char kHidTag[] = "BFREMOTE";

}  // namespace brackenfold
