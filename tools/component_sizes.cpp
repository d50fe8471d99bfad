#include "component_sizes.hpp"

#include <algorithm>
#include <bit>

namespace velmor_cli {

std::vector<size_bin> size_histogram(const velmor::graph &g) {
    std::vector<uint32_t> counts(33, 0);
    for (const velmor_component &c : g.components())
        ++counts[std::bit_width(std::max(c.size, uint32_t{1})) - 1];
    std::vector<size_bin> bins;
    for (uint32_t k = 0; k < 32; ++k)
        if (counts[k] != 0)
            bins.push_back(
                {uint32_t{1} << k, static_cast<uint32_t>((uint64_t{2} << k) - 1), counts[k]});
    return bins;
}

}  // namespace velmor_cli
