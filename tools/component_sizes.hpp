// A graph's component sizes summed up: the histogram by powers of two that `velmor info` and
// `velmor sweep --format jsonl` print.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor/velmor.hpp"

namespace velmor_cli {

// Bin k counts the components whose size lies in [2^k, 2^(k+1) - 1].
struct size_bin {
    uint32_t min, max, components;
};

// The bins that hold at least one component, smallest sizes first.
[[nodiscard]] std::vector<size_bin> size_histogram(const velmor::graph &g);

}  // namespace velmor_cli
