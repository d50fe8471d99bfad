// A rank's rows of a component's orbit table, listed from the equation and a census without the
// whole table: each rank lists the representatives of a range of x, the ranks join their marks
// of the free representatives (2 bits per (x, y) pair on every rank, as the one-process listing
// holds them) and their special ones, and each rank then works out its own free orbits' rows.
//
// The whole table this numbers is the one-process table's (orbit_table.hpp) before its
// breadth-first renumbering: the free orbits in the order of their bits over (x, y, root), the
// special orbits after them in the order of their representatives.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "heap_meter.hpp"
#include "rank_share.hpp"
#include "symmetry_group.hpp"
#include "thread_team.hpp"
#include "velmor/census.h"

namespace velmor::spectral::detail {

// This rank's rows (rank_share.hpp) of the orbits of group on the census's component
// `component`, collectively: every rank returns the same status. VELMOR_ERR_NOMEM;
// VELMOR_ERR_NEIGHBOR when a move leads out of the listed representatives' orbits;
// VELMOR_ERR_INCONSISTENT when their orbits do not make up the component's nodes.
[[nodiscard]] velmor_status list_rank_rows(const velmor_census &census, uint64_t component,
                                           element_set group, thread_team &team, MPI_Comm comm,
                                           heap_meter &meter, rank_rows &out) noexcept;

}  // namespace velmor::spectral::detail
