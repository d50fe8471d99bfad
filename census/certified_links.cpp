// The certified mode: see certified_links.hpp.
#include "certified_links.hpp"

#include <algorithm>
#include <mutex>

#include "edge_batch.hpp"
#include "kept_character.hpp"
#include "slot_bits.hpp"

namespace velmor::census_detail {
namespace {

// A seeded random index in [0, size): splitmix64 of the seed, the row and the draw.
uint32_t seeded_index(uint64_t seed, uint32_t row, uint32_t draw, uint32_t size) {
    uint64_t v = seed + uint64_t{row} * 0x9E3779B97F4A7C15u + uint64_t{draw} * 0xD1B54A32D192ED03u;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9u;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBu;
    v ^= v >> 31;
    return static_cast<uint32_t>((static_cast<uint128>(v) * size) >> 64);
}

// The x-edge of node n of row x's piece slot, into the batch unless the move fixes the node.
[[gnu::always_inline]] inline void follow(const piece_arithmetic &pieces, edge_batch::adder &add,
                                          uint32_t x, uint32_t slot, point n) {
    const uint32_t image = pieces.x_image(x, n.y, n.z);
    // A fixed node's edge would join its piece to itself, so it is left out of the batch.
    add.add_if(image != x, slot, image, n.y, n.z);
}

// The sampled nodes of a piece, as indices for piece_arithmetic::node. A row's cosets all take
// the same seeded offsets, one in the piece's coset and one in its mirror (or, for a
// coset that is its own mirror, a second one in it): consecutive labels then read consecutive
// entries of the power tables, and no node costs an exponentiation or a random read.
struct row_samples {
    uint32_t first;   // offset in the piece's own coset
    uint32_t second;  // offset in the mirror coset
    uint32_t alone;   // a second offset in a coset that is its own mirror, ≠ first
};

row_samples draw_samples(uint64_t seed, uint32_t x, uint32_t coset_size) {
    row_samples s{};
    if (coset_size < 2) return s;
    s.first = seeded_index(seed, x, 0, coset_size);
    s.second = seeded_index(seed, x, 1, coset_size);
    s.alone = (s.first + 1 + seeded_index(seed, x, 2, coset_size - 1)) % coset_size;
    return s;
}

// A pass of samples over row x. The first pass follows every x-move of a small piece and one
// of a larger one; the second one more of each larger piece that lies outside the set `giant`
// after the first: a piece whose first sample joined it to the dominant set needs no second.
uint64_t sample_row(census_state &st, edge_batch &edges, uint32_t x, bool second, uint32_t giant) {
    const piece_arithmetic &pieces = st.pieces;
    const row_conic &row = pieces.rows()[x];
    edge_batch::adder add(edges);
    const bool cosets = row.kind == row_kind::hyperbolic || row.kind == row_kind::elliptic ||
                        row.kind == row_kind::line_cross;
    const row_samples offsets = draw_samples(st.seed, x, row.coset_size);
    uint64_t followed = 0;
    for (uint32_t label = 0; label < row.slots; ++label) {
        if (!pieces.is_piece(row, label)) continue;
        const uint32_t slot = row.first_slot + label;
        const uint32_t size = pieces.piece_size(row, label);
        if (size <= kWholePiece) {
            if (second) continue;
            pieces.walk(row, label, [&](point n) { follow(pieces, add, x, slot, n); });
            followed += size;
            continue;
        }
        if (second && st.forest.find(slot) == giant) continue;
        uint32_t j = 0;
        if (!cosets)
            j = seeded_index(st.seed, x, second ? 4 : 3, size);
        else if (!second)
            j = offsets.first;
        else
            j = size == 2 * row.coset_size ? row.coset_size + offsets.second : offsets.alone;
        follow(pieces, add, x, slot, pieces.node(row, label, j));
        followed += 1;
    }
    return followed;
}

// The root of the dominant set after the first pass: the most frequent root of a few seeded
// pieces' slots. Whichever set it names, the result is the same; only the second pass's work
// depends on it.
uint32_t dominant_root(census_state &st) {
    constexpr uint32_t kDraws = 63;
    const uint64_t slots = st.forest.size();
    uint32_t roots[kDraws];
    for (uint32_t i = 0; i < kDraws; ++i)
        roots[i] = st.forest.find(static_cast<uint32_t>(
            (static_cast<uint128>(seeded_index(st.seed, UINT32_MAX, i, UINT32_MAX)) * slots) >>
            32));
    std::sort(roots, roots + kDraws);
    uint32_t best = roots[0], best_run = 0;
    for (uint32_t i = 0, run = 0; i < kDraws; ++i) {
        run = i > 0 && roots[i] == roots[i - 1] ? run + 1 : 1;
        if (run > best_run) {
            best_run = run;
            best = roots[i];
        }
    }
    return best;
}

unsigned sample_pass(census_state &st, bool second, uint32_t giant) {
    const uint32_t p = st.pieces.mod().p();
    chunk_dispenser rows(p, 16);
    auto job = [&](unsigned) {
        edge_batch edges(st.pieces, st.forest);
        uint64_t begin = 0, end = 0;
        while (rows.next(begin, end)) {
            uint64_t followed = 0;
            for (uint64_t x = begin; x < end; ++x)
                followed += sample_row(st, edges, static_cast<uint32_t>(x), second, giant);
            edges.join();
            st.tallies.links_followed.fetch_add(followed, std::memory_order_relaxed);
            st.progress.add_done(followed);
        }
    };
    return run_on_threads(st.threads, job);
}

// The rounds of the proof. Each round counts every set's nodes, takes the largest open set
// aside, and checks the pieces of every other open set (a candidate) in place, rows handed out
// to the threads: a piece's nodes are walked, their images staged in a batch and named
// together, until one reaches another set. That edge marks both sets as left and joins them; a
// candidate no edge left is closed. Nothing is kept per candidate beyond two bits per slot.
class closure_proof {
  public:
    explicit closure_proof(census_state &st)
        : st_(st),
          characters_(st.pieces.mod(), st.pieces.coefficients()),
          large_(st.pieces.rows().node_count()) {}

