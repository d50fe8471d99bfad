// How many times an operator's top (bottom) eigenvalue repeats — a block's, or a component's
// rows' where it has no symmetries: runs on the operator kept orthogonal to the Ritz vectors
// found so far (deflating_passes.hpp), one after another, until the next value lies away from
// the value looked at. Below, "the block" is either.
//
// A block's first run gives a certified Ritz pair (θ₁, y₁) at its top. A run on the block
// orthogonal to y₁ finds the top of what is left: either a Ritz value θ₂ certified to tol within
// the bounds of the reference value (|θ₂ − ref| ≤ ref's bound + θ₂'s) — a repeat, whose Ritz
// vector y₂ joins y₁ and the next run is orthogonal to both — or a next value away from it:
// shown below ref − 2·tol (shown_below, by chance or by convergence, as a block's value is shown
// below another block's), or certified outside the bounds. k orthonormal vectors y_i with true
// residual bounds r_i show k eigenvalues of the block, one within R = √(Σ r_i²) of each θ_i
// (Kahan's theorem: for orthonormal Y and any symmetric H, k eigenvalues of A lie within
// ‖A·Y − Y·H‖₂ of H's, here H = diag(θ_i)). A vector that a run leaves slightly out of
// orthogonality to the ones before (c_i = y_i·z, from rounding) is made orthogonal, and its bound
// grows to (r + (3 + |θ|)·Σ|c_i|) / (1 − Σ|c_i|). That the repeats end where the next value is
// shown away rests on what the blocks' values rest on: the bounded chance of a stop by chance,
// or that a run has not missed an eigenvalue beyond a Ritz value it found.
//
// Each run draws its start vector from its own seed, derived from the caller's and the run's
// number, so that the start is independent of the vectors it is kept orthogonal to. A simple
// value costs one run for the ends looked at, mostly about as long as the first run. The count
// stays open (a lower bound) when a run reached max_steps or kMostRepeats vectors were found.
#pragma once

#include <cstdint>

#include "block_operator.hpp"
#include "deflating_passes.hpp"
#include "heap_meter.hpp"
#include "lanczos_driver.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

inline constexpr unsigned kMostRepeats = 8;

// The value a block's end is compared with: the best certified one so far (this block's own
// first value or another block's), and its bound.
struct repeat_reference {
    bool look = false;  // whether this end is looked at
    double value = 0.0;
    double bound = 0.0;
};

// One end of a block's spectrum: the orthonormal Ritz vectors found there, the first run's first.
struct end_repeats {
    unsigned count = 0;  // 0 when the end was not looked at
    double values[kMostRepeats] = {};
    double bounds[kMostRepeats] = {};  // each vector's bound, grown by its orthogonalisation
    bool closed = false;               // the run after the last vector showed the next value away
    bool next_certified = false;       // the next value was certified to tol: next, next_bound
    double next = 0.0;
    double next_bound = 0.0;
    // √(Σ bounds²): each of the count eigenvalues found lies within it of its value.
    [[nodiscard]] double spread() const noexcept;
};

// Lanczos runs over one operator kept orthogonal to given vectors: a block's
// (deflated_block_extremes) or a component's rows (deflated_component_extremes).
struct deflated_runs {
    velmor_status (*run)(void *context, const extremes_request &request, const deflation &away,
                         velmor_extremes &out) noexcept;
    void *context;
    uint32_t length;  // coordinates of a vector
    uint64_t room;    // the eigenvalues a run can find: the trivial 3 is projected out
    // deflation::normal_start_without_mean for the runs' passes.
    bool normal_start_without_mean;
};

// The runs of a block: its operator, team and meter.
struct block_runs {
    const block_operator &op;
    thread_team &team;
    heap_meter &meter;
    [[nodiscard]] deflated_runs runs() noexcept;
};

// The repeats of an operator's top and bottom, where the references ask for them, from the first
// run's result and its unit Ritz vectors (top_vector, bottom_vector: runs.length doubles,
// orthogonal to the trivial eigenvector where it is projected out), which it takes over and
// frees once their end is done. request is the first run's
// (seed, tol, max_steps, basis_bytes); its rivals and vectors are not used. The runs' steps and
// applications are added to steps and matvecs. VELMOR_ERR_NOMEM when the heap refused a vector
// (what the call allocated is freed), a run's own failure as it came; a run that reached
// max_steps leaves the count open.
[[nodiscard]] velmor_status find_repeats(const deflated_runs &runs, const extremes_request &request,
                                         const velmor_extremes &first,
                                         metered_array<double> top_vector,
                                         metered_array<double> bottom_vector,
                                         const repeat_reference &top_reference,
                                         const repeat_reference &bottom_reference,
                                         heap_meter &meter, end_repeats &top, end_repeats &bottom,
                                         uint64_t &steps, uint64_t &matvecs) noexcept;

// How many of end's eigenvalues lie at value, a certified value with its bound (within bound
// plus the end's spread); *exact becomes false when the end may hold it more often than that: a
// run after the last vector was not certain, or its certified next value lies within the bounds
// too. An end not looked at (count 0) holds it once, not exactly, when its first value (first,
// first_bound) lies within the bounds.
[[nodiscard]] uint32_t repeats_at(const end_repeats &end, double first, double first_bound,
                                  double value, double bound, bool *exact) noexcept;

}  // namespace velmor::spectral::detail
