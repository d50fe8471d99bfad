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
#include "row_blocks.hpp"
#include "thread_team.hpp"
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

// local[j] = the local number of graph node j in the component of root (of size nodes), or
// VELMOR_NONE outside it: 4 bytes per graph node. VELMOR_ERR_INCONSISTENT when the members do not
// number size.
[[nodiscard]] velmor_status number_members(const velmor_graph &graph, uint32_t root, uint32_t size,
                                           heap_meter &meter,
                                           metered_array<uint32_t> &local) noexcept;

// The local numbers of the x-, y- and z-images of member node j; VELMOR_ERR_NEIGHBOR when one is
// out of range or outside the component.
[[nodiscard]] inline velmor_status member_images(const velmor_graph &graph, const uint32_t *local,
                                                 uint32_t j, uint32_t images[3]) noexcept {
    for (int move = 0; move < 3; ++move) {
        const uint32_t image = graph.nodes[j].neighbor[move];
        if (image >= graph.node_count || local[image] == VELMOR_NONE) return VELMOR_ERR_NEIGHBOR;
        images[move] = local[image];
    }
    return VELMOR_OK;
}

// Copies the component's rows. Scratch: 4 bytes per graph node, released before returning.
[[nodiscard]] velmor_status copy_rows(const velmor_graph &graph, uint32_t root, uint32_t size,
                                      heap_meter &meter, component_rows &out) noexcept;

// (A·v)[l], reading the three images of row l.
[[nodiscard]] inline double adjacent_sum(const double *v, const uint32_t *row) noexcept {
    return v[row[0]] + v[row[1]] + v[row[2]];
}

// Always inlined, as binned_operator::view::prefetch.
[[gnu::always_inline]] inline void prefetch_far_image(const double *v, const uint32_t *images,
                                                      uint32_t row, uint32_t rows) noexcept {
    if (row + kPrefetchRows < rows)
        __builtin_prefetch(v + images[3 * std::size_t{row + kPrefetchRows}], 0, 3);
}

// The operator over component_rows, for passes that apply A (see binned_rows.hpp for the other
// form, with the same interface): every image is read from the vector itself.
class gathered_operator {
  public:
    explicit gathered_operator(const component_rows &rows) noexcept
        : images_(rows.images.data()), n_(rows.n) {}

    [[nodiscard]] uint32_t rows() const noexcept { return n_; }

    // Where a pass finds the images of its rows: the x-, y- and z-image values of row i of v.
    class view {
      public:
        explicit view(const uint32_t *images, uint32_t n) noexcept : images_(images), n_(n) {}
        // Always inlined, as binned_operator::view::prefetch.
        [[gnu::always_inline]] void prefetch(const double *v, uint32_t i) const noexcept {
            prefetch_far_image(v, images_, i, n_);
        }
        [[nodiscard]] double x(const double *v, uint32_t i) const noexcept {
            return v[images_[3 * std::size_t{i}]];
        }
        [[nodiscard]] double y(const double *v, uint32_t i) const noexcept {
            return v[images_[3 * std::size_t{i} + 1]];
        }
        [[nodiscard]] double z(const double *v, uint32_t i) const noexcept {
            return v[images_[3 * std::size_t{i} + 2]];
        }

      private:
        const uint32_t *images_;
        uint32_t n_;
    };

    // Hands row values on to the next pass that reads images; here there is nothing to do.
    struct publisher {
        void put(uint32_t, double) const noexcept {}
    };

    // body(begin, end, sums, view) over every block of rows, as for_each_block. A pass reads the
    // images of any vector through the view.
    template <class Body>
    void apply_pass(thread_team &team, double *partials, unsigned width,
                    Body &&body) const noexcept {
        const view rows(images_, n_);
        for_each_block(team, n_, partials, width, [&](uint32_t begin, uint32_t end, double *sums) {
            body(begin, end, sums, rows);
        });
    }

    // body(begin, end, sums, publisher) over every block of rows; put(i, v[i]) for every row of
    // the vector v that the next apply_pass reads.
    template <class Body>
    void publish_pass(thread_team &team, double *partials, unsigned width, Body &&body) noexcept {
        const publisher none;
        for_each_block(team, n_, partials, width, [&](uint32_t begin, uint32_t end, double *sums) {
            body(begin, end, sums, none);
        });
    }

  private:
    const uint32_t *images_;
    uint32_t n_;
};

}  // namespace velmor::spectral::detail