    velmor_status run() {
        const uint64_t slots = st_.forest.size();
        if (!set_size_.allocate(st_.meter, slots, true) || !closed_.allocate(st_.meter, slots) ||
            !left_.allocate(st_.meter, slots))
            return VELMOR_ERR_NOMEM;
        if (characters_.exist()) {
            if (!unprovable_.allocate(st_.meter, slots)) return VELMOR_ERR_NOMEM;
            uint32_t rows[2];
            const uint32_t vanishing = characters_.vanishing_rows(rows);
            for (uint32_t i = 0; i < vanishing; ++i)
                join_vanishing_row(rows[i]);
        }
        for (;;) {
            count_set_sizes();
            const open_sets open = find_open_sets();
            if (open.candidates == 0) return VELMOR_OK;
            largest_ = open.largest;
            if (characters_.exist() && prove_through_character()) continue;
            // With the character, the large sets wait until the small ones are settled: once
            // they are closed or joined, the character may prove the large ones without a visit.
            deferring_ = characters_.exist() && open.small_candidates > 0;
            left_.clear_all();
            check_candidates();
            record_closed_sets();
        }
    }

  private:
    // Calls body(slot, row, label) for every piece of the rows a thread takes; each thread has
    // its own copy of body, and a thread's copy is destroyed (flushing what it holds) when the
    // thread is done.
    template <class Body>
    void for_each_piece(const Body &body, uint64_t rows_a_chunk) {
        const piece_arithmetic &pieces = st_.pieces;
        chunk_dispenser rows(pieces.mod().p(), rows_a_chunk);
        auto job = [&](unsigned) {
            Body mine = body;
            uint64_t begin = 0, end = 0;
            while (rows.next(begin, end)) {
                for (uint64_t x = begin; x < end; ++x) {
                    const row_conic &row = pieces.rows()[static_cast<uint32_t>(x)];
                    for (uint32_t label = 0; label < row.slots; ++label)
                        if (pieces.is_piece(row, label)) mine(row.first_slot + label, row, label);
                }
            }
        };
        run_on_threads(st_.threads, job);
    }

