// The tag under which the Bluetooth code logs.
#pragma once

namespace brackenfold {

inline constexpr const char kBluetoothTag[] = "BFREMOTE";

}  // namespace brackenfold
