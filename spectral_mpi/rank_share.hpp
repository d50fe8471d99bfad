// One rank's share of a component's orbit table, and which values the ranks exchange.
//
// The free orbits of the whole table, in its order, are cut into one contiguous range per rank,
// of sizes differing by one at most (the rank numbers its own breadth-first among themselves);
// every rank holds every special orbit (a few per unit of p), whose rows read free orbits anywhere.
// A rank's table lists, as an orbit_table that a block_operator reads, its own free orbits, then
// the free orbits outside them that its rows read (its far orbits, in the whole table's order,
// hence grouped by the rank that holds them), then the special orbits; every move's target is
// renumbered into that order. The far orbits' rows are never applied and stay zero.
//
// A vector of a block on a rank holds its own free orbits' coordinates, then the special
// orbits': the operator's coordinates without the far ones. Before each application the rank
// lays the vector out in the table's order (the far values received from their ranks in place)
// and the block operator reads that.
#pragma once

#include <mpi.h>

#include <cstddef>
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
    // The own free orbits in this rank's order, breadth-first over the moves among them:
    // own_order[i] is the i-th one's place in the rank's range of the whole table's numbers,
    // own_index its inverse.
    metered_array<uint32_t> own_order, own_index;

    [[nodiscard]] uint32_t orbits() const noexcept { return own_free + far_free + specials; }
    [[nodiscard]] uint64_t sent_orbits() const noexcept { return send_orbit.size(); }
};

// The rows of the orbit table that a rank applies, with the whole table's numbers: its own free
// orbits' (a contiguous range of the whole table's free orbits, share_begin's) and every special
// orbit's, 3 moves a row. The whole table numbers its free orbits first, then the special ones.
struct rank_rows {
    surface_moves surface{};
    element_set group = 1;
    uint64_t nodes = 0;          // of the component
    uint32_t free_count = 0;     // free orbits of the whole table
    uint32_t special_count = 0;  // special orbits of the whole table
    uint32_t first_free = 0, own_free = 0;
    metered_array<uint32_t> target;              // the images' orbits, whole numbers
    metered_array<uint8_t> element;              // h with image = h·target's representative
    metered_array<uint32_t> special_stabiliser;  // per special orbit

    [[nodiscard]] uint32_t orbits() const noexcept { return free_count + special_count; }
    // The row of whole orbit i, which must be an own free orbit or a special one.
    [[nodiscard]] std::size_t row(uint32_t i) const noexcept {
        return i < free_count ? std::size_t{i - first_free}
                              : std::size_t{own_free} + (i - free_count);
    }
};

// The first free orbit of rank r's share when `ranks` ranks split `free` free orbits: shares
// differ in size by one at most.
[[nodiscard]] uint32_t share_begin(int r, int ranks, uint32_t free) noexcept;

// This rank's share from its rows (which every rank of comm lists for itself), collectively:
// every rank returns the same status. VELMOR_ERR_NOMEM; VELMOR_ERR_RANGE when an exchange's
// count of values (up to three doubles an orbit) exceeds an MPI count.
[[nodiscard]] velmor_status share_of(const rank_rows &whole, MPI_Comm comm, heap_meter &meter,
                                     rank_share &out) noexcept;

// The status every rank of comm returns, collectively: the least of the ranks' own (VELMOR_OK
// only when every rank's is), so that all stop before the same collective operation.
[[nodiscard]] velmor_status agree(velmor_status mine, MPI_Comm comm) noexcept;

}  // namespace velmor::spectral::detail
