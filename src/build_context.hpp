// What the passes of an odd-p build share: the reduced surface, the tables the moves are
// resolved through and the node array being written (build_context), and the layout of the
// rows that the enumeration leaves for the x-move pass (row_layout).
#pragma once

#include <cstdint>

#include "common/heap.hpp"
#include "fast_mod.hpp"
#include "reduced_surface.hpp"
#include "root_table.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

struct build_context {
    uint32_t p;
    uint32_t A;
    uint32_t B;
    uint32_t C;
    uint32_t half_below;  // (p − 1)/2, the largest smaller square root
    fast_mod mod_p;
    const reduced_surface *s;
    const root_entry *roots;  // p entries (root_table.hpp)
    velmor_node *nodes;       // node_count entries, the exact number of solutions
    uint32_t node_count;
};

// Where each row starts in the node array and how many nodes each column holds: written by
// the enumeration, read by the x-move pass, which walks the array column block by column block.
struct row_layout {
    heap_block<uint32_t> row_start;     // p entries: the first node of each row x
    heap_block<uint32_t> column_nodes;  // p entries: the nodes of all pairs (x, y) of each y

    [[nodiscard]] bool allocate(uint32_t p) {
        row_start = velmor::detail::allocate<uint32_t>(p);
        column_nodes = allocate_zeroed<uint32_t>(p);
        return row_start && column_nodes;
    }
};

}  // namespace velmor::detail
