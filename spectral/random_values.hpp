// Random values addressed by (seed, stream, index) instead of drawn in sequence, so that any
// thread can produce entry i of a vector without the entries before it: every value is a
// function of its address alone, and vectors are the same for every split of the rows.
#pragma once

#include <cmath>
#include <cstdint>

namespace velmor::spectral::detail {

// The splitmix64 finaliser: a bijection of 64-bit words that mixes every input bit into every
// output bit.
[[nodiscard]] constexpr uint64_t mix64(uint64_t z) noexcept {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

[[nodiscard]] constexpr uint64_t random_word(uint64_t seed, uint64_t stream,
                                             uint64_t index) noexcept {
    return mix64(mix64(seed ^ mix64(stream)) + index);
}

// +1 or −1.
[[nodiscard]] constexpr double random_sign(uint64_t seed, uint64_t stream,
                                           uint64_t index) noexcept {
    return (random_word(seed, stream, index) >> 63) != 0 ? 1.0 : -1.0;
}

// Uniform in [−1, 1), from the top 53 bits.
[[nodiscard]] constexpr double random_uniform(uint64_t seed, uint64_t stream,
                                              uint64_t index) noexcept {
    return static_cast<double>(random_word(seed, stream, index) >> 11) * 0x1.0p-52 - 1.0;
}

// Standard normal, by the Box–Muller transform of the uniforms at 2·index and 2·index + 1: a
// vector of these, scaled to length 1, is uniform on its sphere.
[[nodiscard]] inline double random_normal(uint64_t seed, uint64_t stream, uint64_t index) noexcept {
    // In (0, 1], so that the logarithm is finite, and in [0, 1).
    const double radial =
        (static_cast<double>(random_word(seed, stream, 2 * index) >> 11) + 1.0) * 0x1.0p-53;
    const double angular =
        static_cast<double>(random_word(seed, stream, 2 * index + 1) >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(radial)) * std::cos(2.0 * M_PI * angular);
}

}  // namespace velmor::spectral::detail
