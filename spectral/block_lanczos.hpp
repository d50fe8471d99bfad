// λ₂ and λ_min of one block of the operator (block_operator.hpp) by the Lanczos driver.
#pragma once

#include "block_operator.hpp"
#include "deflating_passes.hpp"
#include "heap_meter.hpp"
#include "lanczos_driver.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

// The block's extreme eigenvalues (in the trivial block, those below the trivial 3) into out, as
// lanczos_extremes does for a component's rows; the vectors of request are the block's
// coordinates. The block must have at least one coordinate, the trivial block two. Results are
// the same for every team size.
[[nodiscard]] velmor_status block_extremes(const block_operator &op,
                                           const extremes_request &request, thread_team &team,
                                           heap_meter &meter, velmor_extremes &out) noexcept;

// The same on the block kept orthogonal to the unit vectors of away (deflating_passes.hpp): the
// extremes of what the block holds beyond them, with bounds from A's own residuals.
[[nodiscard]] velmor_status deflated_block_extremes(const block_operator &op,
                                                    const extremes_request &request,
                                                    const deflation &away, thread_team &team,
                                                    heap_meter &meter,
                                                    velmor_extremes &out) noexcept;

}  // namespace velmor::spectral::detail
