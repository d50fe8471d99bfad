// velmor_census_peak_bytes: a bound on a census's heap from p alone.
//
// The tables hold 20 bytes per unit of p (cyclic_logs.hpp) and a 128-byte row_conic per row.
// The union-find has a slot per coset of each row's rotation, one more for the centre of a pair
// of lines and p for a double line. A row x = λ + 1/λ (λ ≠ ±1 in F_p* or in T, a pair {λ, 1/λ}
// for each row) has (p ∓ 1)/ord(λ²) cosets, and a cyclic group of order N has φ(d) elements of
// order d for each d dividing N, so the rows together have
//
//     R(N) = ½ Σ_{d | N, d > 2} φ(d) · N · gcd(d, 2) / d
//
// cosets over F_p* (N = p − 1) and over T (N = p + 1), and at most R(p − 1) + R(p + 1) + 3p slots
// in all, whatever the coefficients. Per slot the proof of closure holds 12.25 bytes beside the
// union-find's 4 and 12 per piece it gathers; the listing 4 per slot and 88 per component.
// Pieces and components are at most as many as slots.
#include <cstdint>

#include "velmor/census.h"

namespace {

struct divisor_walk {
    uint32_t prime[16];
    uint32_t power[16];
    uint32_t count = 0;
};

divisor_walk factor(uint32_t n) {
    divisor_walk f;
    for (uint32_t q = 2; q * q <= n; ++q) {
        if (n % q != 0) continue;
        f.prime[f.count] = q;
        f.power[f.count] = 0;
        while (n % q == 0) {
            n /= q;
            ++f.power[f.count];
        }
        ++f.count;
    }
    if (n > 1) {
        f.prime[f.count] = n;
        f.power[f.count++] = 1;
    }
    return f;
}

// Σ over the divisors d > 2 of N of φ(d)·N·gcd(d, 2)/d, walking the divisors d = Π qᵢ^eᵢ.
uint64_t coset_sum(uint32_t n) {
    const divisor_walk f = factor(n);
    uint32_t exponent[16] = {};
    uint64_t sum = 0;
    for (;;) {
        uint64_t d = 1, phi = 1;
        for (uint32_t i = 0; i < f.count; ++i)
            for (uint32_t e = 0; e < exponent[i]; ++e) {
                phi *= e == 0 ? f.prime[i] - 1 : f.prime[i];
                d *= f.prime[i];
            }
        if (d > 2) sum += phi * (n / d) * (d % 2 == 0 ? 2 : 1);
        uint32_t i = 0;
        while (i < f.count && exponent[i] == f.power[i])
            exponent[i++] = 0;
        if (i == f.count) return sum;
        ++exponent[i];
    }
}

}  // namespace

extern "C" VELMOR_CENSUS_API uint64_t velmor_census_peak_bytes(int32_t p) {
    if (p < 2 || p > VELMOR_CENSUS_MAX_MODULUS) return 0;
    if (p % 2 == 0 && p != 2) return 0;
    for (int32_t d = 3; d * d <= p; d += 2)
        if (p % d == 0) return 0;
    constexpr uint64_t kFixed = 4096;  // the record, the options, alignment
    if (p == 2) return kFixed;
    const uint64_t q = static_cast<uint64_t>(p);
    const uint64_t slots =
        (coset_sum(static_cast<uint32_t>(p - 1)) + coset_sum(static_cast<uint32_t>(p + 1))) / 2 +
        3 * q;
    const uint64_t tables = 20 * q + 8 + 128 * q;
    const uint64_t closure = 12 * slots + slots / 4 + 16 + 12 * slots;
    const uint64_t listing = 4 * slots + 88 * slots;
    return tables + 4 * slots + (closure > listing ? closure : listing) + kFixed;
}
