// What the phases of one census share: the surface, its tables, the union-find over slots, the
// threads and the tallies that the result reports.
#pragma once

#include <atomic>
#include <cstdint>

#include "arithmetic.hpp"
#include "counted_heap.hpp"
#include "cyclic_logs.hpp"
#include "pieces.hpp"
#include "progress.hpp"
#include "row_conics.hpp"
#include "slot_forest.hpp"
#include "workers.hpp"

namespace velmor::census_detail {

struct census_tallies {
    std::atomic<uint64_t> links_followed{0};
    std::atomic<uint64_t> closure_nodes{0};
    std::atomic<bool> large_closed{false};  // a component besides the largest held ≥ 1 % and was
                                            // checked node by node
    std::atomic<bool> large_by_character{false};  // one held ≥ 1 % and a kept character proved
                                                  // it closed
};

struct census_state {
    const cyclic_logs &logs;
    const piece_arithmetic &pieces;
    slot_forest &forest;
    heap_meter &meter;
    progress_writer &progress;
    census_tallies &tallies;
    unsigned threads;  // asked for; each phase runs on at most this many
    uint64_t seed;
};

}  // namespace velmor::census_detail
