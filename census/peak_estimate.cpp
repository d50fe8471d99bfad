// velmor_census_peak_bytes: a bound on a census's heap from p alone.
//
// What a census holds at once (counted_heap.hpp counts exactly these blocks):
//   always     the logarithm tables, 20 bytes per unit of p (cyclic_logs.hpp), a 128-byte
//              row_conic per row, and the union-find's 4 bytes per slot;
//   rows       while they are made, 16 bytes per block of 4096 rows;
//   closure    8 bytes per slot for the sets' node counts and three bits per slot (closed,
//              left, and unprovable through the kept characters);
//   listing    the component table, 32 bytes per component, 4 more with the membership, 8 bytes
//              per block of 4096 rows, and the 104-byte record.
// The closure's blocks are released before the listing starts, so the peak is the first line
// plus the largest of the others.
//
// Slots. A row x = λ + 1/λ (λ ≠ ±1 in F_p* or in T, a pair {λ, 1/λ} for each row) has
// (p ∓ 1)/ord(λ²) cosets, and a cyclic group of order N has φ(d) elements of order d for each d
// dividing N, so the rows with x² ≠ 4 together have
//
//     R = ½ (R(p − 1) + R(p + 1)),  R(N) = Σ_{d | N, d > 2} φ(d) · N · gcd(d, 2) / d
//
// cosets. Each such row has a slot per coset, and a pair of lines one more for its centre;
// k = 0 (a pair of lines) is B² + xBC + C² = (x² − Ax − K)(4 − x²), a quartic in x, so at most
// four rows are pairs of lines. The rows x = ±2 have one slot, or p for a double line. Hence
// slots ≤ R + 2p + 4, whatever the coefficients.
//
// Components. A component is a union of pieces. A row with x² ≠ 4 has at most (cosets + 2)/2
// pieces when its cosets pair with their mirrors (at most two are their own mirror), and a pair
// of lines cosets + 1, where cosets ≤ (p − 1)/2 (μ = λ² ≠ 1); the rows x = ±2 at most p each.
// Hence components ≤ pieces ≤ R/2 + p + 4·((p − 1)/4 + 1) + 2p ≤ R/2 + 4p + 4.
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
    constexpr uint64_t kFixed = 4096;  // the options, alignment, the record
    if (p == 2) return kFixed;
    const uint64_t q = static_cast<uint64_t>(p);
    const uint64_t cosets =
        (coset_sum(static_cast<uint32_t>(p - 1)) + coset_sum(static_cast<uint32_t>(p + 1))) / 2;
    const uint64_t slots = cosets + 2 * q + 4;
    const uint64_t components = cosets / 2 + 4 * q + 4;
    const uint64_t always = 20 * q + 8 + 128 * q + 4 * slots;
    const uint64_t rows = 16 * ((q + 4095) / 4096);
    const uint64_t closure = 8 * slots + 3 * 8 * (slots / 64 + 1);
    const uint64_t listing = 36 * components + 104 + 8 * ((q + 4095) / 4096);
    const uint64_t phase = closure > listing ? closure : listing;
    return always + (phase > rows ? phase : rows) + kFixed;
}
