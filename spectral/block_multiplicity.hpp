// How many times a block's top (bottom) eigenvalue repeats: runs on the block kept orthogonal to
// the Ritz vectors found so far (deflating_passes.hpp), one after another, until the next value
// lies away from the value looked at.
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
// value costs one run per end looked at, usually stopped early. The count stays open (a lower
// bound) when a run reached max_steps, the heap refused a vector, or kMostRepeats vectors were
// found.
#pragma once

#include <cstdint>

#include "block_operator.hpp"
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

// The repeats of the block's top and bottom, where the references ask for them, from the first
// run's result and its unit Ritz vectors (top_vector, bottom_vector: op.length() doubles,
// orthogonal to the trivial eigenvector in the trivial block). request is the first run's
// (seed, tol, max_steps, basis_bytes); its rivals and vectors are not used. The runs' steps and
// applications are added to steps and matvecs. Never fails: what it could not establish stays
// open.
void find_repeats(const block_operator &op, const extremes_request &request,
                  const velmor_extremes &first, const double *top_vector,
                  const double *bottom_vector, const repeat_reference &top_reference,
                  const repeat_reference &bottom_reference, thread_team &team, heap_meter &meter,
                  end_repeats &top, end_repeats &bottom, uint64_t &steps,
                  uint64_t &matvecs) noexcept;

}  // namespace velmor::spectral::detail
