// What the connected peer accepts: which sources the input pipeline makes and
// how they report.
#pragma once

#include <cstdint>

namespace brackenfold {

class KVStore;

struct InputFormat {
    // The kinds of input device a peer's descriptors are kept for (32-bit signed).
    enum DeviceType : int32_t {
        DEVICE_TYPE_MOUSE = 0,
        DEVICE_TYPE_KEYBOARD = 1,
        DEVICE_TYPE_TOUCH = 2,
    };

    uint32_t mouseType;     // 0: no mouse input; any other value: a mouse source is made
    uint32_t keyboardType;  // kind of keyboard the peer takes
    uint32_t touchType;     // 0: pointers dropped; 2: every pointer; else only the primary one
    uint32_t typeFlags;     // bit 0: absolute positions (and characters); bit 1: relative (HID) mouse

    InputFormat();
    explicit InputFormat(uint32_t mouseType, uint32_t keyboardType = 2, uint32_t touchType = 0,
                         uint32_t typeFlags = 0);
    // Reads "mouseType", "keyboardType", "touchType" and "typeFlags", 0 when
    // absent. The caller's record is left as it was.
    explicit InputFormat(const KVStore& store);

    // A new record with the four keys.
    KVStore getAsKVStore() const;
};

}  // namespace brackenfold
