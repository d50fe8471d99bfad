// The x-move pass over blocks of columns: see x_moves.hpp.
#include "x_moves.hpp"

#include <cstddef>

#include "discriminant.hpp"

namespace velmor::detail {
namespace {

// Entries of each of a block's tables: about a sixty-fourth of the node count (3/16 byte per
// node) and at most 2^19 (6 MiB for both), but always room for the widest column, which holds
// at most 2·p nodes, and for two columns' pairs. Larger blocks mean fewer, longer row parts to
// reach, but tables that fit the cache less well; 2^19 measured best at p = 10007.
uint32_t block_capacity(uint32_t p, uint32_t node_count) {
    const uint32_t share = node_count / 64;
    const uint32_t capped = share < (uint32_t{1} << 19) ? share : uint32_t{1} << 19;
    return capped > 2 * p ? capped : 2 * p;
}

struct x_end {
    uint32_t piece;
    uint32_t image;
};

// An x-edge met from its later end, node, whose earlier end has scratch entry other.
struct pending_edge {
    uint32_t other;
    uint32_t node;
    uint32_t piece;
};

struct block_tables {
    uint32_t capacity;
    uint32_t *pair_first;  // capacity + 1 entries: pair (x, y0 + u) at x·width + u, then the end
    x_end *scratch;        // capacity entries, the block's nodes in row order
    uint32_t *row_begin;   // p entries: the first node of each row's part of the block
    uint32_t *to_index;    // p entries: node index minus scratch position, for each row
    pending_edge *pending[2];  // the edges of the last two rows, room for one row's part each
    uint32_t pending_count[2];
};

struct block {
    uint32_t y0;
    uint32_t width;  // columns y0 … y0 + width − 1
};

// The next block from column y0: as many columns as fit the capacity in nodes and in pairs.
block next_block(const graph_writer &w, const block_tables &t, uint32_t y0) {
    const uint32_t max_width = (t.capacity - 1) / w.p;  // p·width + 1 pair entries fit
    uint64_t held = w.column_nodes[y0];
    uint32_t width = 1;
    while (y0 + width < w.p && width < max_width && held + w.column_nodes[y0 + width] <= t.capacity)
        held += w.column_nodes[y0 + width++];
    return {y0, width};
}

// Fills the pair table of block b from the discriminants, and each row's translation from
// scratch position to node index.
velmor_status lay_out_block(const graph_writer &w, block b, block_tables &t) {
    uint32_t held = 0;
    uint32_t *entry = t.pair_first;
    for (uint32_t x = 0; x < w.p; ++x) {
        t.to_index[x] = t.row_begin[x] - held;  // wraps, and wraps back when added to a position
        discriminant_row row(*w.s, x, b.y0);
        for (uint32_t u = 0; u < b.width; ++u, row.advance()) {
            *entry++ = held;
            held += root_count_of(w.roots[row.d()]);
        }
        if (held > t.capacity) return VELMOR_ERR_CAPACITY;
    }
    *entry = held;
    return VELMOR_OK;
}

[[gnu::always_inline]] inline uint32_t row_part_size(const block_tables &t, block b, uint32_t x) {
    return t.pair_first[(x + 1) * b.width] - t.pair_first[x * b.width];
}

[[gnu::always_inline]] inline uint32_t pair_entry(block b, uint32_t x, uint32_t y) {
    return x * b.width + (y - b.y0);
}

struct edge_tally {
    uint64_t waiting = 0;  // x-edges whose other end lies in a later row
    uint64_t claimed = 0;  // x-edges met from their later end
};

// The bytes of row x's part of the block.
struct row_lines {
    const char *begin = nullptr;
    std::size_t bytes = 0;
};

[[gnu::always_inline]] inline row_lines lines_of_row(const graph_writer &w, const block_tables &t,
                                                     block b, uint32_t x) {
    if (x >= w.p) return {};
    return {reinterpret_cast<const char *>(w.nodes + t.row_begin[x]),
            sizeof(velmor_node) * std::size_t{row_part_size(t, b, x)}};
}

// Prefetches the lines of r from byte offset from on.
[[gnu::always_inline]] inline void prefetch_lines(row_lines r, std::size_t from) {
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
[[gnu::always_inline]] inline void prefetch_x_image_pairs(const graph_writer &w,
                                                          const block_tables &t, block b,
                                                          uint32_t x) {
    if (x >= w.p) return;
    const velmor_node *nodes = w.nodes + t.row_begin[x];
    const uint32_t size = row_part_size(t, b, x);
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t x2 = parked_value(nodes[i].neighbor[0]);
        if (x2 < w.p) __builtin_prefetch(&t.pair_first[pair_entry(b, x2, nodes[i].y)]);
    }
}

[[gnu::always_inline]] inline velmor_status resolve_row(const graph_writer &w, block_tables &t,
                                                        block b, uint32_t x, edge_tally &tally) {
    const uint32_t begin = t.row_begin[x];
    const uint32_t end = begin + row_part_size(t, b, x);
    x_end *entries = t.scratch + t.pair_first[x * b.width];
    pending_edge *pending = t.pending[x & 1];
    const row_lines ahead = lines_of_row(w, t, b, x + 2);
    uint32_t count = 0;
    for (uint32_t k = begin; k < end; ++k) {
        const std::size_t line = std::size_t{k - begin} * 64;
        if (line < ahead.bytes) __builtin_prefetch(ahead.begin + line, 1);
        velmor_node &node = w.nodes[k];
        const uint32_t x2 = parked_value(node.neighbor[0]);
        uint32_t j = k;  // when x' = x the move fixes the node
        if (x2 != x) {
            if (x2 >= w.p) return VELMOR_ERR_NEIGHBOR;
            const uint32_t *pair = &t.pair_first[pair_entry(b, x2, node.y)];
            const uint32_t m2 = reduce_once(w.mod_p.product(x2, node.y) + w.C, w.p);
            const uint32_t slot = slot_in_pair(w, pair[1] - pair[0], m2, node.z);
            if (slot > 1) return VELMOR_ERR_NEIGHBOR;
            const uint32_t other = pair[0] + slot;
            j = other + t.to_index[x2];
            if (x2 > x) {
                ++tally.waiting;
            } else {
                __builtin_prefetch(&t.scratch[other]);
                pending[count++] = pending_edge{other, k, node.root};
            }
        }
        node.neighbor[0] = j;
        entries[k - begin] = x_end{node.root, j};
    }
    prefetch_lines(ahead, std::size_t{end - begin} * 64);
    t.pending_count[x & 1] = count;
    return VELMOR_OK;
}

// Checks that the earlier end of every pending edge of row x points back, and merges the pieces.
[[gnu::always_inline]] inline velmor_status join_row(block_tables &t, piece_forest &pieces,
                                                     uint32_t x, edge_tally &tally) {
    const pending_edge *pending = t.pending[x & 1];
    const uint32_t count = t.pending_count[x & 1];
    for (uint32_t i = 0; i < count; ++i) {
        const x_end other = t.scratch[pending[i].other];
        if (other.image != pending[i].node) return VELMOR_ERR_NEIGHBOR;
        pieces.unite(pending[i].piece, other.piece);
    }
    tally.claimed += count;
    return VELMOR_OK;
}

velmor_status resolve_block(const graph_writer &w, piece_forest &pieces, block_tables &t, block b,
                            edge_tally &tally) {
    prefetch_lines(lines_of_row(w, t, b, 0), 0);
    prefetch_lines(lines_of_row(w, t, b, 1), 0);
    prefetch_x_image_pairs(w, t, b, 0);
    for (uint32_t x = 0; x < w.p; ++x) {
        prefetch_x_image_pairs(w, t, b, x + 1);
        velmor_status status = resolve_row(w, t, b, x, tally);
        if (status != VELMOR_OK) return status;
        if (x > 0) {
            status = join_row(t, pieces, x - 1, tally);
            if (status != VELMOR_OK) return status;
        }
    }
    return join_row(t, pieces, w.p - 1, tally);
}

}  // namespace

velmor_status resolve_x_moves(const graph_writer &w, piece_forest &pieces) {
    const uint32_t p = w.p;
    const uint32_t capacity = block_capacity(p, w.node_count);
    heap_block<uint32_t> pair_first = allocate<uint32_t>(uint64_t{capacity} + 1);
    heap_block<x_end> scratch = allocate<x_end>(capacity);
    heap_block<uint32_t> rows = allocate<uint32_t>(2 * uint64_t{p});
    // A row's part of a block holds at most two nodes for each of the block's columns.
    const uint32_t row_part_max = 2 * ((capacity - 1) / p);
    heap_block<pending_edge> pending = allocate<pending_edge>(2 * uint64_t{row_part_max});
    if (!pair_first || !scratch || !rows || !pending) return VELMOR_ERR_NOMEM;
    block_tables t{capacity,   pair_first.get(), scratch.get(),
                   rows.get(), rows.get() + p,   {pending.get(), pending.get() + row_part_max},
                   {0, 0}};
    for (uint32_t x = 0; x < p; ++x)
        t.row_begin[x] = w.row_start[x];
    edge_tally tally;
    for (uint32_t y0 = 0; y0 < p;) {
        const block b = next_block(w, t, y0);
        velmor_status status = lay_out_block(w, b, t);
        if (status != VELMOR_OK) return status;
        status = resolve_block(w, pieces, t, b, tally);
        if (status != VELMOR_OK) return status;
        for (uint32_t x = 0; x < p; ++x)
            t.row_begin[x] += row_part_size(t, b, x);
        y0 += b.width;
    }
    // An edge never met from its later end would leave a node pointing at a node that does not
    // point back.
    return tally.claimed == tally.waiting ? VELMOR_OK : VELMOR_ERR_NEIGHBOR;
}

}  // namespace velmor::detail
