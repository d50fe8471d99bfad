// Stage 4 of an odd-p build: the rows of the node array with their y- and z-moves and pieces.
//
// One row is the nodes of the pairs (x, y) of one x, about p of them. Each row is written, its
// moves resolved and its pieces numbered while it is in the cache:
//
// - z-move (x, y, z'): the other node of the same pair, or the node itself when the pair has one.
// - y-move (x, y', z), y' = x·z − y + B: a node of pair (x, y') in the same row, found through
//   the first node of each of the row's pairs.
// - x-move (x', y, z), x' = y·z − x + A: a node of pair (x', y) in another row; only x' is
//   known here, and it is parked in neighbor[0] for the x-move pass (x_moves.hpp).
#pragma once

#include <cstdint>

#include "build_context.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

// Writes every node of ctx.nodes in the fixed order, resolves its y- and z-moves, parks its x',
// and numbers the rows' pieces in the root fields; piece_count receives their number. Fills
// layout (row starts, column node counts) for the x-move pass. Returns VELMOR_OK,
// VELMOR_ERR_NOMEM, VELMOR_ERR_CAPACITY (the rows do not fill the node array exactly) or
// VELMOR_ERR_NEIGHBOR (a y- or z-move image that is not a node or does not point back).
[[nodiscard]] velmor_status enumerate_rows(const build_context &ctx, row_layout &layout,
                                           uint32_t &piece_count);

}  // namespace velmor::detail
