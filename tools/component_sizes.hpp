// The histogram of component sizes by powers of two that `velmor info`, `velmor census` and
// `velmor sweep --format jsonl` print, from libvelmor_census's summary of a table
// (velmor::summarize, velmor/census.hpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "velmor/census.h"

namespace velmor_cli {

// Bin k counts the components whose size lies in [2^k, 2^(k+1) - 1].
struct size_bin {
    uint64_t min, max, components;
};

// The bins that hold at least one component, smallest sizes first.
[[nodiscard]] std::vector<size_bin> size_histogram(const velmor_census_summary &s);

// The histogram as a table with a bar per bin, under the heading "component sizes:".
void print_size_histogram(std::FILE *to, const std::vector<size_bin> &bins);

}  // namespace velmor_cli