    // Adds a thread's piece sizes to its set's count: consecutive pieces mostly share a root,
    // so a thread sums them and adds the sum when the root changes.
    struct size_adder {
        const closure_proof *proof;
        uint32_t root = UINT32_MAX;
        uint64_t sum = 0;
        size_adder(const closure_proof *owner) : proof(owner) {}
        size_adder(const size_adder &other) : proof(other.proof) {}
        ~size_adder() { flush(); }
        void flush() {
            if (sum != 0)
                std::atomic_ref<uint64_t>(proof->set_size_[root])
                    .fetch_add(sum, std::memory_order_relaxed);
            sum = 0;
        }
        void operator()(uint32_t slot, const row_conic &row, uint32_t label) {
            const uint32_t r = proof->st_.forest.find(slot);
            if (r != root) {
                flush();
                root = r;
            }
            sum += proof->st_.pieces.piece_size(row, label);
        }
    };

    // A set's count is kept at its root, and only roots are written or read: a root now was
    // a root in every round before, so zeroing the roots' counts clears every count read, and
    // the block's pages at other slots are never touched.
    void count_set_sizes() {
        struct zeroing {
            closure_proof *proof;
            void operator()(uint32_t slot, const row_conic &, uint32_t) const {
                if (proof->st_.forest.is_root(slot)) proof->set_size_[slot] = 0;
            }
        };
        for_each_piece(zeroing{this}, 64);
        for_each_piece(size_adder(this), 64);
    }

    struct open_sets {
        uint32_t largest = 0;           // the largest open set (the smallest root among equals)
        uint64_t candidates = 0;        // the open sets besides it
        uint64_t small_candidates = 0;  // those of them that are not large
    };

    // A set of 1 % of the nodes or more is large.
    [[nodiscard]] bool is_large(uint64_t size) const { return size * 100 >= large_; }

    // The largest open set and how many others there are: each thread keeps the best of the
    // roots it meets and adds it to the shared one when it is done.
    open_sets find_open_sets() {
        struct shared_best {
            std::mutex lock;
            uint64_t size = 0, open = 0, small = 0;
            uint32_t root = 0;
        } shared;
        struct best_root {
            closure_proof *proof;
            shared_best *shared;
            uint64_t size = 0, open = 0, small = 0;
            uint32_t root = 0;
            best_root(closure_proof *owner, shared_best *to) : proof(owner), shared(to) {}
            best_root(const best_root &other) : best_root(other.proof, other.shared) {}
            ~best_root() {
                const std::lock_guard<std::mutex> hold(shared->lock);
                shared->open += open;
                shared->small += small;
                if (size > shared->size || (size == shared->size && root < shared->root)) {
                    shared->size = size;
                    shared->root = root;
                }
            }
            void operator()(uint32_t slot, const row_conic &, uint32_t) {
                if (!proof->st_.forest.is_root(slot) || proof->closed_.test(slot)) return;
                const uint64_t n = proof->set_size_[slot];
                ++open;
                small += proof->is_large(n) ? 0 : 1;
                if (n > size || (n == size && slot < root)) {
                    size = n;
                    root = slot;
                }
            }
        };
        for_each_piece(best_root(this, &shared), 64);
        const uint64_t small_largest = shared.open != 0 && !is_large(shared.size) ? 1 : 0;
        return {shared.root, shared.open == 0 ? 0 : shared.open - 1, shared.small - small_largest};
    }

    // Whether the set of this root is checked in this round.
    [[nodiscard]] bool is_candidate(uint32_t root) const {
        return root != largest_ && !closed_.test(root) && !left_.test(root) &&
               !(deferring_ && is_large(set_size_[root]));
    }

