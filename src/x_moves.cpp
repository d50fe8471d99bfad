// The x-move pass over blocks of columns: see x_moves.hpp.
#include "x_moves.hpp"

#include <cstddef>

#include "discriminant.hpp"
#include "interim_fields.hpp"
#include "pair_slot.hpp"
#include "root_table.hpp"
#include "velmor/memory.hpp"

namespace velmor::detail {
namespace {

// A node's entry in the block's scratch table.
struct piece_and_image {
    uint32_t piece;
    uint32_t image;
};
static_assert(sizeof(uint32_t) + sizeof(piece_and_image) == x_move_bytes_per_entry,
              "the memory estimate counts a pair-table and a scratch entry per block entry");

// An x-edge met from its later end, node, whose earlier end has scratch entry other.
struct pending_edge {
    uint32_t other;
    uint32_t node;
    uint32_t piece;
};

struct block_tables {
    uint32_t capacity;
    uint32_t *pair_offset;  // capacity + 1 entries: pair (x, y0 + u) at x·width + u, then the end
    piece_and_image *scratch;  // capacity entries, the block's nodes in row order
    uint32_t *part_start;      // p entries: the first node of each row's part of the block
    uint32_t *to_index;        // p entries: node index minus scratch position, for each row
    pending_edge *pending[2];  // the edges of the last two rows, room for one row's part each
    uint32_t pending_count[2];
};

struct block {
    uint32_t y0;
    uint32_t width;  // columns y0 … y0 + width − 1
};

// The next block from column y0: as many columns as fit the capacity in nodes and in pairs.
block next_block(const build_context &ctx, const uint32_t *column_nodes, const block_tables &t,
                 uint32_t y0) {
    const uint32_t max_width = (t.capacity - 1) / ctx.p;  // p·width + 1 pair entries fit
    uint64_t held = column_nodes[y0];
    uint32_t width = 1;
    while (y0 + width < ctx.p && width < max_width && held + column_nodes[y0 + width] <= t.capacity)
        held += column_nodes[y0 + width++];
    return {y0, width};
}

// Fills the pair table of block b from the discriminants, and each row's translation from
// scratch position to node index.
velmor_status lay_out_block(const build_context &ctx, block b, block_tables &t) {
    uint32_t held = 0;
    uint32_t *entry = t.pair_offset;
    for (uint32_t x = 0; x < ctx.p; ++x) {
        t.to_index[x] = t.part_start[x] - held;  // wraps, and wraps back when added to a position
        discriminant_row row(*ctx.s, x, b.y0);
        for (uint32_t u = 0; u < b.width; ++u, row.advance()) {
            *entry++ = held;
            held += root_count_of(ctx.roots[row.discriminant()]);
        }
        if (held > t.capacity) return VELMOR_ERR_CAPACITY;
    }
    *entry = held;
    return VELMOR_OK;
}

[[gnu::always_inline]] inline uint32_t row_part_size(const block_tables &t, block b, uint32_t x) {
    return t.pair_offset[(x + 1) * b.width] - t.pair_offset[x * b.width];
}

[[gnu::always_inline]] inline uint32_t pair_entry(block b, uint32_t x, uint32_t y) {
    return x * b.width + (y - b.y0);
}

struct edge_tally {
    uint64_t waiting = 0;  // x-edges whose other end lies in a later row
    uint64_t claimed = 0;  // x-edges met from their later end
};

// A range of bytes of the node array.
struct byte_range {
    const char *begin = nullptr;
    std::size_t bytes = 0;
};

// The bytes of row x's part of the block; empty past the last row.
[[gnu::always_inline]] inline byte_range row_part_bytes(const build_context &ctx,
                                                        const block_tables &t, block b,
                                                        uint32_t x) {
    if (x >= ctx.p) return {};
    return {reinterpret_cast<const char *>(ctx.nodes + t.part_start[x]),
            sizeof(velmor_node) * std::size_t{row_part_size(t, b, x)}};
}

// Prefetches the cache lines of r from byte offset from on.
[[gnu::always_inline]] inline void prefetch_range(byte_range r, std::size_t from) {
    for (std::size_t offset = from; offset < r.bytes; offset += 64)
        __builtin_prefetch(r.begin + offset, 1);
}

// Each row of a block is worked on in stages a row or two apart, so that what a stage reads has
// been prefetched while the rows before it were worked on:
//
//   row x + 2: prefetch the row's nodes (they lie far from row x + 1's), one line for each node
//              of row x resolved: a burst of prefetches would stall on the processor's few
//              outstanding misses, each of which starts with a page walk;
//   row x + 1: prefetch the pair-table entries of its nodes' x-images;
//   row x:     resolve the x-images, write them and the scratch entries, and prefetch the
//              entries of the images in earlier rows;
//   row x − 1: check those edges against the entries and merge their pieces.
[[gnu::always_inline]] inline void prefetch_x_image_pairs(const build_context &ctx,
                                                          const block_tables &t, block b,
                                                          uint32_t x) {
    if (x >= ctx.p) return;
    const velmor_node *nodes = ctx.nodes + t.part_start[x];
    const uint32_t size = row_part_size(t, b, x);
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t x_image = parked_x_image(nodes[i].neighbor[0]);
        if (x_image < ctx.p) __builtin_prefetch(&t.pair_offset[pair_entry(b, x_image, nodes[i].y)]);
    }
}

// The x-move of every node of row x's part of block b: x' = y·z − x + A, parked in neighbor[0].
// The image (x', y, z) is the node of pair (x', y) whose slot slot_in_pair finds, and its index
// follows from the pair table without reading the image itself. Each node's piece and image go
// to its scratch entry. An image in a later row is only counted (its edge is met again from
// that row); one in an earlier row becomes a pending edge, whose far scratch entry is
// prefetched here and checked and merged by join_row one row later. Meanwhile the node records
// of row x + 2 are prefetched, one cache line per node of this row (see above).
[[gnu::always_inline]] inline velmor_status resolve_row(const build_context &ctx, block_tables &t,
                                                        block b, uint32_t x, edge_tally &tally) {
    const uint32_t begin = t.part_start[x];
    const uint32_t end = begin + row_part_size(t, b, x);
    piece_and_image *entries = t.scratch + t.pair_offset[x * b.width];
    pending_edge *pending = t.pending[x & 1];
    const byte_range ahead = row_part_bytes(ctx, t, b, x + 2);
    uint32_t count = 0;
    for (uint32_t k = begin; k < end; ++k) {
        const std::size_t line = std::size_t{k - begin} * 64;
        if (line < ahead.bytes) __builtin_prefetch(ahead.begin + line, 1);
        velmor_node &node = ctx.nodes[k];
        const uint32_t x_image = parked_x_image(node.neighbor[0]);
        uint32_t j = k;  // when x' = x the move fixes the node
        if (x_image != x) {
            if (x_image >= ctx.p) return VELMOR_ERR_NEIGHBOR;
            const uint32_t *pair = &t.pair_offset[pair_entry(b, x_image, node.y)];
            // The sum of the z-roots of the image's pair (x', y).
            const uint32_t m_image = reduce_once(ctx.mod_p.product(x_image, node.y) + ctx.C, ctx.p);
            const uint32_t slot = slot_in_pair(ctx, pair[1] - pair[0], m_image, node.z);
            if (slot > 1) return VELMOR_ERR_NEIGHBOR;
            const uint32_t other = pair[0] + slot;
            j = other + t.to_index[x_image];
            if (x_image > x) {
                ++tally.waiting;
            } else {
                __builtin_prefetch(&t.scratch[other]);
                pending[count++] = pending_edge{other, k, node.root};
            }
        }
        node.neighbor[0] = j;
        entries[k - begin] = piece_and_image{node.root, j};
    }
    prefetch_range(ahead, std::size_t{end - begin} * 64);
    t.pending_count[x & 1] = count;
    return VELMOR_OK;
}

// Checks that the earlier end of every pending edge of row x points back, and merges the pieces.
[[gnu::always_inline]] inline velmor_status join_row(block_tables &t, piece_forest &pieces,
                                                     uint32_t x, edge_tally &tally) {
    const pending_edge *pending = t.pending[x & 1];
    const uint32_t count = t.pending_count[x & 1];
    for (uint32_t i = 0; i < count; ++i) {
        const piece_and_image other = t.scratch[pending[i].other];
        if (other.image != pending[i].node) return VELMOR_ERR_NEIGHBOR;
        pieces.unite(pending[i].piece, other.piece);
    }
    tally.claimed += count;
    return VELMOR_OK;
}

velmor_status resolve_block(const build_context &ctx, piece_forest &pieces, block_tables &t,
                            block b, edge_tally &tally) {
    prefetch_range(row_part_bytes(ctx, t, b, 0), 0);
    prefetch_range(row_part_bytes(ctx, t, b, 1), 0);
    prefetch_x_image_pairs(ctx, t, b, 0);
    for (uint32_t x = 0; x < ctx.p; ++x) {
        prefetch_x_image_pairs(ctx, t, b, x + 1);
        velmor_status status = resolve_row(ctx, t, b, x, tally);
        if (status != VELMOR_OK) return status;
        if (x > 0) {
            status = join_row(t, pieces, x - 1, tally);
            if (status != VELMOR_OK) return status;
        }
    }
    return join_row(t, pieces, ctx.p - 1, tally);
}

}  // namespace

