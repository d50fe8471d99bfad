// Connected components: union-find over the nodes' root fields, and the component table.
#pragma once

#include <cstdint>

#include "heap.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// The root of i's set, pointing every node on the path straight at it.
[[nodiscard]] uint32_t find_root(velmor_node *nodes, uint32_t i);

// Merges the sets of i and j; the larger root takes the smaller as its root, so every set's
// root is its smallest node index.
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
