// Bounds on a component's diameter from the fringe of one node's search tree, as iFUB finds
// them: the nodes farthest from the node are searched from, deepest level first; once every
// node deeper than level i has its eccentricity, no two nodes lie farther apart than the
// largest of those or 2i.
#pragma once

#include <cstdint>

#include "level_search.hpp"

namespace velmor::distance_detail {

struct diameter_outcome {
    uint32_t lower = 0;
    uint32_t upper = 0;
    uint32_t eccentricity = 0;  // of the start
    uint32_t searches = 0;      // nodes searched from
    uint64_t component_size = 0;
};

[[nodiscard]] velmor_status bound_diameter(level_search &search, const progress_writer &progress,
                                           uint64_t start, uint32_t max_searches,
                                           diameter_outcome &out);

}  // namespace velmor::distance_detail
