// λ₂ and λ_min of a component through its symmetries: one Lanczos run per block of the operator,
// the blocks compared as they converge.
//
// The blocks run one at a time, each freeing its vectors before the next starts. First every
// block is scouted: the estimates of its extremes asked for brought within √tol, which is cheap
// next to tol.
// The block with the largest scouted top is then certified for λ₂ and the one with the smallest
// scouted bottom for λ_min, to tol by their true residuals as on the full operator. A value of
// another block needs no run of its own when its scouted Ritz value lies, with eight times its
// estimate, below the certified λ₂ (above the certified λ_min): the block cannot hold that
// extreme, save for an eigenvalue its Krylov space has not yet seen, which is Lanczos's own caveat
// for the whole operator too. Any other value is certified as well, by a run that may still stop
// early against the leaders. λ₂ is the largest certified top, λ_min the smallest certified
// bottom, each with the representation it lies in; its multiplicity is that representation's
// dimension, plus those of other blocks whose certified value lies within the bounds of it.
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
// lanczos_extremes; VELMOR_ERR_NOT_CONVERGED when a block needed for an extreme reached
// max_steps.
[[nodiscard]] velmor_status symmetric_extremes(const orbit_table &orbits,
                                               const representation_table &table,
                                               const extremes_request &request, uint32_t basis_mib,
                                               thread_team &team, heap_meter &meter,
                                               velmor_symmetric_extremes &out) noexcept;

}  // namespace velmor::spectral::detail
