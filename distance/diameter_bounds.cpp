#include "diameter_bounds.hpp"

#include <algorithm>

namespace velmor::distance_detail {

namespace {

// The shallowest level from which every deeper level fits `budget` searches; the deepest
// level itself when even it does not (it is then searched from in part).
uint32_t fringe_start(const growing_list &sizes, uint32_t eccentricity, uint64_t budget) {
    uint32_t from = eccentricity;
    uint64_t used = sizes[eccentricity];
    while (from > 1 && used + sizes[from - 1] <= budget) {
        --from;
        used += sizes[from];
    }
    return from;
}

}  // namespace

velmor_status bound_diameter(level_search &search, const progress_writer &progress, uint64_t start,
                             uint32_t max_searches, diameter_outcome &out) {
    levels tree;
    if (const velmor_status st = search.run(start, tree); st != VELMOR_OK) return st;
    out = {tree.eccentricity, 2 * tree.eccentricity, tree.eccentricity, 1, tree.reached};
    progress.searches(1);
    if (tree.eccentricity == 0 || max_searches == 1) return VELMOR_OK;

    // The same search again, keeping the fringe's nodes.
    const uint32_t keep_from = fringe_start(tree.sizes, tree.eccentricity, max_searches - 1);
    growing_list fringe, level_starts;
    if (const velmor_status st = search.run(start, tree, keep_from, &fringe, &level_starts);
        st != VELMOR_OK)
        return st;

    levels other;
    for (uint32_t i = tree.eccentricity; i >= keep_from; --i) {
        const std::size_t k = i - keep_from;
        const std::size_t begin = level_starts[k];
        const std::size_t end = k + 1 < level_starts.size() ? level_starts[k + 1] : fringe.size();
        for (std::size_t j = begin; j < end; ++j) {
            if (out.searches == max_searches) return VELMOR_OK;
            if (const velmor_status st = search.run(fringe[j], other); st != VELMOR_OK) return st;
            out.lower = std::max(out.lower, other.eccentricity);
            progress.searches(++out.searches);
        }
        // Every node deeper than i - 1 has been searched from.
        out.upper = std::max(out.lower, 2 * (i - 1));
        if (out.lower >= out.upper) return VELMOR_OK;
        if (i == 1) break;
    }
    return VELMOR_OK;
}

}  // namespace velmor::distance_detail
