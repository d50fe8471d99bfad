// What the library itself says about a surface, for the tool tests to compare the tool's
// output with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "velmor/velmor.hpp"

namespace velmor_tool_test {

inline std::vector<velmor_component> by_size(const velmor::graph &g) {
    std::vector<velmor_component> sorted(g.components().begin(), g.components().end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &l, const auto &r) { return l.size > r.size; });
    return sorted;
}

// Components per power-of-two size class [2^k, 2^(k+1) - 1], keyed by 2^k.
inline std::map<uint32_t, uint32_t> size_classes(const velmor::graph &g) {
    std::map<uint32_t, uint32_t> classes;
    for (const velmor_component &c : g.components()) {
        uint32_t low = 1;
        while (low <= c.size / 2)
            low *= 2;
        ++classes[low];
    }
    return classes;
}

}  // namespace velmor_tool_test
