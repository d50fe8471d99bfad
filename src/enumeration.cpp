// The rows of an odd-p build: see enumeration.hpp.
#include "enumeration.hpp"

#include "discriminant.hpp"
#include "fast_mod.hpp"
#include "interim_fields.hpp"
#include "pair_slot.hpp"
#include "root_table.hpp"
#include "row_pieces.hpp"

namespace velmor::detail {
namespace {

// v / 2 modulo p, for a residue v.
[[gnu::always_inline]] inline uint32_t halve(uint32_t v, uint32_t p) {
    return (v & 1) != 0 ? (v + p) >> 1 : v >> 1;
}

// Appends the nodes of row x from index first, with their z-moves, records in pair_start the
// first node of each pair (x, y) of the row by y (then the row's end at p), and adds each
// pair's nodes to its column's count. Returns the end of the row, or VELMOR_NONE when the
// nodes would exceed the array.
//
// Whether a pair has 0, 1 or 2 nodes is as good as random, so a branch on it would be
// mispredicted at about every other pair. Instead both of a pair's candidate nodes are always
// written, and the index advances by the count: a candidate that is not a node is overwritten by
// the next pair's. Only the last two places of the array are written with care.
[[gnu::always_inline]] inline uint32_t write_row_nodes(const build_context &ctx, uint32_t x,
                                                       uint32_t first, uint32_t *pair_start,
                                                       uint32_t *column_nodes) {
    const uint32_t p = ctx.p;
    discriminant_row row(*ctx.s, x);
    uint32_t i = first;
    for (uint32_t y = 0; y < p; ++y, row.advance()) {
        pair_start[y] = i;
        const root_entry e = ctx.roots[row.discriminant()];
        const uint32_t count = root_count_of(e);
        column_nodes[y] += count;
        const uint32_t m = row.m();
        const uint32_t s = root_of(e);
        const uint32_t z0 = halve(reduce_once(m + s, p), p);      // (m + s)/2
        const uint32_t z1 = halve(reduce_once(m + p - s, p), p);  // (m − s)/2
        if (ctx.node_count - i >= 2) {
            ctx.nodes[i] =
                new_node(x, y, z0, kNoPiece, i + (count >> 1));  // its partner, or itself
            ctx.nodes[i + 1] = new_node(x, y, z1, kNoPiece, i);
        } else {
            if (count > ctx.node_count - i) return VELMOR_NONE;
            if (count == 1) ctx.nodes[i] = new_node(x, y, z0, kNoPiece, i);
        }
        i += count;
    }
    pair_start[p] = i;
    return i;
}

// The y-move image of every node of row x, and each node's x' parked in neighbor[0]. A missing
// image is only noted in the loop, which then has no branch on the data.
[[gnu::always_inline]] inline velmor_status resolve_row_y_moves(const build_context &ctx,
                                                                uint32_t x, uint32_t first,
                                                                uint32_t end,
                                                                const uint32_t *pair_start) {
    const uint32_t p = ctx.p;
    bool missing = false;
    for (uint32_t k = first; k < end; ++k) {
        velmor_node &node = ctx.nodes[k];
        const uint32_t y = node.y;
        const uint32_t z = node.z;
        // y' = x·z − y + B: the other root of the quadratic in y.
        const uint32_t y_image = reduce_twice(ctx.mod_p.product(x, z) + ctx.B + (p - y), p);
        const uint32_t image_first = pair_start[y_image];
        const uint32_t count = pair_start[y_image + 1] - image_first;
        // The sum of the z-roots of the image's pair (x, y').
        const uint32_t m_image = reduce_once(ctx.mod_p.product(x, y_image) + ctx.C, p);
        const uint32_t slot = slot_in_pair(ctx, count, m_image, z);
        missing |= slot > 1;
        node.neighbor[1] = image_first + (slot & 1);
        // x' = y·z − x + A: the other root of the quadratic in x.
        node.neighbor[0] = park(reduce_twice(ctx.mod_p.product(y, z) + ctx.A + (p - x), p));
    }
    return missing ? VELMOR_ERR_NEIGHBOR : VELMOR_OK;
}

}  // namespace

velmor_status enumerate_rows(const build_context &ctx, row_layout &layout, uint32_t &piece_count) {
    // p + 1 entries: the first node of each pair of the current row, then the row's end.
    heap_block<uint32_t> pair_start = allocate<uint32_t>(uint64_t{ctx.p} + 1);
    if (!pair_start) return VELMOR_ERR_NOMEM;
    uint32_t first = 0;
    piece_count = 0;
    for (uint32_t x = 0; x < ctx.p; ++x) {
        layout.row_start.get()[x] = first;
        const uint32_t end =
            write_row_nodes(ctx, x, first, pair_start.get(), layout.column_nodes.get());
        if (end == VELMOR_NONE) return VELMOR_ERR_CAPACITY;
        velmor_status status = resolve_row_y_moves(ctx, x, first, end, pair_start.get());
        if (status != VELMOR_OK) return status;
        status = number_row_pieces(ctx.nodes, first, end, piece_count);
        if (status != VELMOR_OK) return status;
        first = end;
    }
    return first == ctx.node_count ? VELMOR_OK : VELMOR_ERR_CAPACITY;
}

}  // namespace velmor::detail
