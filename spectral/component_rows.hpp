// A component's rows: for each local node l (local numbers follow increasing global index, as
// in velmor_component_csr) the local numbers of its x-, y- and z-move images, 12 bytes a row.
//
// The operator y = A·v is then y[l] = v[rows[3l]] + v[rows[3l+1]] + v[rows[3l+2]]: a move that
// fixes a node reads the node's own entry, so it counts once on the diagonal. In this order the
// z-image (same x and y) is the next or previous row and the y-image (same x) lies within about
// p rows; only the x-image is far, and it is prefetched a few rows ahead.
#pragma once

#include <cstdint>

#include "heap_meter.hpp"
#include "velmor/velmor.h"

namespace velmor::spectral::detail {

// Rows ahead of the current one whose far (x-image) entry is prefetched.
inline constexpr uint32_t kPrefetchRows = 16;

struct component_rows {
    uint32_t root = VELMOR_NONE;
    uint32_t n = 0;
    metered_array<uint32_t> images;  // 3·n local indices, move order per row
};

// Checks that root names a component of graph and gives its size; allocates nothing.
// VELMOR_ERR_INVALID when graph is null, root is out of range, not a root, or has no entry in
// the component table.
[[nodiscard]] velmor_status find_component(const velmor_graph *graph, uint32_t root,
                                           uint32_t &size) noexcept;

// Copies the component's rows. Scratch: 4 bytes per graph node, released before returning.
[[nodiscard]] velmor_status copy_rows(const velmor_graph &graph, uint32_t root, uint32_t size,
                                      heap_meter &meter, component_rows &out) noexcept;

// (A·v)[l], reading the three images of row l.
[[nodiscard]] inline double adjacent_sum(const double *v, const uint32_t *row) noexcept {
    return v[row[0]] + v[row[1]] + v[row[2]];
}

inline void prefetch_far_image(const double *v, const uint32_t *images, uint32_t row,
                               uint32_t rows) noexcept {
    if (row + kPrefetchRows < rows)
        __builtin_prefetch(v + images[3 * std::size_t{row + kPrefetchRows}], 0, 3);
}

}  // namespace velmor::spectral::detail
