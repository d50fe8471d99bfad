// The solution graph: nodes in their fixed order, their three move images and their roots.
//
// This is the one entry the build uses to construct a graph, so the way the graph is computed
// can change behind it without touching the build, the component table or the export.
#pragma once

#include <cstdint>

#include "heap.hpp"
#include "surface.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

struct solution_graph {
    heap_block<velmor_node> nodes;  // node_count finished nodes (the block may be larger)
    uint32_t node_count = 0;
    uint32_t component_count = 0;
};

// Enumerates every solution of s into a node in the fixed order, resolves each node's x-, y-
// and z-move images and labels the components, so that every node's root is the smallest node
// index of its component. Returns VELMOR_OK, VELMOR_ERR_NOMEM, or one of the guards
// VELMOR_ERR_CAPACITY, VELMOR_ERR_FIBER, VELMOR_ERR_NEIGHBOR; on failure out holds nothing.
[[nodiscard]] velmor_status build_solution_graph(const surface &s, solution_graph &out);

}  // namespace velmor::detail
