// The C boundary of libvelmor_spectral: argument checks, the thread team, timing, and the
// translation of internal results into the public records. Nothing here throws.
#include <chrono>
#include <cmath>
#include <cstring>

#include "available_resources.hpp"
#include "basis_allowance.hpp"
#include "component_rows.hpp"
#include "kernel_polynomial.hpp"
#include "lanczos.hpp"
#include "progress.hpp"
#include "row_blocks.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {
namespace {

constexpr double kDefaultTol = 1e-10;
constexpr uint32_t kDefaultMaxSteps = 100000;
constexpr uint32_t kDefaultMoments = 512;
constexpr uint32_t kDefaultProbes = 8;
constexpr uint64_t kDefaultSeed = 1;

using clock = std::chrono::steady_clock;

[[nodiscard]] double seconds_since(clock::time_point start) noexcept {
    return std::chrono::duration<double>(clock::now() - start).count();
}

[[nodiscard]] bool valid(const velmor_extremes_options &o) noexcept {
    const bool shared_vector =
        o.lambda2_vector != nullptr && o.lambda2_vector == o.lambda_min_vector;
    return std::isfinite(o.tol) && o.tol >= VELMOR_TOL_FLOOR && o.threads >= 0 &&
           o.max_steps >= 1 && o.wanted >= VELMOR_WANT_LAMBDA2 && o.wanted <= VELMOR_WANT_BOTH &&
           !shared_vector;
}

[[nodiscard]] bool valid(const velmor_density_options &o) noexcept {
    return o.moments >= 2 && o.probes >= 1 && o.threads >= 0 && o.reserved == 0;
}

}  // namespace
}  // namespace velmor::spectral::detail

using namespace velmor::spectral::detail;

extern "C" {

VELMOR_SPECTRAL_API void velmor_spectral_extremes_defaults(velmor_extremes_options *options) {
    if (options == nullptr) return;
    *options = velmor_extremes_options{};
    options->tol = kDefaultTol;
    options->threads = 1;
    options->max_steps = kDefaultMaxSteps;
    options->seed = kDefaultSeed;
    options->wanted = VELMOR_WANT_BOTH;
    options->basis_mib = VELMOR_BASIS_AUTO;
}

VELMOR_SPECTRAL_API void velmor_spectral_density_defaults(velmor_density_options *options) {
    if (options == nullptr) return;
    *options = velmor_density_options{};
    options->moments = kDefaultMoments;
    options->probes = kDefaultProbes;
    options->seed = kDefaultSeed;
    options->threads = 1;
}

VELMOR_SPECTRAL_API uint64_t velmor_spectral_available_memory(void) {
    return available_memory_bytes();
}

VELMOR_SPECTRAL_API uint32_t velmor_spectral_available_cpus(void) {
    return available_cpu_count();
}

VELMOR_SPECTRAL_API velmor_status velmor_spectral_extremes(const velmor_graph *graph, uint32_t root,
                                                           const velmor_extremes_options *options,
                                                           velmor_extremes *out) {
    const clock::time_point start = clock::now();
    if (options == nullptr || out == nullptr || !valid(*options)) return VELMOR_ERR_INVALID;
    uint32_t size = 0;
    const velmor_status found = find_component(graph, root, size);
    if (found != VELMOR_OK) return found;
    *out = velmor_extremes{};
    out->root = root;
    out->n = size;
    out->threads = 1;
    if (size == 1) {
        // The matrix is [3]: three moves fix the node.
        out->lambda_min = 3.0;
        out->seconds = seconds_since(start);
        return VELMOR_ERR_SINGLE_NODE;
    }

    const progress_writer progress(options->progress);
    heap_meter meter;
    velmor_status status = VELMOR_OK;
    {
        thread_team team(useful_threads(resolve_thread_count(options->threads), size));
        const extremes_request request{options->tol,
                                       options->wanted,
                                       options->max_steps,
                                       options->seed,
                                       options->lambda2_vector,
                                       options->lambda_min_vector,
                                       progress,
                                       basis_allowance(options->basis_mib, size)};
        status = component_extremes(*graph, root, size, request, team, meter, *out);
        out->threads = team.size();
    }
    if (status != VELMOR_OK && status != VELMOR_ERR_NOT_CONVERGED) {
        *out = velmor_extremes{};
        out->root = root;
        out->n = size;
    }
    out->peak_bytes = meter.peak();
    out->seconds = seconds_since(start);
    progress.phase(VELMOR_PHASE_DONE);
    return status;
}

VELMOR_SPECTRAL_API velmor_status velmor_spectral_density(const velmor_graph *graph, uint32_t root,
                                                          const velmor_density_options *options,
                                                          double *moments, const double *grid,
                                                          uint32_t grid_count, double *density,
                                                          velmor_density_info *info) {
    const clock::time_point start = clock::now();
    if (options == nullptr || !valid(*options)) return VELMOR_ERR_INVALID;
    if (grid == nullptr && grid_count > 0) return VELMOR_ERR_INVALID;
    uint32_t size = 0;
    const velmor_status found = find_component(graph, root, size);
    if (found != VELMOR_OK) return found;

    const progress_writer progress(options->progress);
    heap_meter meter;
    component_rows rows;
    velmor_status status = copy_rows(*graph, root, size, meter, rows);
    metered_array<double> own_moments(meter, options->moments);
    unsigned threads = 1;
    uint64_t matvecs = 0;
    if (status == VELMOR_OK && !own_moments) status = VELMOR_ERR_NOMEM;
    if (status == VELMOR_OK) {
        thread_team team(useful_threads(resolve_thread_count(options->threads), size));
        threads = team.size();
        progress.phase(VELMOR_PHASE_ITERATING);
        const density_request request{options->moments, options->probes, options->seed, progress};
        status = chebyshev_moments(rows, request, team, meter, own_moments.data(), matvecs);
    }
    if (status == VELMOR_OK && density != nullptr && grid_count > 0) {
        metered_array<double> damped(meter, options->moments);
        if (!damped) {
            status = VELMOR_ERR_NOMEM;
        } else {
            jackson_density(own_moments.data(), options->moments, grid, grid_count, density,
                            damped.data());
        }
    }
    progress.phase(VELMOR_PHASE_DONE);
    if (status != VELMOR_OK) return status;
    if (moments != nullptr)
        std::memcpy(moments, own_moments.data(), sizeof(double) * options->moments);
    if (info != nullptr) {
        *info = velmor_density_info{};
        info->root = root;
        info->n = size;
        info->scale = kDensityScale;
        info->matvecs = matvecs;
        info->threads = threads;
        info->peak_bytes = meter.peak();
        info->seconds = seconds_since(start);
    }
    return VELMOR_OK;
}

}  // extern "C"
