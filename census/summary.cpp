// velmor_census_summarize and velmor_census_summarize_graph: a component table summed up, as
// velmor sweep prints a surface.
#include <bit>

#include "velmor/census.h"

namespace {

// The summary of the count sizes size_of(0), size_of(1), ... in the table's order; refused when
// a size is 0 or the node count they add up to does not fit 64 bits.
template <class Sizes>
velmor_status summarize_sizes(Sizes size_of, uint64_t count, velmor_census_summary *out) {
    velmor_census_summary s{};
    s.component_count = count;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t size = size_of(i);
        if (size == 0 || __builtin_add_overflow(s.node_count, size, &s.node_count))
            return VELMOR_ERR_INVALID;
        ++s.histogram[std::bit_width(size) - 1];
        // The first of the largest size keeps its place; an equal one later is the second.
        if (size > s.largest) {
            s.second = s.largest;
            s.largest = size;
            s.largest_index = i;
        } else if (size > s.second) {
            s.second = size;
        }
    }
    // 100 * size >= node_count, without the product, which may pass 64 bits.
    const uint64_t one_percent = s.node_count / 100 + (s.node_count % 100 != 0 ? 1 : 0);
    for (uint64_t i = 0; i < count; ++i)
        if (size_of(i) >= one_percent) ++s.large;
    *out = s;
    return VELMOR_OK;
}

}  // namespace

extern "C" VELMOR_CENSUS_API velmor_status velmor_census_summarize(const uint64_t *sizes,
                                                                   uint64_t count,
                                                                   velmor_census_summary *out) {
    if (out == nullptr || (sizes == nullptr && count != 0)) return VELMOR_ERR_INVALID;
    return summarize_sizes([sizes](uint64_t i) { return sizes[i]; }, count, out);
}

extern "C" VELMOR_CENSUS_API velmor_status
velmor_census_summarize_graph(const velmor_graph *graph, velmor_census_summary *out) {
    if (graph == nullptr || out == nullptr ||
        (graph->components == nullptr && graph->component_count != 0))
        return VELMOR_ERR_INVALID;
    const velmor_component *table = graph->components;
    return summarize_sizes([table](uint64_t i) { return uint64_t{table[i].size}; },
                           graph->component_count, out);
}
