// The blocks of a component's operator over the ranks, one after another against each other, as
// velmor_spectral_census_symmetric_extremes runs them on one process (symmetric_extremes.cpp):
// the same order, the same early stops, the same report.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "heap_meter.hpp"
#include "lanczos_driver.hpp"
#include "rank_share.hpp"
#include "representations.hpp"
#include "thread_team.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

// lengths[k]: the whole block k's coordinates. basis_mib as the caller gave it; ranks_here the
// ranks of comm on this rank's machine, which share its memory.
[[nodiscard]] velmor_status race_over_ranks(const rank_share &share,
                                            const representation_table &table,
                                            const uint64_t *lengths,
                                            const extremes_request &request, uint32_t basis_mib,
                                            int ranks_here, thread_team &team, heap_meter &meter,
                                            MPI_Comm comm, velmor_symmetric_extremes &out) noexcept;

}  // namespace velmor::spectral::detail
