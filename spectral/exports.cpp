// The C boundary of libvelmor_spectral: argument checks, the thread team, timing, and the
// translation of internal results into the public records. Nothing here throws.
#include <chrono>
#include <cmath>
#include <cstring>

#include "basis_allowance.hpp"
#include "census_members.hpp"
#include "common/available_resources.hpp"
#include "component_rows.hpp"
#include "component_symmetry.hpp"
#include "kernel_polynomial.hpp"
#include "operator_form.hpp"
#include "option_refusals.hpp"
#include "orbit_table.hpp"
#include "progress.hpp"
#include "representations.hpp"
#include "row_blocks.hpp"
#include "symmetric_extremes.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {
namespace {

// Each solver entry checks its arguments, settles on one component, and runs the solver with a
// heap meter and a thread team that live only for that call. The two symmetric entries differ in
// where their component comes from, a graph or a census, and share symmetric_call, which sets up
// the record, runs the entry's callable and finishes the record. The plain extremes entry follows
// the same course by itself, and the density entry collects its results in its own buffer before
// handing them out. A result that did not converge is kept, while other solver failures leave no
// partial numbers behind.
constexpr uint64_t kDefaultSeed = 1;

using clock = std::chrono::steady_clock;

[[nodiscard]] double seconds_since(clock::time_point start) noexcept {
    return std::chrono::duration<double>(clock::now() - start).count();
}

// The request of velmor_spectral_extremes's options for a component of size nodes.
[[nodiscard]] extremes_request request_of(const velmor_extremes_options &o,
                                          const progress_writer &progress, uint32_t size) noexcept {
    // The values are matched to the fields of extremes_request by position, so a change of field
    // order there has to be mirrored here. The memory budget in MiB is turned into an allowance
    // for vectors of size entries.
    return {o.tol,
            o.wanted,
            o.max_steps,
            o.seed,
            o.lambda2_vector,
            o.lambda_min_vector,
            progress,
            basis_allowance(o.basis_mib, size)};
}

// The blocks of the component of root through its symmetries, or today's full operator as one
// block where it has none.
[[nodiscard]] velmor_status component_symmetric_extremes(const velmor_graph &graph, uint32_t root,
                                                         uint32_t size,
                                                         const velmor_extremes_options &o,
                                                         const progress_writer &progress,
                                                         thread_team &team, heap_meter &meter,
                                                         velmor_symmetric_extremes &out) noexcept {
    const representation_table table = representations_of(component_group(graph, root));
    const extremes_request request = request_of(o, progress, size);
    // A group of order 1 holds only the identity, so there is nothing to split: the solver runs on
    // the component's own rows and no orbit table is built.
    if (order(table.group) == 1) {
        out.group_order = 1;
        out.block_count = 1;
        end_repeats top, bottom;
        const velmor_status status = component_extremes_with_repeats(
            graph, root, size, request, team, meter, out.extremes, top, bottom);
        // The single block repeats the figures of out.extremes, so a caller can read the blocks in
        // the same way whether or not the component split. The copy runs whatever the status is;
        // after a failure other than NOT_CONVERGED, symmetric_call wipes the record again.
        velmor_block &b = out.blocks[0];
        // Three bytes: the two characters and the terminating zero.
        std::memcpy(b.label, "A1", 3);
        b.dimension = 1;
        b.size = size;
        b.top = out.extremes.lambda2;
        b.top_bound = out.extremes.lambda2_bound;
        b.bottom = out.extremes.lambda_min;
        b.bottom_bound = out.extremes.lambda_min_bound;
        b.steps = out.extremes.steps;
        b.matvecs = out.extremes.matvecs;
        // A plain assignment, so it has to stay ahead of the two lines below that add their bits
        // with |=. Without it the flags are the zero that symmetric_call put there.
        if (status == VELMOR_ERR_NOT_CONVERGED) b.flags = VELMOR_BLOCK_NOT_CONVERGED;
        // Each flag starts true only for an end that was asked for, and repeats_at gets its
        // address and may change it. Whatever is false afterwards marks the multiplicity as a
        // lower bound. With only lambda2 wanted, for example, exact_min starts false.
        bool exact2 = (request.wanted & VELMOR_WANT_LAMBDA2) != 0;
        bool exact_min = (request.wanted & VELMOR_WANT_LAMBDA_MIN) != 0;
        out.lambda2_multiplicity = repeats_at(top, b.top, b.top_bound, b.top, b.top_bound, &exact2);
        out.lambda_min_multiplicity =
            repeats_at(bottom, b.bottom, b.bottom_bound, b.bottom, b.bottom_bound, &exact_min);
        if (!exact2) b.flags |= VELMOR_BLOCK_LAMBDA2_AT_LEAST;
        if (!exact_min) b.flags |= VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST;
        return status;
    }
    orbit_table orbits;
    const graph_members members(graph, root, size);
    // The moves used to build the orbits need coefficients reduced into [0, p), which is why they
    // come from reduced_moves and not straight from the graph.
    const velmor_status built =
        build_orbit_table(members, reduced_moves(graph), table.group, team, meter, orbits);
    if (built != VELMOR_OK) return built;
    // Reported only once the orbit table stands, so the time spent building it does not count as
    // iterating.
    request.progress.phase(VELMOR_PHASE_ITERATING);
    // The raw budget goes along beside request, whose allowance was worked out for the size of the
    // whole component.
    return symmetric_extremes(orbits, table, request, o.basis_mib, team, meter, out);
}

// The census counterpart of component_symmetric_extremes. It has no shortcut for a group of order
// 1: every component goes through the orbit table.
[[nodiscard]] velmor_status census_symmetric_extremes(const velmor_census &census,
                                                      uint64_t component,
                                                      const velmor_extremes_options &o,
                                                      const progress_writer &progress,
                                                      thread_team &team, heap_meter &meter,
                                                      velmor_symmetric_extremes &out) noexcept {
    const representation_table table =
        representations_of(census_component_group(census, component));
    // The cast loses nothing, because the exported entry has already refused sizes above
    // UINT32_MAX.
    const uint32_t size = static_cast<uint32_t>(census.components[component].size);
    const extremes_request request = request_of(o, progress, size);
    const surface_equation s = reduced_equation(census.a, census.b, census.c, census.d, census.p);
    orbit_table orbits;
    {
        // The member list is needed only while the orbit table is built. The inner scope ends it
        // before the iteration starts, so orbits, which lives on, must not refer to it.
        const census_members members(census, component, meter);
        if (!members) return VELMOR_ERR_NOMEM;
        // The braces give the modulus first and then the three linear coefficients; the constant d
        // of the equation is not passed on.
        const velmor_status built =
            build_orbit_table(members, {s.p, s.a, s.b, s.c}, table.group, team, meter, orbits);
        if (built != VELMOR_OK) return built;
    }
    request.progress.phase(VELMOR_PHASE_ITERATING);
    return symmetric_extremes(orbits, table, request, o.basis_mib, team, meter, out);
}

// The frame of both symmetric exports once their arguments are accepted: out zeroed and named
// (root, n), a one-node component answered, call(progress, team, meter) run on the team, the
// record of a failure other than NOT_CONVERGED cleared, the peak and the time filled in.
template <class Call>
[[nodiscard]] velmor_status symmetric_call(uint32_t root, uint32_t size,
                                           const velmor_extremes_options &o,
                                           clock::time_point start, velmor_symmetric_extremes &out,
                                           Call &&call) noexcept {
    // Zeroing comes before the callable runs, since the callable writes into this same record and
    // sets some fields, such as the block flags, only in some cases.
    out = velmor_symmetric_extremes{};
    out.extremes.root = root;
    out.extremes.n = size;
    out.extremes.threads = 1;
    // Answered before any team or meter exists, so peak_bytes stays 0, threads stays 1 and no
    // progress is reported.
    if (size == 1) {
        // The matrix is [3]: three moves fix the node.
        out.extremes.lambda_min = 3.0;
        out.extremes.seconds = seconds_since(start);
        return VELMOR_ERR_SINGLE_NODE;
    }
    const progress_writer progress(o.progress);
    heap_meter meter;
    velmor_status status = VELMOR_OK;
    uint32_t threads = 1;
    {
        // The team lives only in this scope: its size has to be read before the closing brace, and
        // its teardown falls within the measured time.
        thread_team team(useful_threads(resolve_thread_count(o.threads), size));
        status = call(progress, team, meter);
        threads = team.size();
    }
    // NOT_CONVERGED keeps its estimates and bounds for the caller. The wipe also removes root, n
    // and threads, which is why they are written again below.
    if (status != VELMOR_OK && status != VELMOR_ERR_NOT_CONVERGED)
        out = velmor_symmetric_extremes{};
    out.extremes.root = root;
    out.extremes.n = size;
    out.extremes.threads = threads;
    // The arrays of the call may already be released here; the meter still holds the largest total
    // it saw.
    out.extremes.peak_bytes = meter.peak();
    out.extremes.seconds = seconds_since(start);
    progress.phase(VELMOR_PHASE_DONE);
    return status;
}

}  // namespace
}  // namespace velmor::spectral::detail

