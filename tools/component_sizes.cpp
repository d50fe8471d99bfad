#include "component_sizes.hpp"

#include <algorithm>
#include <string>

namespace velmor_cli {
namespace {

velmor_census_summary summary_of(const std::vector<uint64_t> &sizes) {
    velmor_census_summary s;
    // Every size of a finished table is at least 1, so the library cannot refuse it.
    (void)velmor_census_summarize(sizes.data(), sizes.size(), &s);
    return s;
}

}  // namespace

velmor_census_summary summarize(const velmor::graph &g) {
    std::vector<uint64_t> sizes;
    sizes.reserve(g.component_count());
    for (const velmor_component &c : g.components())
        sizes.push_back(c.size);
    return summary_of(sizes);
}

velmor_census_summary summarize(const velmor_census &c) {
    std::vector<uint64_t> sizes;
    sizes.reserve(static_cast<std::size_t>(c.component_count));
    for (uint64_t i = 0; i < c.component_count; ++i)
        sizes.push_back(c.components[i].size);
    return summary_of(sizes);
}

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
        const int bar = static_cast<int>((40 * bin.components + widest - 1) / widest);
        std::fprintf(to, "%23s  %10llu  %s\n", range.c_str(),
                     static_cast<unsigned long long>(bin.components),
                     std::string(static_cast<std::size_t>(bar), '#').c_str());
    }
}

}  // namespace velmor_cli
