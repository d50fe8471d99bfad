// Connected components: union-find over the nodes' root fields, and the component table.
//
// While a graph is built, each node's root field is its union-find parent. A union lets the
// smaller root win, so every set's root is its smallest node index, and a node's parent is never
// larger than the node itself. That makes the final labelling independent of the order in which
// edges are merged, and lets flattening finish in one front-to-back sweep.
#pragma once

#include <cstdint>

#include "heap.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// The root of i's set, pointing every node on the path straight at it.
[[gnu::always_inline]] inline uint32_t find_root(velmor_node *nodes, uint32_t i) {
    uint32_t root = i;
    while (nodes[root].root != root)
        root = nodes[root].root;
    while (nodes[i].root != root) {
        const uint32_t parent = nodes[i].root;
        nodes[i].root = root;
        i = parent;
    }
    return root;
}

// Merges the set of j into the set whose root is set_root (both kept by the caller), the
// smaller root winning; set_root becomes the merged set's root.
[[gnu::always_inline]] inline void join(velmor_node *nodes, uint32_t &set_root, uint32_t j) {
    const uint32_t other = find_root(nodes, j);
    if (other < set_root) {
        nodes[set_root].root = other;
        set_root = other;
    } else if (set_root < other) {
        nodes[other].root = set_root;
    }
}

// Merges the sets of i and j; the larger root takes the smaller as its root.
void unite(velmor_node *nodes, uint32_t i, uint32_t j);

// Points every node straight at its root and returns the number of components.
[[nodiscard]] uint32_t flatten_components(velmor_node *nodes, uint32_t node_count);

// Builds the component table of a finished node array: one entry per root by increasing root,
// root_node pointing into nodes, sizes counted in one pass. Returns VELMOR_OK, VELMOR_ERR_NOMEM,
// or VELMOR_ERR_INCONSISTENT when the roots disagree with component_count or a node's root is
// not a root.
[[nodiscard]] velmor_status make_component_table(const velmor_node *nodes, uint32_t node_count,
                                                 uint32_t component_count,
                                                 heap_block<velmor_component> &out);

}  // namespace velmor::detail
