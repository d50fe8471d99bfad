// The certified mode: see certified_links.hpp.
#include "certified_links.hpp"

#include <algorithm>

#include "edge_batch.hpp"
#include "slot_bits.hpp"

namespace velmor::census_detail {
namespace {

// A seeded random node index in [0, size): splitmix64 of the seed, the slot and the sample.
uint32_t sample_index(uint64_t seed, uint32_t slot, uint32_t sample, uint32_t size) {
    // The index depends only on the seed, the slot and the sample number, so a run with the same
    // seed picks the same nodes whatever thread handles the row.
    uint64_t v =
        seed + uint64_t{slot} * 0x9E3779B97F4A7C15u + uint64_t{sample} * 0xD1B54A32D192ED03u;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9u;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBu;
    v ^= v >> 31;
    // The high half of the 128-bit product scales v into [0, size) without a division: v = 2^63
    // with size = 10 gives 5, and even the largest v stays below size.
    return static_cast<uint32_t>((static_cast<uint128>(v) * size) >> 64);
}

// The x-edge of node n of row x's piece slot, into the batch unless the move fixes the node.
[[gnu::always_inline]] inline void follow(const piece_arithmetic &pieces, edge_batch::adder &add,
                                          uint32_t x, uint32_t slot, point n) {
    const uint32_t image = pieces.x_image(x, n.y, n.z);
    // A fixed node's edge would join its piece to itself, so it is left out of the batch.
    add.add_if(image != x, slot, image, n.y, n.z);
}

// Returns the number of x-moves computed, fixed nodes included. The edges only go into the batch
// here; the caller joins them.
uint64_t sample_row(census_state &st, edge_batch &edges, uint32_t x) {
    const piece_arithmetic &pieces = st.pieces;
    const row_conic &row = pieces.rows()[x];
    edge_batch::adder add(edges);
    uint64_t followed = 0;
    for (uint32_t label = 0; label < row.slots; ++label) {
        if (!pieces.is_piece(row, label)) continue;
        const uint32_t slot = row.first_slot + label;
        const uint32_t size = pieces.piece_size(row, label);
        if (size <= kWholePiece) {
            pieces.walk(row, label, [&](point n) { follow(pieces, add, x, slot, n); });
            followed += size;
        } else {
            // Two samples may fall on the same node. The repeated edge changes no set, and both
            // still count as followed.
            for (uint32_t i = 0; i < kSamples; ++i)
                follow(pieces, add, x, slot,
                       pieces.node(row, label, sample_index(st.seed, slot, i, size)));
            followed += kSamples;
        }
    }
    return followed;
}

// A set that is not closed yet, and the pieces that make it up.
struct candidate_piece {
    // The root when the candidates were gathered; a union made during the check can leave it no
    // longer a root.
    uint32_t root;
    uint32_t slot;
};

// Works in rounds, each ending with every candidate set either closed or merged into another, so
// the number of open sets falls until one is left. With sets of 900, 60 and 40 nodes, a round may
// close the 60 and join the 40 to the 900; the next counts 940 open, finds no candidate and stops.
class closure_proof {
  public:
    explicit closure_proof(census_state &st) : st_(st) {}

    velmor_status run() {
        const uint64_t slots = st_.forest.size();
        if (!set_size_.allocate(st_.meter, slots) || !closed_.allocate(st_.meter, slots) ||
            !left_.allocate(st_.meter, slots))
            return VELMOR_ERR_NOMEM;
        for (;;) {
            // Counted anew each round, since the unions of the last check changed both roots and
            // sizes. The two steps that follow read these sizes.
            count_set_sizes();
            const uint32_t largest = largest_open_set();
            const velmor_status st = gather_candidates(largest);
            if (st != VELMOR_OK) return st;
            if (candidates_.size() == 0) return VELMOR_OK;
            check_candidates();
            record_closed_sets();
        }
    }

