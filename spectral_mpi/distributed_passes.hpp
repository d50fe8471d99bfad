// Lanczos over one block of the operator whose vectors are split among the ranks of a
// communicator (rank_share.hpp), through the driver of lanczos_driver.hpp.
#pragma once

#include <mpi.h>

#include "block_operator.hpp"
#include "heap_meter.hpp"
#include "lanczos_driver.hpp"
#include "rank_share.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

// The block's length on this rank: its own free orbits' coordinates and the special orbits'.
[[nodiscard]] uint64_t rank_length(const block_operator &op, const rank_share &share) noexcept;

// block_extremes (block_lanczos.hpp) for the block op over this rank's share: op is the block
// over share.table, `length` the whole block's coordinates. Every rank of comm calls it together
// with the same request (its progress null on all ranks but one) and gets the same values.
// VELMOR_ERR_NOMEM before the iteration when this rank's buffers do not fit (not agreed: the
// caller agrees). A failure of one rank during the iteration ends every rank (MPI_Abort).
[[nodiscard]] velmor_status block_extremes_over_ranks(const block_operator &op,
                                                      const rank_share &share, uint64_t length,
                                                      const extremes_request &request,
                                                      thread_team &team, heap_meter &meter,
                                                      MPI_Comm comm, velmor_extremes &out) noexcept;

// Writes "velmor_spectral_mpi: rank R of N: what; ending every rank" to stderr and ends every
// rank of comm.
[[noreturn]] void end_every_rank(MPI_Comm comm, const char *what) noexcept;

}  // namespace velmor::spectral::detail
