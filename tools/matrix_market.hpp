// Matrix Market output of a component's adjacency matrix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {

// Writes m as "%%MatrixMarket matrix coordinate integer symmetric": after the banner one
// "% " line per comment, then the size line and the lower triangle, 1-based, row by row with
// columns ascending. Each (i, j) appears once; entries that repeat within a row (a node fixed
// by two or three moves has that many diagonal entries) are summed, so a reader that mirrors
// the strict lower triangle rebuilds exactly the matrix the CSR arrays describe. Returns the
// number of entries written.
uint64_t write_matrix_market(output_file &out, const velmor::csr &m,
                             const std::vector<std::string> &comments);

// Writes the node table of an export: local index (0-based, row i of the Matrix Market file is
// local index i - 1), global node index, x, y, z; tab-separated with a header line.
void write_node_table(output_file &out, const velmor::csr &m, const velmor::graph &g);

}  // namespace velmor_cli
