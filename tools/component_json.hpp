// A component as the JSON of `velmor info` and `velmor components` shows it.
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

}  // namespace velmor_cli
