// Connected components (components.hpp).
//
// Find compresses the whole path; union lets the smaller root win, so a set's root is always
// its smallest member and no rank is needed. After labelling every node's root field holds its
// component's smallest node index, which is what the component table and the CSR export read.
#include "components.hpp"

#include <utility>

namespace velmor::detail {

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

namespace {

// Index of the entry for root among the first count entries (sorted by root), or count.
uint32_t entry_of(const velmor_component *table, uint32_t count, uint32_t root) {
    uint32_t lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].root < root) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < count && table[lo].root == root ? lo : count;
}

}  // namespace

velmor_status make_component_table(const velmor_node *nodes, uint32_t node_count,
                                   uint32_t component_count, heap_block<velmor_component> &out) {
    heap_block<velmor_component> table = allocate_zeroed<velmor_component>(component_count);
    if (!table) return VELMOR_ERR_NOMEM;
    velmor_component *entries = table.get();

    // One pass: a root opens the next entry; any other node adds to its root's entry, which
    // was opened earlier because a root is the smallest index of its component. Runs of nodes
    // in the same component are common, so the last entry found is tried first.
    uint32_t count = 0;
    uint32_t last = 0;
    for (uint32_t j = 0; j < node_count; ++j) {
        const uint32_t root = nodes[j].root;
        if (root == j) {
            if (count == component_count) return VELMOR_ERR_INCONSISTENT;
            entries[count] = velmor_component{&nodes[j], j, 0, 0};
            last = count++;
        } else if (count == 0 || entries[last].root != root) {
            last = entry_of(entries, count, root);
            if (last == count) return VELMOR_ERR_INCONSISTENT;
        }
        ++entries[last].size;
    }
    if (count != component_count) return VELMOR_ERR_INCONSISTENT;
    out = std::move(table);
    return VELMOR_OK;
}

}  // namespace velmor::detail
