// One rank's share of a component's orbit table, and which values the ranks exchange.
//
// The free orbits of the whole table, in its order, are cut into one contiguous range per rank,
// of sizes differing by one at most; every rank holds every special orbit (a few per unit of p),
// whose rows read free orbits anywhere. A rank's table lists, as an orbit_table that a
// block_operator reads, its own free orbits, then the free orbits outside them that its rows
// read (its far orbits, in the whole table's order, hence grouped by the rank that holds them),
// then the special orbits; every move's target is renumbered into that order. The far orbits'
// rows are never applied and stay zero.
//
// A vector of a block on a rank holds its own free orbits' coordinates, then the special
// orbits': the operator's coordinates without the far ones. Before each application the rank
// lays the vector out in the table's order (the far values received from their ranks in place)
// and the block operator reads that.
#pragma once

#include <mpi.h>

#include <cstdint>

#include "heap_meter.hpp"
#include "orbit_table.hpp"
#include "velmor/velmor.h"

namespace velmor::spectral::detail {

struct rank_share {
    int rank = 0, ranks = 1;
    uint32_t global_free = 0;  // free orbits of the whole table
    uint32_t first_free = 0;   // the whole table's index of this rank's first free orbit
    uint32_t own_free = 0;
    uint32_t far_free = 0;
    uint32_t specials = 0;
    orbit_table table;  // [own free | far free | special], targets renumbered
    // Per rank, in orbits: how many far orbits come from it (and where they start among the far
    // ones), and how many of this rank's own it wants (and where their list starts in send_orbit).
    metered_array<int> receive_count, receive_first, send_count, send_first;
    metered_array<uint32_t> send_orbit;  // own free orbits (this rank's numbers) sent, by rank

    [[nodiscard]] uint32_t orbits() const noexcept { return own_free + far_free + specials; }
    [[nodiscard]] uint64_t sent_orbits() const noexcept { return send_orbit.size(); }
};

// This rank's share of whole (which every rank of comm holds the same), collectively: every
// rank returns the same status. VELMOR_ERR_NOMEM; VELMOR_ERR_RANGE when an exchange's count of
// values (up to three doubles an orbit) exceeds an MPI count.
[[nodiscard]] velmor_status share_of(const orbit_table &whole, MPI_Comm comm, heap_meter &meter,
                                     rank_share &out) noexcept;

// The status every rank of comm returns, collectively: the least of the ranks' own (VELMOR_OK
// only when every rank's is), so that all stop before the same collective operation.
[[nodiscard]] velmor_status agree(velmor_status mine, MPI_Comm comm) noexcept;

}  // namespace velmor::spectral::detail
