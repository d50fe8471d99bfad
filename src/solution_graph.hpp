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
    heap_block<velmor_node> nodes;  // node_count finished nodes
    uint32_t node_count = 0;
    uint32_t component_count = 0;
};

// Enumerates every solution of s into a node in the fixed order, resolves each node's x-, y-
// and z-move images and labels the components, so that every node's root is the smallest node
// index of its component. The node block holds exactly node_count nodes. Returns VELMOR_OK,
// VELMOR_ERR_NOMEM, or one of the guards VELMOR_ERR_CAPACITY (more nodes than the pairs' counts
// allow) and VELMOR_ERR_NEIGHBOR (a move image that is not a node, or an edge whose two ends
// disagree); on failure out holds nothing.
[[nodiscard]] velmor_status build_solution_graph(const surface &s, solution_graph &out);

}  // namespace velmor::detail
