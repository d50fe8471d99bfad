// Union-find over pieces and the labelling of the nodes: see piece_forest.hpp.
#include "piece_forest.hpp"

#include "velmor/memory.hpp"

namespace velmor::detail {

static_assert(2 * sizeof(uint32_t) == piece_bytes,
              "the memory estimate counts a parent and a first node per piece");

bool piece_forest::allocate_for(uint32_t count) {
    parent_ = allocate<uint32_t>(count);
    first_node_ = allocate<uint32_t>(count);
    if (!parent_ || !first_node_) return false;
    for (uint32_t i = 0; i < count; ++i)
        parent_.get()[i] = i;
    count_ = count;
    return true;
}

velmor_status piece_forest::label_nodes(velmor_node *nodes, uint32_t node_count,
                                        uint32_t &component_count) {
    uint32_t *parent = parent_.get();
    uint32_t *first_node = first_node_.get();
    // A parent is never larger than its piece, so one front-to-back sweep points every piece
    // straight at its set's root.
    for (uint32_t i = 0; i < count_; ++i)
        parent[i] = parent[parent[i]];
    uint32_t next = 0;  // the piece whose first node comes next
    uint32_t components = 0;
    for (uint32_t i = 0; i < node_count; ++i) {
        const uint32_t piece = nodes[i].root;
        if (piece == next) {
            if (next == count_) return VELMOR_ERR_INCONSISTENT;
            first_node[next++] = i;
            if (parent[piece] == piece) ++components;
        } else if (piece > next) {
            return VELMOR_ERR_INCONSISTENT;
        }
        // The root piece's first node was met no later than this piece's.
        nodes[i].root = first_node[parent[piece]];
    }
    if (next != count_) return VELMOR_ERR_INCONSISTENT;
    component_count = components;
    return VELMOR_OK;
}

}  // namespace velmor::detail
