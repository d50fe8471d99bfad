// Arithmetic modulo p in signed 64-bit integers.
//
// Sums and products are formed in signed 64-bit integers. The remainder is taken with the sign
// of the dividend (C++ truncating division) and p is added to a negative remainder, so every
// result lies in [0, p). Every reduction of a 64-bit value in the library goes through mod; the
// hot loops reduce 32-bit residues without a division instead (fast_mod.hpp).
#pragma once

#include <cstdint>

namespace velmor::detail {

[[nodiscard]] constexpr int64_t mod(int64_t value, int64_t p) {
    const int64_t r = value % p;
    return r < 0 ? r + p : r;
}

}  // namespace velmor::detail
