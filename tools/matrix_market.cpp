/*
 * Writes a component's matrix and its node table as text through an output_file. The matrix is
 * walked twice with the same row helper, first to count the merged entries for the size line and
 * then to print them, so both passes must see the same rows. Finishing and committing the file is
 * left to the caller.
 */
#include "matrix_market.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "cli.hpp"

namespace velmor_cli {
namespace {

// The lower-triangle entries (column <= l) of row l as (column, summed value), by column.
// Rows hold three entries, so a small fixed array does.
struct lower_row {
    // The capacity counts distinct columns, not stored entries, since repeats are merged.
    std::pair<int32_t, int64_t> entries[8];
    int count = 0;
};

void lower_entries(const velmor::csr &m, uint32_t l, lower_row &row) {
    row.count = 0;
    const auto cols = m.col_idx();
    const auto values = m.values();
    const auto begin = static_cast<std::size_t>(m.row_ptr()[l]);
    const auto end = static_cast<std::size_t>(m.row_ptr()[l + 1]);
    for (std::size_t k = begin; k < end; ++k) {
        // Entries right of the diagonal are dropped unread, so m must be symmetric for the output
        // to describe it.
        if (cols[k] > static_cast<int32_t>(l)) continue;
        const int64_t value = std::llround(values[k]);
        auto *const first = row.entries, *const last = row.entries + row.count;
        auto *const same =
            std::find_if(first, last, [&](const auto &e) { return e.first == cols[k]; });
        // Row 5 with columns 5, 2, 5 and values of 1 becomes (2, 1), (5, 2), printed as "6 3 1"
        // and "6 6 2".
        if (same != last) {
            same->second += value;
        } else {
            // The counting pass meets such a row first, so the exception comes before anything is
            // written.
            if (row.count == std::ssize(row.entries))
                throw failure("row " + std::to_string(l) + " of the matrix has too many entries");
            row.entries[row.count++] = {cols[k], value};
        }
    }
    // Pairs compare by column first, and columns are distinct by now, so the values never decide
    // the order.
    std::sort(row.entries, row.entries + row.count);
}

}  // namespace

uint64_t write_matrix_market(output_file &out, const velmor::csr &m,
                             const std::vector<std::string> &comments) {
    lower_row row;
    uint64_t entries = 0;
    for (uint32_t l = 0; l < m.n(); ++l) {
        lower_entries(m, l, row);
        entries += static_cast<uint64_t>(row.count);
    }

    out.write("%%MatrixMarket matrix coordinate integer symmetric\n");
    for (const std::string &line : comments) {
        out.write("% ");
        out.write(line);
        out.write("\n");
    }
    out.write_number(m.n());
    out.write(" ");
    out.write_number(m.n());
    out.write(" ");
    out.write_number(entries);
    out.write("\n");
    for (uint32_t l = 0; l < m.n(); ++l) {
        lower_entries(m, l, row);
        for (int k = 0; k < row.count; ++k) {
            // Widened before adding one, so the 1-based index cannot wrap.
            out.write_number(l + uint64_t{1});
            out.write(" ");
            out.write_number(row.entries[k].first + int64_t{1});
            out.write(" ");
            out.write_number(row.entries[k].second);
            out.write("\n");
        }
    }
    return entries;
}

void write_node_table(output_file &out, const velmor::csr &m, const velmor::graph &g) {
    out.write("local\tglobal\tx\ty\tz\n");
    const auto nodes = g.nodes();
    const auto ids = m.node_ids();
    for (uint32_t l = 0; l < m.n(); ++l) {
        // ids maps a row of the matrix to its node's index in the whole graph.
        const velmor_node &node = nodes[ids[l]];
        out.write_number(l);
        out.write("\t");
        out.write_number(ids[l]);
        out.write("\t");
        out.write_number(node.x);
        out.write("\t");
        out.write_number(node.y);
        out.write("\t");
        out.write_number(node.z);
        out.write("\n");
    }
}

}  // namespace velmor_cli
