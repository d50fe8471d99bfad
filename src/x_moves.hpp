// Stage 5 of an odd-p build: the x-moves, and the merging of the rows' pieces along them.
//
// An x-move keeps y and z, so it links nodes of the same column y in different rows. The pass
// walks the columns in blocks of consecutive y; within a block the nodes of one row are
// contiguous in the node array, so visiting the rows in order reads and writes the whole array
// once, a few kilobytes at a time. Two tables of a block's size stay in cache meanwhile:
//
// - the pair table: for every pair (x, y) of the block, the offset of its first node among the
//   block's nodes (in row order), recomputed from the discriminants; the difference of two
//   neighbouring entries is a pair's node count;
// - the scratch table: for every node of the block, its piece and its x-image.
//
// A node's x-image (x', y, z) is found in the pair table. When it lies in an earlier row, its
// scratch entry is already written, so the edge is checked and its two pieces merged without
// touching the far node itself. The size of a block's tables is x_move_block_entries
// (velmor/memory.hpp), which the build's memory estimate uses too.
#pragma once

#include "build_context.hpp"
#include "piece_forest.hpp"

namespace velmor::detail {

// Resolves every node's x-move into neighbor[0] (which holds the parked x' on entry) and merges
// the pieces named by the nodes' root fields along the x-edges. Reads the layout the
// enumeration left. Returns VELMOR_OK, VELMOR_ERR_NOMEM, VELMOR_ERR_NEIGHBOR (an image that is
// not a node, or an edge whose ends disagree) or VELMOR_ERR_CAPACITY (the pairs of a block
// holding more nodes than its columns).
[[nodiscard]] velmor_status resolve_x_moves(const build_context &ctx, const row_layout &layout,
                                            piece_forest &pieces);

}  // namespace velmor::detail
