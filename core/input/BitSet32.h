// A set of pointer ids 0 to 31 in one 32-bit value: id n is bit 31 - n, so the
// most significant bit is id 0 and the members count up from the top.
#pragma once

#include <cstdint>

namespace android {

struct BitSet32 {
    uint32_t value = 0;

    constexpr BitSet32() = default;
    explicit constexpr BitSet32(uint32_t bits) : value(bits) {}

    static constexpr uint32_t valueForBit(uint32_t n) { return 0x80000000u >> n; }

    void clear() { value = 0; }
    bool isEmpty() const { return value == 0; }
    uint32_t count() const { return static_cast<uint32_t>(__builtin_popcount(value)); }
    bool hasBit(uint32_t n) const { return n < 32 && (value & valueForBit(n)) != 0; }
    void markBit(uint32_t n) { value |= valueForBit(n); }
    void clearBit(uint32_t n) { value &= ~valueForBit(n); }
    // The smallest and the largest member; the set must not be empty.
    uint32_t firstMarkedBit() const { return static_cast<uint32_t>(__builtin_clz(value)); }
    uint32_t lastMarkedBit() const { return 31u - static_cast<uint32_t>(__builtin_ctz(value)); }
    // The smallest member, removed from the set; the set must not be empty.
    uint32_t clearFirstMarkedBit()
    {
        uint32_t n = firstMarkedBit();
        clearBit(n);
        return n;
    }
    // The position of member n among the members: how many members are smaller.
    uint32_t getIndexOfBit(uint32_t n) const
    {
        return static_cast<uint32_t>(__builtin_popcount(value & ~(0xFFFFFFFFu >> n)));
    }
    bool operator==(BitSet32 other) const { return value == other.value; }
    bool operator!=(BitSet32 other) const { return value != other.value; }
};

}  // namespace android
