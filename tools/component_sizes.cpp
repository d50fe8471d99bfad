/*
 * Turns a summary's 64 power-of-two counters into a list of the non-empty bins, then prints that
 * list with bars scaled to the fullest bin.
 */
#include "component_sizes.hpp"

#include <algorithm>
#include <string>

namespace velmor_cli {
std::vector<size_bin> size_histogram(const velmor_census_summary &s) {
    std::vector<size_bin> bins;
    for (uint32_t k = 0; k < 64; ++k)
        if (s.histogram[k] != 0)
            bins.push_back(
                {uint64_t{1} << k, k == 63 ? UINT64_MAX : (uint64_t{2} << k) - 1, s.histogram[k]});
    return bins;
}

void print_size_histogram(std::FILE *to, const std::vector<size_bin> &bins) {
    uint64_t widest = 0;
    for (const size_bin &bin : bins)
        widest = std::max(widest, bin.components);
    std::fprintf(to, "\ncomponent sizes:\n%23s  %10s\n", "size", "components");
    for (const size_bin &bin : bins) {
        const std::string range =
            bin.min == 1 ? "1" : std::to_string(bin.min) + ".." + std::to_string(bin.max);
        // Rounds up, so a non-empty bin gets at least one mark: 1 against a widest of 1000 gives
        // (40 + 999) / 1000 = 1, and the widest gets 40.
        const int bar = static_cast<int>((40 * bin.components + widest - 1) / widest);
        std::fprintf(to, "%23s  %10llu  %s\n", range.c_str(),
                     static_cast<unsigned long long>(bin.components),
                     std::string(static_cast<std::size_t>(bar), '#').c_str());
    }
}

}  // namespace velmor_cli
