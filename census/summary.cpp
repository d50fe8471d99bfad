// velmor_census_summarize: a component table summed up, as velmor sweep prints a surface.
#include <bit>

#include "velmor/census.h"

extern "C" VELMOR_CENSUS_API velmor_status velmor_census_summarize(const uint64_t *sizes,
                                                                   uint64_t count,
                                                                   velmor_census_summary *out) {
    if (out == nullptr || (sizes == nullptr && count != 0)) return VELMOR_ERR_INVALID;
    velmor_census_summary s{};
    s.component_count = count;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t size = sizes[i];
        if (size == 0) return VELMOR_ERR_INVALID;
        s.node_count += size;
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
    for (uint64_t i = 0; i < count; ++i)
        if (sizes[i] * 100 >= s.node_count) ++s.large;
    *out = s;
    return VELMOR_OK;
}
