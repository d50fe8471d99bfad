// The exhaustive mode: see exhaustive_links.hpp.
#include "exhaustive_links.hpp"

#include "edge_batch.hpp"

namespace velmor::census_detail {
namespace {

// The x-edges of row x's nodes that lead to a later row, into the batch; returns the row's node
// count. Whether an edge leads up is as good as random, so the batch takes it without a branch.
uint64_t follow_row(const piece_arithmetic &pieces, edge_batch &edges, uint32_t x) {
    const row_conic &row = pieces.rows()[x];
    edge_batch::adder add(edges);
    for (uint32_t label = 0; label < row.slots; ++label) {
        if (!pieces.is_piece(row, label)) continue;
        const uint32_t slot = row.first_slot + label;
        pieces.walk(row, label, [&](point n) {
            const uint32_t image = pieces.x_image(x, n.y, n.z);
            add.add_if(image > x, slot, image, n.y, n.z);
        });
    }
    return row.nodes;
}

}  // namespace

unsigned follow_every_link(census_state &st) {
    const uint32_t p = st.pieces.mod().p();
    st.progress.phase(VELMOR_CENSUS_PHASE_LINKS, st.pieces.rows().node_count());
    // Rows of about 4096 nodes or more a chunk, so that handing them out costs nothing.
    chunk_dispenser rows(p, p >= 4096 ? 1 : 4096 / p + 1);
    auto job = [&](unsigned) {
        edge_batch edges(st.pieces, st.forest);
        uint64_t begin = 0, end = 0;
        while (rows.next(begin, end)) {
            uint64_t nodes = 0;
            for (uint64_t x = begin; x < end; ++x)
                nodes += follow_row(st.pieces, edges, static_cast<uint32_t>(x));
            edges.join();
            st.tallies.links_followed.fetch_add(nodes, std::memory_order_relaxed);
            st.progress.add_done(nodes);
        }
    };
    return run_on_threads(st.threads, job);
}

}  // namespace velmor::census_detail
