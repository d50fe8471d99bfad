// Union-find over pieces, and the labelling of the nodes with their components' roots.
//
// A piece is a set of nodes already known to be connected: for odd p the nodes of one row
// linked by their y- and z-moves (row_pieces.hpp), far fewer pieces than nodes; for p = 2 every
// node on its own. A union lets the smaller piece win, so every set's root is its smallest
// member and a parent is never larger than its child. That makes the final labelling
// independent of the order in which edges are merged, and lets flattening finish in one
// front-to-back sweep.
#pragma once

#include <cstdint>

#include "common/heap.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// Pieces are numbered in the order of their smallest node, so a set's root piece is the one
// holding the component's smallest node.
class piece_forest {
  public:
    // Room for count pieces, each its own set. Returns false when the allocation fails.
    [[nodiscard]] bool allocate_for(uint32_t count);

    // The root piece of i's set; compresses the whole path.
    [[gnu::always_inline]] uint32_t find(uint32_t i) {
        uint32_t *parent = parent_.get();
        uint32_t root = i;
        while (parent[root] != root)
            root = parent[root];
        while (parent[i] != root) {
            const uint32_t next = parent[i];
            parent[i] = root;
            i = next;
        }
        return root;
    }

    [[gnu::always_inline]] void unite(uint32_t a, uint32_t b) {
        const uint32_t ra = find(a);
        const uint32_t rb = find(b);
        if (ra < rb) {
            parent_.get()[rb] = ra;
        } else if (rb < ra) {
            parent_.get()[ra] = rb;
        }
    }

    // Stage 6: turns the root field of every node from its piece number into the smallest node
    // index of its component and sets component_count. The nodes must meet each piece's first
    // node in piece order, as the numbering promises; a node that names a later piece early, or
    // a piece beyond the count, makes it return VELMOR_ERR_INCONSISTENT.
    [[nodiscard]] velmor_status label_nodes(velmor_node *nodes, uint32_t node_count,
                                            uint32_t &component_count);

  private:
    heap_block<uint32_t> parent_;
    heap_block<uint32_t> first_node_;  // filled while labelling
    uint32_t count_ = 0;
};

}  // namespace velmor::detail
