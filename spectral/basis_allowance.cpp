/*
 * Turns an explicit MiB setting into bytes, or derives a capped budget from available memory.
 */
#include "basis_allowance.hpp"

#include "common/available_resources.hpp"
#include "velmor/spectral.h"
#include "velmor/spectral_memory.hpp"

namespace velmor::spectral::detail {

uint64_t basis_allowance(uint32_t basis_mib, uint32_t n) noexcept {
    // Widened before the shift, since 4096 MiB is already 2^32 bytes.
    if (basis_mib != VELMOR_BASIS_AUTO) return uint64_t{basis_mib} << 20;
    const uint64_t quarter = velmor::detail::available_memory_bytes() / 4;
    const uint64_t vector_bytes = kept_vector_bytes(n);
    // A quarter too small for the least step count yields 0, not a reduced budget.
    if (quarter / vector_bytes < VELMOR_BASIS_AUTO_LEAST_STEPS) return 0;
    const uint64_t most = vector_bytes * VELMOR_BASIS_AUTO_MOST_STEPS;
    return quarter < most ? quarter : most;
}

}  // namespace velmor::spectral::detail
