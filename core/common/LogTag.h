// The tag under which the module's common code logs.
#pragma once

namespace brackenfold {

inline constexpr const char kCommonTag[] = "BFREMOTE";

}  // namespace brackenfold