velmor_status resolve_x_moves(const build_context &ctx, const row_layout &layout,
                              piece_forest &pieces) {
    const uint32_t p = ctx.p;
    const uint32_t capacity = x_move_block_entries(p, ctx.node_count);
    heap_block<uint32_t> pair_offset = allocate<uint32_t>(uint64_t{capacity} + 1);
    heap_block<piece_and_image> scratch = allocate<piece_and_image>(capacity);
    heap_block<uint32_t> rows = allocate<uint32_t>(2 * uint64_t{p});
    const uint32_t row_part_max = x_move_row_part_max(p, capacity);
    heap_block<pending_edge> pending = allocate<pending_edge>(2 * uint64_t{row_part_max});
    if (!pair_offset || !scratch || !rows || !pending) return VELMOR_ERR_NOMEM;
    block_tables t{capacity,   pair_offset.get(), scratch.get(),
                   rows.get(), rows.get() + p,    {pending.get(), pending.get() + row_part_max},
                   {0, 0}};
    for (uint32_t x = 0; x < p; ++x)
        t.part_start[x] = layout.row_start.get()[x];
    edge_tally tally;
    for (uint32_t y0 = 0; y0 < p;) {
        const block b = next_block(ctx, layout.column_nodes.get(), t, y0);
        velmor_status status = lay_out_block(ctx, b, t);
        if (status != VELMOR_OK) return status;
        status = resolve_block(ctx, pieces, t, b, tally);
        if (status != VELMOR_OK) return status;
        for (uint32_t x = 0; x < p; ++x)
            t.part_start[x] += row_part_size(t, b, x);
        y0 += b.width;
    }
    // An edge never met from its later end would leave a node pointing at a node that does not
    // point back.
    return tally.claimed == tally.waiting ? VELMOR_OK : VELMOR_ERR_NEIGHBOR;
}

}  // namespace velmor::detail
