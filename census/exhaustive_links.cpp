// The exhaustive mode: see exhaustive_links.hpp.
//
// The nodes of a row's pieces are walked in turn; the x-edges that lead to a later row wait in a
// small batch, their image rows prefetched, and the batch is joined when full. Whether an edge
// leads up or down, and whether the image row is hyperbolic or elliptic, is as good as random:
// collecting the edges first keeps those tests out of the branches of the joining loop.
#include "exhaustive_links.hpp"

namespace velmor::census_detail {
namespace {

constexpr uint32_t kBatch = 256;

struct pending_edges {
    uint32_t count = 0;
    uint32_t image[kBatch + 1];  // the image's row x'
    uint32_t y[kBatch + 1];
    uint32_t z[kBatch + 1];
    uint32_t slot[kBatch + 1];  // the node's own slot
};

class row_walker {
  public:
    explicit row_walker(census_state &st) : st_(st), pieces_(st.pieces) {}

    // The x-edges of row x's nodes that lead to a later row; returns the row's node count.
    uint64_t follow_row(uint32_t x) {
        const row_conic &row = pieces_.rows()[x];
        for (uint32_t label = 0; label < row.slots; ++label) {
            if (!pieces_.is_piece(row, label)) continue;
            const uint32_t slot = row.first_slot + label;
            pieces_.walk(row, label, [&](point n) {
                const uint32_t image = pieces_.x_image(x, n.y, n.z);
                // Written always, kept only when the edge leads up.
                const uint32_t at = edges_.count;
                edges_.image[at] = image;
                edges_.y[at] = n.y;
                edges_.z[at] = n.z;
                edges_.slot[at] = slot;
                __builtin_prefetch(&pieces_.rows()[image]);
                edges_.count += image > x ? 1 : 0;
                if (edges_.count == kBatch) join();
            });
        }
        return row.nodes;
    }

    // Joins the pieces at both ends of every waiting edge: the edges into hyperbolic rows, then
    // into elliptic ones, then the rest.
    void join() {
        const row_conics &rows = pieces_.rows();
        uint32_t count[3] = {0, 0, 0};
        for (uint32_t i = 0; i < edges_.count; ++i) {
            const row_kind kind = rows[edges_.image[i]].kind;
            const uint32_t group = kind == row_kind::hyperbolic ? 0
                                   : kind == row_kind::elliptic ? 1
                                                                : 2;
            by_kind_[group][count[group]++] = i;
        }
        for (uint32_t k = 0; k < count[0]; ++k) {
            const uint32_t i = by_kind_[0][k];
            const row_conic &r = rows[edges_.image[i]];
            unite(edges_.slot[i], r, pieces_.hyperbolic_label(r, edges_.y[i], edges_.z[i]));
        }
        for (uint32_t k = 0; k < count[1]; ++k) {
            const uint32_t i = by_kind_[1][k];
            const row_conic &r = rows[edges_.image[i]];
            unite(edges_.slot[i], r, pieces_.elliptic_label(r, edges_.y[i], edges_.z[i]));
        }
        for (uint32_t k = 0; k < count[2]; ++k) {
            const uint32_t i = by_kind_[2][k];
            const row_conic &r = rows[edges_.image[i]];
            unite(edges_.slot[i], r, pieces_.label(r, edges_.y[i], edges_.z[i]));
        }
        edges_.count = 0;
    }

  private:
    [[gnu::always_inline]] void unite(uint32_t slot, const row_conic &image_row, uint32_t label) {
        st_.forest.unite(slot, image_row.first_slot + label);
    }

    census_state &st_;
    const piece_arithmetic &pieces_;
    pending_edges edges_;
    uint32_t by_kind_[3][kBatch];
};

}  // namespace

unsigned follow_every_link(census_state &st) {
    const uint32_t p = st.pieces.mod().p();
    st.progress.phase(VELMOR_CENSUS_PHASE_LINKS, st.pieces.rows().node_count());
    // Rows of about 4096 nodes or more a chunk, so that handing them out costs nothing.
    chunk_dispenser rows(p, p >= 4096 ? 1 : 4096 / p + 1);
    auto job = [&](unsigned) {
        row_walker walker(st);
        uint64_t begin = 0, end = 0;
        while (rows.next(begin, end)) {
            uint64_t nodes = 0;
            for (uint64_t x = begin; x < end; ++x)
                nodes += walker.follow_row(static_cast<uint32_t>(x));
            walker.join();
            st.tallies.links_followed.fetch_add(nodes, std::memory_order_relaxed);
            st.progress.add_done(nodes);
        }
    };
    return run_on_threads(st.threads, job);
}

}  // namespace velmor::census_detail
