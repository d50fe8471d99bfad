// Stage 7 of a build: the component table of a finished node array.
#pragma once

#include <cstdint>

#include "common/heap.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// One entry per root by increasing root, root_node pointing into nodes, sizes counted in one
// pass. Returns VELMOR_OK, VELMOR_ERR_NOMEM, or VELMOR_ERR_INCONSISTENT when the roots disagree
// with component_count or a node's root is not a root.
[[nodiscard]] velmor_status make_component_table(const velmor_node *nodes, uint32_t node_count,
                                                 uint32_t component_count,
                                                 heap_block<velmor_component> &out);

}  // namespace velmor::detail