  private:
    // Calls body(slot, row, label) for every piece, rows handed out to the threads.
    template <class Body>
    void for_each_piece(Body body) {
        // The body runs on several threads at once, so whatever it writes to shared data must be
        // atomic or go to a place of its own.
        const piece_arithmetic &pieces = st_.pieces;
        const uint32_t p = pieces.mod().p();
        chunk_dispenser rows(p, 64);
        auto job = [&](unsigned) {
            uint64_t begin = 0, end = 0;
            while (rows.next(begin, end)) {
                for (uint64_t x = begin; x < end; ++x) {
                    const row_conic &row = pieces.rows()[static_cast<uint32_t>(x)];
                    for (uint32_t label = 0; label < row.slots; ++label)
                        if (pieces.is_piece(row, label)) body(row.first_slot + label, row, label);
                }
            }
        };
        run_on_threads(st_.threads, job);
    }

    void count_set_sizes() {
        uint64_t *size = set_size_.get();
        for (uint64_t i = 0; i < set_size_.size(); ++i)
            size[i] = 0;
        for_each_piece([&](uint32_t slot, const row_conic &row, uint32_t label) {
            // Pieces of one set can lie in rows held by different threads, hence the atomic
            // addition. Only root slots receive a sum, so a zero later marks a slot that is not a
            // root.
            std::atomic_ref<uint64_t>(size[st_.forest.find(slot)])
                .fetch_add(st_.pieces.piece_size(row, label), std::memory_order_relaxed);
        });
    }

    // The largest set that is not closed (the smallest root among equals).
    uint32_t largest_open_set() const {
        uint32_t best = 0;
        uint64_t best_size = 0;
        for (uint64_t slot = 0; slot < set_size_.size(); ++slot) {
            const uint64_t size = set_size_[slot];
            if (size > best_size && !closed_.test(static_cast<uint32_t>(slot))) {
                best = static_cast<uint32_t>(slot);
                best_size = size;
            }
        }
        return best;
    }

    // The pieces of every open set but the largest, grouped by set.
    velmor_status gather_candidates(uint32_t largest) {
        uint64_t count = 0;
        for (uint64_t slot = 0; slot < set_size_.size(); ++slot) {
            const uint32_t s = static_cast<uint32_t>(slot);
            if (set_size_[slot] == 0 || s == largest || closed_.test(s)) continue;
            count += 1;
        }
        // Dropping the last round's pieces first leaves candidates_ empty on the early return
        // below, which is how run() learns that the proof is complete.
        candidates_.reset();
        roots_.reset();
        if (count == 0) return VELMOR_OK;
        if (!roots_.allocate(st_.meter, count)) return VELMOR_ERR_NOMEM;
        uint64_t n = 0;
        for (uint64_t slot = 0; slot < set_size_.size(); ++slot) {
            const uint32_t s = static_cast<uint32_t>(slot);
            if (set_size_[slot] == 0 || s == largest || closed_.test(s)) continue;
            roots_[n++] = s;
            // A root marked in an earlier round may still be the root of the merged set, which has
            // to be checked afresh.
            left_.clear(s);
        }
        // The pieces: every piece whose root is one of those.
        uint64_t pieces = 0;
        std::atomic<uint64_t> counted{0};
        for_each_piece([&](uint32_t slot, const row_conic &, uint32_t) {
            const uint32_t r = st_.forest.find(slot);
            if (r != largest && !closed_.test(r)) counted.fetch_add(1, std::memory_order_relaxed);
        });
        pieces = counted.load();
        if (!candidates_.allocate(st_.meter, pieces)) return VELMOR_ERR_NOMEM;
        // No union happens between the counting pass and this one, so both see the same pieces and
        // the index stays within the block.
        std::atomic<uint64_t> next{0};
        for_each_piece([&](uint32_t slot, const row_conic &, uint32_t) {
            const uint32_t r = st_.forest.find(slot);
            if (r != largest && !closed_.test(r))
                candidates_[next.fetch_add(1, std::memory_order_relaxed)] = {r, slot};
        });
        // The threads fill the block in no fixed order; sorting restores one and puts a set's
        // pieces side by side.
        std::sort(candidates_.get(), candidates_.get() + pieces,
                  [](candidate_piece a, candidate_piece b) {
                      return a.root != b.root ? a.root < b.root : a.slot < b.slot;
                  });
        return VELMOR_OK;
    }

