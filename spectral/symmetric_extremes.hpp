// λ₂ and λ_min of a component through its symmetries: one Lanczos run per block of the operator,
// each stopping its values against the blocks run before it.
//
// The blocks run one at a time, each freeing its vectors before the next starts: the trivial
// block first, then the others from the smallest, so that the largest run last, against the most
// blocks already known. A Ritz value lies within its matrix's spectrum, so every finished block's
// top Ritz value is a lower bound on λ₂ and its bottom Ritz value an upper bound on λ_min. A
// block's run stops a value as soon as it is shown below the largest top (above the smallest
// bottom) of the blocks before it (shown_below in lanczos_driver.hpp): by chance, from the number
// of steps its random start has taken and the gap, with a bounded chance of being wrong, or by
// convergence, its Ritz value found and eight residual estimates clear. The values it does not
// stop it certifies to tol by their true residuals, as on the full operator. λ₂ is the largest
// certified top, λ_min the smallest certified bottom, each with the representation it lies in;
// its multiplicity is that representation's dimension, plus those of other blocks whose certified
// value lies within the bounds of it. That the representation is right rests, for a value
// stopped by chance, on the bounded chance; for the others on what the full operator's λ₂ rests
// on: that a run has not missed an eigenvalue beyond a Ritz value it found.
#pragma once

#include <cstdint>

#include "heap_meter.hpp"
#include "lanczos_driver.hpp"
#include "orbit_table.hpp"
#include "representations.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

// The blocks of the orbits' group (table's), each through block_extremes, into out. The request's
// vectors must be null; basis_mib is the caller's, turned into bytes per block. Statuses as for
// lanczos_extremes; VELMOR_ERR_NOT_CONVERGED when a block's run reached max_steps with a value
// neither certified nor stopped.
[[nodiscard]] velmor_status symmetric_extremes(const orbit_table &orbits,
                                               const representation_table &table,
                                               const extremes_request &request, uint32_t basis_mib,
                                               thread_team &team, heap_meter &meter,
                                               velmor_symmetric_extremes &out) noexcept;

}  // namespace velmor::spectral::detail
