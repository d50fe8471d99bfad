// Primality by trial division: the one test libvelmor, libvelmor_census and libvelmor_distance
// apply to a modulus once its range is checked (every modulus they take is below 2^31, so a
// divisor up to its square root costs at most 23 170 odd trials).
#pragma once

#include <cstdint>

namespace velmor::detail {

[[nodiscard]] constexpr bool is_prime(int64_t n) noexcept {
    if (n < 2) return false;
    if (n % 2 == 0) return n == 2;
    for (int64_t divisor = 3; divisor * divisor <= n; divisor += 2)
        if (n % divisor == 0) return false;
    return true;
}

static_assert(is_prime(2) && is_prime(3) && is_prime(46337) && is_prime(16777213));
static_assert(!is_prime(1) && !is_prime(4) && !is_prime(9) && !is_prime(46339));

}  // namespace velmor::detail