    // Follows every x-move of every node of the candidate pieces until one leaves its set.
    void check_candidates() {
        const piece_arithmetic &pieces = st_.pieces;
        chunk_dispenser work(candidates_.size(), 16);
        st_.progress.phase(VELMOR_CENSUS_PHASE_CLOSURE, 0);
        auto job = [&](unsigned) {
            uint64_t begin = 0, end = 0;
            while (work.next(begin, end)) {
                uint64_t followed = 0;
                for (uint64_t i = begin; i < end; ++i)
                    followed += check_piece(pieces, candidates_[i]);
                st_.tallies.links_followed.fetch_add(followed, std::memory_order_relaxed);
                st_.progress.add_done(followed);
            }
        };
        run_on_threads(st_.threads, job);
    }

    uint64_t check_piece(const piece_arithmetic &pieces, candidate_piece c) {
        // One leaving edge settles the whole set for this round, so its remaining pieces are
        // skipped.
        if (left_.test(c.root)) return 0;
        const uint32_t x = pieces.rows().row_of_slot(c.slot);
        const row_conic &row = pieces.rows()[x];
        const uint32_t label = c.slot - row.first_slot;
        const uint32_t size = pieces.piece_size(row, label);
        for (uint32_t j = 0; j < size; ++j) {
            const point n = pieces.node(row, label, j);
            const uint32_t image = pieces.x_image(x, n.y, n.z);
            if (image == x) continue;
            const uint32_t reached = st_.forest.find(pieces.slot(image, n.y, n.z));
            if (reached != c.root) {
                // Both sets now have an edge between them; neither is closed.
                left_.set(c.root);
                // The reached set must be marked too. If the union keeps its root, its own walk
                // would see the newly joined nodes as its own and could pass it as closed, though
                // their other moves were never followed.
                left_.set(reached);
                st_.forest.unite(c.root, reached);
                return j + 1;
            }
            // Lets a long piece stop once another thread has found an edge touching its set. The
            // bit is read at j = 1023, 2047 and so on, unless that node is fixed.
            if ((j & 1023) == 1023 && left_.test(c.root)) return j + 1;
        }
        return size;
    }

    void record_closed_sets() {
        const uint64_t nodes = st_.pieces.rows().node_count();
        for (uint64_t i = 0; i < roots_.size(); ++i) {
            const uint32_t r = roots_[i];
            // Pieces are skipped or cut short only once this bit is set, so a clear bit means that
            // every node of the set was followed and none left it. No union touched it either, so
            // its counted size still holds.
            if (left_.test(r)) continue;
            closed_.set(r);
            const uint64_t size = set_size_[r];
            st_.tallies.closure_nodes.fetch_add(size, std::memory_order_relaxed);
            // The 1 % test in integers: of 5000 nodes, a set of 50 passes (5000 ≥ 5000) and one of
            // 49 does not.
            if (size * 100 >= nodes)
                st_.tallies.large_closed.store(true, std::memory_order_relaxed);
        }
    }

    census_state &st_;
    counted_block<uint64_t> set_size_;  // per root slot: the nodes of its set
    slot_bits closed_;                  // roots of the sets proved closed
    slot_bits left_;                    // roots of the sets found to have an edge leaving them
    counted_block<uint32_t> roots_;     // the candidate sets' roots
    counted_block<candidate_piece> candidates_;
};

}  // namespace

unsigned follow_sampled_links(census_state &st) {
    const uint32_t p = st.pieces.mod().p();
    st.progress.phase(VELMOR_CENSUS_PHASE_LINKS, 0);
    chunk_dispenser rows(p, 16);
    auto job = [&](unsigned) {
        edge_batch edges(st.pieces, st.forest);
        uint64_t begin = 0, end = 0;
        while (rows.next(begin, end)) {
            uint64_t followed = 0;
            for (uint64_t x = begin; x < end; ++x)
                followed += sample_row(st, edges, static_cast<uint32_t>(x));
            // Joined after each chunk, so the edges of a thread's last chunk also reach the forest
            // before its job ends.
            edges.join();
            st.tallies.links_followed.fetch_add(followed, std::memory_order_relaxed);
            st.progress.add_done(followed);
        }
    };
    return run_on_threads(st.threads, job);
}

// The sampled joins only shorten this work: sets they left apart are merged here when a followed
// move connects them.
velmor_status prove_sets_closed(census_state &st) {
    closure_proof proof(st);
    return proof.run();
}

}  // namespace velmor::census_detail
