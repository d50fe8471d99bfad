// Remainders modulo p without a division instruction.
//
// Lemire's method: with M = ceil(2^64 / p), the remainder of a 32-bit a is the high 64 bits of
// (M·a mod 2^64)·p. Exact for every 32-bit a and p, and two multiplications instead of a
// division of 20 to 40 cycles. Every product of two residues is below p² < 2^32.
#pragma once

#include <cstdint>

namespace velmor::detail {

__extension__ typedef unsigned __int128 uint128;

class fast_mod {
  public:
    explicit fast_mod(uint32_t p) : magic_(UINT64_MAX / p + 1), p_(p) {}

    [[gnu::always_inline]] uint32_t operator()(uint32_t a) const {
        const uint64_t fraction = magic_ * a;
        return static_cast<uint32_t>((static_cast<uint128>(fraction) * p_) >> 64);
    }

    // a · b mod p for residues a, b.
    [[gnu::always_inline]] uint32_t product(uint32_t a, uint32_t b) const { return (*this)(a * b); }

  private:
    uint64_t magic_;
    uint32_t p_;
};

// v mod p for 0 ≤ v < 2p.
[[gnu::always_inline]] inline uint32_t reduce_once(uint32_t v, uint32_t p) {
    return v >= p ? v - p : v;
}

// v mod p for 0 ≤ v < 3p.
[[gnu::always_inline]] inline uint32_t reduce_twice(uint32_t v, uint32_t p) {
    return reduce_once(reduce_once(v, p), p);
}

}  // namespace velmor::detail