    // An x-character's vanishing row: each of its nodes hangs off its x-move's image, and is
    // joined to it here, so that the signs speak for every other edge.
    void join_vanishing_row(uint32_t x) {
        const piece_arithmetic &pieces = st_.pieces;
        const row_conic &row = pieces.rows()[x];
        edge_batch edges(pieces, st_.forest);
        uint64_t followed = 0;
        {
            edge_batch::adder add(edges);
            for (uint32_t label = 0; label < row.slots; ++label) {
                if (!pieces.is_piece(row, label)) continue;
                const uint32_t slot = row.first_slot + label;
                pieces.walk(row, label, [&](point n) {
                    const uint32_t image = pieces.x_image(x, n.y, n.z);
                    add.add_if(image != x, slot, image, n.y, n.z);
                    ++followed;
                });
            }
        }
        edges.join();
        st_.tallies.links_followed.fetch_add(followed, std::memory_order_relaxed);
    }

    // Finds for each class of pieces (kept_character.hpp) whether its pieces outside the
    // closed sets lie in one set (its owner), marks every set that holds a piece of a class it
    // does not own, and closes every candidate left unmarked. Returns whether any was.
    bool prove_through_character() {
        unprovable_.clear_all();
        struct owners {
            std::mutex lock;
            uint32_t owner[kept_characters::kMostClasses];
            bool shared[kept_characters::kMostClasses] = {};  // pieces in two sets or more
            owners() {
                for (uint32_t &o : owner)
                    o = UINT32_MAX;
            }
            void meet(uint32_t cls, uint32_t root, bool split) {
                if (split || (owner[cls] != UINT32_MAX && owner[cls] != root)) shared[cls] = true;
                if (owner[cls] == UINT32_MAX) owner[cls] = root;
            }
        } all;
        struct marker {
            closure_proof *proof;
            owners *all;
            owners mine;
            marker(closure_proof *owner, owners *to) : proof(owner), all(to) {}
            marker(const marker &other) : marker(other.proof, other.all) {}
            ~marker() {
                const std::lock_guard<std::mutex> hold(all->lock);
                for (uint32_t k = 0; k < kept_characters::kMostClasses; ++k)
                    if (mine.owner[k] != UINT32_MAX) all->meet(k, mine.owner[k], mine.shared[k]);
            }
            void operator()(uint32_t slot, const row_conic &row, uint32_t label) {
                const uint32_t root = proof->st_.forest.find(slot);
                if (proof->closed_.test(root)) return;
                const uint32_t cls = proof->characters_.class_of(proof->st_.pieces, row, label);
                if (cls != kept_characters::kNoClass) mine.meet(cls, root, false);
            }
        };
        for_each_piece(marker(this, &all), 64);
        struct blocker {
            closure_proof *proof;
            const owners *all;
            void operator()(uint32_t slot, const row_conic &row, uint32_t label) const {
                const uint32_t root = proof->st_.forest.find(slot);
                if (proof->closed_.test(root)) return;
                const uint32_t cls = proof->characters_.class_of(proof->st_.pieces, row, label);
                if (cls == kept_characters::kNoClass) return;
                if ((all->shared[cls] || all->owner[cls] != root) && !proof->unprovable_.test(root))
                    proof->unprovable_.set(root);
            }
        };
        for_each_piece(blocker{this, &all}, 64);
        struct prover {
            closure_proof *proof;
            uint64_t closed_nodes = 0;
            bool large = false, any = false;
            prover(closure_proof *owner) : proof(owner) {}
            prover(const prover &other) : prover(other.proof) {}
            ~prover() {
                census_tallies &t = proof->st_.tallies;
                t.closure_nodes.fetch_add(closed_nodes, std::memory_order_relaxed);
                if (large) t.large_by_character.store(true, std::memory_order_relaxed);
                if (any) proof->proved_.store(true, std::memory_order_relaxed);
            }
            void operator()(uint32_t slot, const row_conic &, uint32_t) {
                if (!proof->st_.forest.is_root(slot) || slot == proof->largest_ ||
                    proof->closed_.test(slot) || proof->unprovable_.test(slot))
                    return;
                proof->closed_.set(slot);
                const uint64_t size = proof->set_size_[slot];
                closed_nodes += size;
                large = large || proof->is_large(size);
                any = true;
            }
        };
        proved_.store(false, std::memory_order_relaxed);
        for_each_piece(prover(this), 64);
        return proved_.load(std::memory_order_relaxed);
    }

