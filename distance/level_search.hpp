// Breadth-first search over every node of one component, level by level, in three bit maps of
// 2p² bits each (a bit per node number, surface.hpp): the nodes reached, the level being
// expanded and the level being found. The threads share out the words of the expanded level,
// set the bits of new nodes with atomic or, and clear the words they have expanded, so that
// the found level becomes the next expanded one and the map of the old one is empty again.
#pragma once

#include <cstdint>

#include "growing_list.hpp"
#include "progress.hpp"
#include "surface.hpp"
#include "velmor/velmor.h"

namespace velmor::distance_detail {

// What one search found.
struct levels {
    growing_list sizes;     // sizes[k]: nodes at distance k from the start
    uint32_t eccentricity;  // the last distance with a node
    uint64_t farthest;      // the smallest node number at that distance
    uint64_t reached;       // the component's size
};

class level_search {
  public:
    level_search(const surface &s, unsigned threads, heap_meter &meter,
                 const progress_writer &progress)
        : surface_(s), threads_(threads), meter_(meter), progress_(progress) {}

    // The three maps: false when the heap refuses them.
    [[nodiscard]] bool prepare();

    // The levels around the node numbered start. With keep_from ≤ the eccentricity, the node
    // numbers of every level from keep_from on are appended to kept, each level's in increasing
    // order, and level_starts gets the position in kept where each such level begins.
    [[nodiscard]] velmor_status run(uint64_t start, levels &out, uint32_t keep_from = UINT32_MAX,
                                    growing_list *kept = nullptr,
                                    growing_list *level_starts = nullptr);

    // Bytes the three maps take for the modulus p.
    [[nodiscard]] static uint64_t map_bytes(uint32_t p);

    [[nodiscard]] unsigned threads_run() const { return threads_run_; }

  private:
    struct level_outcome {
        uint64_t found;
        uint64_t smallest;
    };
    level_outcome expand(uint64_t *current, uint64_t *next, growing_list *kept);
    void clear_reached();
    [[nodiscard]] unsigned threads_for(uint64_t work, uint64_t chunk) const;

    const surface &surface_;
    unsigned threads_;
    heap_meter &meter_;
    const progress_writer &progress_;
    counted_block<uint64_t> reached_, first_, second_;
    uint64_t words_ = 0;
    unsigned threads_run_ = 1;
};

}  // namespace velmor::distance_detail
