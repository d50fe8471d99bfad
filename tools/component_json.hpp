// A component, a surface and the component size histogram, as the JSON of the commands shows
// them.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <vector>

#include "component_sizes.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {

// {"root": R, "x": X, "y": Y, "z": Z, "size": N}: the root node's index and coordinates.
inline nlohmann::ordered_json component_json(const velmor_component &c) {
    return {{"root", c.root},
            {"x", c.root_node->x},
            {"y", c.root_node->y},
            {"z", c.root_node->z},
            {"size", c.size}};
}

// {"a": A, "b": B, "c": C, "d": D, "p": P, "nodes": N}: the surface as given and its node
// count, the first keys of every command's JSON object about one graph.
inline nlohmann::ordered_json surface_json(const velmor::graph &g) {
    return {{"a", g.a()}, {"b", g.b()}, {"c", g.c()},
            {"d", g.d()}, {"p", g.p()}, {"nodes", g.node_count()}};
}

// Seconds to the microsecond, as every JSON output gives them: more digits would only be noise.
inline double microseconds(double seconds) {
    return std::round(seconds * 1e6) / 1e6;
}

// [{"min": 1, "max": 1, "components": 4}, ...]: one object per bin of the size histogram.
inline nlohmann::ordered_json size_histogram_json(const std::vector<size_bin> &bins) {
    nlohmann::ordered_json histogram = nlohmann::ordered_json::array();
    for (const size_bin &bin : bins)
        histogram.push_back({{"min", bin.min}, {"max", bin.max}, {"components", bin.components}});
    return histogram;
}

}  // namespace velmor_cli