    // Follows every x-move of every candidate piece's nodes until one leaves its set.
    void check_candidates() {
        st_.progress.phase(VELMOR_CENSUS_PHASE_CLOSURE, 0);
        struct checker {
            closure_proof *proof;
            edge_batch batch;
            uint64_t followed = 0;
            checker(closure_proof *owner)
                : proof(owner), batch(owner->st_.pieces, owner->st_.forest) {}
            checker(const checker &other) : checker(other.proof) {}
            ~checker() {
                proof->st_.tallies.links_followed.fetch_add(followed, std::memory_order_relaxed);
                proof->st_.progress.add_done(followed);
            }
            void operator()(uint32_t slot, const row_conic &row, uint32_t label) {
                const uint32_t root = proof->st_.forest.find(slot);
                if (proof->is_candidate(root))
                    followed += proof->check_piece(batch, root, row, label);
            }
        };
        for_each_piece(checker(this), 1);
    }

    // Walks the piece's nodes and names their x-images' pieces in batches, until one lies
    // outside the set of root; returns the nodes walked.
    uint64_t check_piece(edge_batch &batch, uint32_t root, const row_conic &row, uint32_t label) {
        const piece_arithmetic &pieces = st_.pieces;
        const uint32_t x = row.x;
        uint64_t walked = 0;
        uint32_t reached = root;
        pieces.walk(row, label, [&](point n) {
            ++walked;
            const uint32_t image = pieces.x_image(x, n.y, n.z);
            if (!batch.stage(image != x, image, n.y, n.z)) return true;
            reached = batch.reached_outside(root);
            return reached == root && !left_.test(root);
        });
        if (reached == root && batch.size() != 0) reached = batch.reached_outside(root);
        if (reached != root) {
            // Both sets now have an edge between them; neither is closed.
            left_.set(root);
            left_.set(reached);
            st_.forest.unite(root, reached);
        }
        return walked;
    }

    // Every candidate that no edge left is closed.
    void record_closed_sets() {
        struct recorder {
            closure_proof *proof;
            uint64_t closed_nodes = 0;
            bool large = false;
            recorder(closure_proof *owner) : proof(owner) {}
            recorder(const recorder &other) : proof(other.proof) {}
            ~recorder() {
                census_tallies &t = proof->st_.tallies;
                t.closure_nodes.fetch_add(closed_nodes, std::memory_order_relaxed);
                if (large) t.large_closed.store(true, std::memory_order_relaxed);
            }
            void operator()(uint32_t slot, const row_conic &, uint32_t) {
                if (!proof->st_.forest.is_root(slot) || !proof->is_candidate(slot)) return;
                proof->closed_.set(slot);
                const uint64_t size = proof->set_size_[slot];
                closed_nodes += size;
                large = large || proof->is_large(size);
            }
        };
        for_each_piece(recorder(this), 64);
    }

    census_state &st_;
    counted_block<uint64_t> set_size_;  // per root slot: the nodes of its set
    slot_bits closed_;                  // roots of the sets proved closed
    slot_bits left_;                    // roots of the sets found to have an edge leaving them
    uint32_t largest_ = 0;              // the round's largest open set, not checked
    const kept_characters characters_;
    const uint64_t large_;             // the node count: a set of 1 % of it is large
    bool deferring_ = false;           // the round leaves the large candidates for later
    slot_bits unprovable_;             // roots of the sets holding a class another set shares
    std::atomic<bool> proved_{false};  // the characters closed a set this round
};

}  // namespace

unsigned follow_sampled_links(census_state &st) {
    st.progress.phase(VELMOR_CENSUS_PHASE_LINKS, 0);
    const unsigned ran = sample_pass(st, false, 0);
    st.forest.flatten(st.threads);
    sample_pass(st, true, dominant_root(st));
    st.forest.flatten(st.threads);
    return ran;
}

// The sampled joins only shorten this work: sets they left apart are merged here when a followed
// move connects them.
velmor_status prove_sets_closed(census_state &st) {
    closure_proof proof(st);
    return proof.run();
}

}  // namespace velmor::census_detail
