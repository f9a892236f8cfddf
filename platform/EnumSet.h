// A small set over an enumeration of at most 32 values: option and flag sets.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace corvale {

// All members live in the bits of one 32-bit word, so copies are cheap and two sets are equal
// exactly when those words are.
template <class E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> values) {
        for (E v : values) Include(v);
    }

    constexpr bool Contains(E v) const { return (FBits & Bit(v)) != 0; }
    constexpr void Include(E v) { FBits |= Bit(v); }
    constexpr void Exclude(E v) { FBits &= ~Bit(v); }
    constexpr void Set(E v, bool on) { on ? Include(v) : Exclude(v); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr void Clear() { FBits = 0; }
    friend constexpr bool operator==(TEnumSet, TEnumSet) = default;

private:
    // An enumerator of value 3 maps to 1 << 3 = 8; values must stay within 0 to 31, since a wider
    // shift is undefined.
    static constexpr uint32_t Bit(E v) { return uint32_t(1) << static_cast<unsigned>(v); }
    uint32_t FBits = 0;
};

}  // namespace corvale
