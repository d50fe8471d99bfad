#include "basis_allowance.hpp"

#include <unistd.h>

#include <cstdio>

#include "velmor/spectral.h"
#include "velmor/spectral_memory.hpp"

namespace velmor::spectral::detail {

uint64_t available_memory() noexcept {
    // MemAvailable counts the page cache the kernel would give up; the free pages alone
    // understate what a call can take on a machine that has been reading files.
    if (std::FILE *meminfo = std::fopen("/proc/meminfo", "re")) {
        char line[128];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, meminfo) != nullptr)
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(meminfo);
        if (found) return uint64_t{kib} * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
}

uint64_t basis_allowance(uint32_t basis_mib, uint32_t n) noexcept {
    if (basis_mib != VELMOR_BASIS_AUTO) return uint64_t{basis_mib} << 20;
    const uint64_t quarter = available_memory() / 4;
    const uint64_t vector_bytes = kept_vector_bytes(n);
    if (quarter / vector_bytes < VELMOR_BASIS_AUTO_LEAST_STEPS) return 0;
    const uint64_t most = vector_bytes * VELMOR_BASIS_AUTO_MOST_STEPS;
    return quarter < most ? quarter : most;
}

}  // namespace velmor::spectral::detail
