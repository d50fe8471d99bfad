// Population counts, with the hardware instruction where the processor has one.
//
// The library is built for baseline x86-64, where __builtin_popcountll becomes a call into a
// bit-twiddling routine. The rank look-ups of a CSR export run a few population counts per
// entry, so the export's row kernel is compiled twice: once with the POPCNT instruction enabled
// (VELMOR_TARGET_POPCNT) and once without. has_hardware_popcount asks the processor (cpuid) on
// every call rather than caching the answer, so there is no global state and nothing runs when
// the library is loaded.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VELMOR_TARGET_POPCNT __attribute__((target("popcnt")))
#else
#define VELMOR_TARGET_POPCNT
#endif

namespace velmor::detail {

[[nodiscard]] inline bool has_hardware_popcount() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_POPCNT) != 0;
#else
    return false;  // no separate variant: the baseline code is used as it is
#endif
}

// Inlined into each kernel variant, so it compiles to POPCNT inside VELMOR_TARGET_POPCNT code.
[[gnu::always_inline]] inline uint32_t popcount64(uint64_t v) {
    return static_cast<uint32_t>(__builtin_popcountll(v));
}

}  // namespace velmor::detail