using namespace velmor::spectral::detail;

extern "C" {

VELMOR_SPECTRAL_API void velmor_spectral_extremes_defaults(velmor_extremes_options *options) {
    // A null pointer is ignored. Otherwise the whole record is zeroed first, so the fields not set
    // below, among them the two vector pointers, start as null or zero, as the symmetric entries
    // require of those pointers.
    if (options == nullptr) return;
    *options = velmor_extremes_options{};
    options->tol = VELMOR_EXTREMES_DEFAULT_TOL;
    options->threads = 1;
    options->max_steps = VELMOR_EXTREMES_DEFAULT_MAX_STEPS;
    options->seed = kDefaultSeed;
    options->wanted = VELMOR_WANT_BOTH;
    options->basis_mib = VELMOR_BASIS_AUTO;
}

VELMOR_SPECTRAL_API void velmor_spectral_density_defaults(velmor_density_options *options) {
    if (options == nullptr) return;
    *options = velmor_density_options{};
    options->moments = VELMOR_DENSITY_DEFAULT_MOMENTS;
    options->probes = VELMOR_DENSITY_DEFAULT_PROBES;
    options->seed = kDefaultSeed;
    options->threads = 1;
}

VELMOR_SPECTRAL_API uint64_t velmor_spectral_available_memory(void) {
    return velmor::detail::available_memory_bytes();
}

VELMOR_SPECTRAL_API uint32_t velmor_spectral_available_cpus(void) {
    return velmor::detail::available_cpu_count();
}

VELMOR_SPECTRAL_API velmor_status velmor_spectral_extremes(const velmor_graph *graph, uint32_t root,
                                                           const velmor_extremes_options *options,
                                                           velmor_extremes *out) {
    // Taken before the checks, so the reported seconds include the search for the component.
    const clock::time_point start = clock::now();
    // The null tests come first because accepted reads through options. A refusal here or by
    // find_component returns before *out is touched.
    if (options == nullptr || out == nullptr || !accepted(*options)) return VELMOR_ERR_INVALID;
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
        const extremes_request request = request_of(*options, progress, size);
        status = component_extremes(*graph, root, size, request, team, meter, *out);
        // Read while the team still exists; this is the size the team really has, not the number
        // asked for in the options.
        out->threads = team.size();
    }
    // After such a failure only root, n, the peak and the time are filled in, and threads reads 0.
    // A run that did not converge keeps all its figures.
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

VELMOR_SPECTRAL_API velmor_status velmor_spectral_symmetric_extremes(
    const velmor_graph *graph, uint32_t root, const velmor_extremes_options *options,
    velmor_symmetric_extremes *out) {
    const clock::time_point start = clock::now();
    // Eigenvector buffers are refused here, not ignored, so a caller cannot take an unwritten
    // buffer for a result.
    if (options == nullptr || out == nullptr || !accepted(*options) ||
        options->lambda2_vector != nullptr || options->lambda_min_vector != nullptr)
        return VELMOR_ERR_INVALID;
    uint32_t size = 0;
    const velmor_status found = find_component(graph, root, size);
    if (found != VELMOR_OK) return found;
    // The callable writes to the same *out that symmetric_call receives by reference, so its
    // results land in the record being framed.
    return symmetric_call(
        root, size, *options, start, *out,
        [&](const progress_writer &progress, thread_team &team, heap_meter &meter) {
            return component_symmetric_extremes(*graph, root, size, *options, progress, team, meter,
                                                *out);
        });
}

VELMOR_SPECTRAL_API velmor_status velmor_spectral_census_symmetric_extremes(
    const velmor_census *census, uint64_t component, const velmor_extremes_options *options,
    velmor_symmetric_extremes *out) {
    const clock::time_point start = clock::now();
    // The order matters: census is tested before its fields are read, and the index is checked
    // against component_count before the component is looked up below.
    if (options == nullptr || out == nullptr || !accepted(*options) ||
        options->lambda2_vector != nullptr || options->lambda_min_vector != nullptr ||
        census == nullptr || census->membership == nullptr || census->components == nullptr ||
        component >= census->component_count)
        return VELMOR_ERR_INVALID;
    const velmor_census_component &c = census->components[component];
    // Both values are narrowed to 32 bits below, and first serves as the root. 4294967295 still
    // passes, while 4294967296 gives VELMOR_ERR_RANGE instead of wrapping to 0.
    if (c.size > UINT32_MAX || c.first > UINT32_MAX) return VELMOR_ERR_RANGE;
    return symmetric_call(
        static_cast<uint32_t>(c.first), static_cast<uint32_t>(c.size), *options, start, *out,
        [&](const progress_writer &progress, thread_team &team, heap_meter &meter) {
            return census_symmetric_extremes(*census, component, *options, progress, team, meter,
                                             *out);
        });
}

VELMOR_SPECTRAL_API velmor_status velmor_spectral_density(const velmor_graph *graph, uint32_t root,
                                                          const velmor_density_options *options,
                                                          double *moments, const double *grid,
                                                          uint32_t grid_count, double *density,
                                                          velmor_density_info *info) {
    const clock::time_point start = clock::now();
    if (options == nullptr || !accepted(*options)) return VELMOR_ERR_INVALID;
    // A null grid is fine when grid_count is 0, for a caller who wants only the moments.
    if (grid == nullptr && grid_count > 0) return VELMOR_ERR_INVALID;
    uint32_t size = 0;
    const velmor_status found = find_component(graph, root, size);
    if (found != VELMOR_OK) return found;

    const progress_writer progress(options->progress);
    heap_meter meter;
    component_rows rows;
    velmor_status status = copy_rows(*graph, root, size, meter, rows);
    // The moments are computed in a buffer of the call's own, so the caller's pointer may be null
    // and its array is left alone when the call fails.
    metered_array<double> own_moments(meter, options->moments);
    unsigned threads = 1;
    uint64_t matvecs = 0;
    // The allocation is tested only if copying the rows succeeded, so the first failure is the one
    // reported.
    if (status == VELMOR_OK && !own_moments) status = VELMOR_ERR_NOMEM;
    if (status == VELMOR_OK) {
        thread_team team(useful_threads(resolve_thread_count(options->threads), size));
        threads = team.size();
        progress.phase(VELMOR_PHASE_ITERATING);
        const density_request request{options->moments, options->probes, options->seed, progress};
        status = chebyshev_moments(rows, request, team, meter, own_moments.data(), matvecs);
    }
    // The density is optional and is evaluated last, from the finished moments. Its scratch array
    // is allocated before density is written, so running out of memory leaves the caller's array
    // unchanged.
    if (status == VELMOR_OK && density != nullptr && grid_count > 0) {
        metered_array<double> damped(meter, options->moments);
        if (!damped) {
            status = VELMOR_ERR_NOMEM;
        } else {
            jackson_density(own_moments.data(), options->moments, grid, grid_count, density,
                            damped.data());
        }
    }
    // Sent on failure as well, so a progress reader sees the end of each run that got past the
    // argument checks and the component search.
    progress.phase(VELMOR_PHASE_DONE);
    if (status != VELMOR_OK) return status;
    // The caller's array must have room for options->moments doubles. These are the moments as
    // computed; the damping works in the separate scratch array.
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
