#include "basis_allowance.hpp"

#include <unistd.h>

#include <optional>

#include "src/meminfo.hpp"
#include "velmor/spectral.h"
#include "velmor/spectral_memory.hpp"

namespace velmor::spectral::detail {
namespace {

// MemAvailable, else the free pages; 0 when the system cannot tell.
uint64_t available_memory() noexcept {
    if (const std::optional<uint64_t> available = velmor::detail::mem_available())
        return *available;
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
}

}  // namespace

uint64_t basis_allowance(uint32_t basis_mib, uint32_t n) noexcept {
    if (basis_mib != VELMOR_BASIS_AUTO) return uint64_t{basis_mib} << 20;
    const uint64_t quarter = available_memory() / 4;
    const uint64_t vector_bytes = kept_vector_bytes(n);
    if (quarter / vector_bytes < VELMOR_BASIS_AUTO_LEAST_STEPS) return 0;
    const uint64_t most = vector_bytes * VELMOR_BASIS_AUTO_MOST_STEPS;
    return quarter < most ? quarter : most;
}

}  // namespace velmor::spectral::detail
