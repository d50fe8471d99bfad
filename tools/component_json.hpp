// A component and a surface as the JSON of the velmor commands shows them.
#pragma once

#include <nlohmann/json.hpp>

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

}  // namespace velmor_cli
