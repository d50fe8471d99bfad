// The peaks that libvelmor's wrappers and a sweep plan with (census.h, "libvelmor's texts and
// estimates" and "A sweep's surfaces"). The sizes come from velmor/memory.hpp, which the build
// and the export size their blocks with, and from velmor/spectral_memory.hpp, which
// libvelmor_spectral lays out its blocks with: the estimates follow the code that allocates.
#include <algorithm>

#include "common/available_resources.hpp"
#include "velmor/census.h"
#include "velmor/memory.hpp"
#include "velmor/spectral.h"
#include "velmor/spectral_memory.hpp"

namespace {

// The iteration over a component of every node of the largest graph of p, on one thread and
// with the default max_steps, beside that graph: its records for every node in a component of
// its own, the largest table a graph of p could have.
uint64_t spectrum_peak_bytes(int32_t p) {
    const uint64_t most = velmor::detail::max_solutions(static_cast<uint64_t>(p));
    // Past 2^58 solutions (far beyond any build) the sum would pass 2^64: it saturates.
    if (most > UINT64_MAX / 64) return UINT64_MAX;
    const uint32_t nodes = static_cast<uint32_t>(std::min<uint64_t>(most, UINT32_MAX));
    const uint64_t graph =
        sizeof(velmor_graph) + (sizeof(velmor_node) + sizeof(velmor_component)) * most;
    // extremes_peak_bytes leaves out the coefficients of the steps and the vectors of the
    // search for repeats, which a component without symmetries holds beside them.
    const uint64_t iteration =
        velmor::spectral::extremes_peak_bytes(nodes, nodes, 1) +
        velmor::spectral::detail::repeat_search_vector_bytes * nodes +
        velmor::spectral::detail::lanczos_step_bytes * VELMOR_EXTREMES_DEFAULT_MAX_STEPS +
        velmor::detail::heap_overhead_bytes;
    return graph + iteration;
}

}  // namespace

extern "C" {

VELMOR_CENSUS_API uint64_t velmor_census_max_node_count(int32_t p) {
    return p <= 0 ? 0 : velmor::detail::max_solutions(static_cast<uint64_t>(p));
}

VELMOR_CENSUS_API uint64_t velmor_census_build_peak_bytes(int32_t p) {
    return velmor::build_peak_bytes(p);
}

VELMOR_CENSUS_API uint64_t velmor_census_csr_bytes(uint32_t n) {
    return velmor::csr_bytes(n);
}

VELMOR_CENSUS_API uint64_t velmor_census_export_peak_bytes(uint32_t n, uint32_t node_count) {
    return velmor::csr_export_peak_bytes(n, node_count);
}

VELMOR_CENSUS_API int velmor_census_sweep_takes_census(int32_t p, uint32_t kind) {
    return kind == VELMOR_SWEEP_CENSUS ||
           (kind == VELMOR_SWEEP_FASTEST && p >= velmor_census_faster_from());
}

VELMOR_CENSUS_API uint64_t velmor_census_sweep_peak_bytes(int32_t p, uint32_t kind) {
    if (kind > VELMOR_SWEEP_SPECTRUM) return 0;
    if (velmor_census_sweep_takes_census(p, kind)) return velmor_census_peak_bytes(p);
    const uint64_t build = velmor::build_peak_bytes(p);
    if (kind != VELMOR_SWEEP_SPECTRUM || p <= 0) return build;
    return std::max(build, spectrum_peak_bytes(p));
}

VELMOR_CENSUS_API uint64_t velmor_census_sweep_budget(uint32_t share_percent) {
    const uint64_t available = velmor::detail::available_memory_bytes();
    const uint64_t share = std::min<uint32_t>(share_percent, 100);
    // In two parts, so that no product overflows: available may be near 2^64 only in theory.
    return available / 100 * share + available % 100 * share / 100;
}

}  // extern "C"
