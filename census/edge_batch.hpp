// x-edges waiting to be joined, and their joining in stages that keep many cache misses in
// flight.
//
// Joining an edge reads the image row's conic, a logarithm table's entry and the union-find's
// parents, each at a place as good as random: one edge at a time, each read would wait for the
// one before. The batch instead names all its edges' pieces in stages — the rows (fetched when
// the edges are added), then the logarithms, then the parents — each stage fetching what the
// next one reads. Edges into hyperbolic rows, into elliptic rows and into the others are staged
// apart, so the loops do not branch on the kind.
#pragma once

#include <cstdint>

#include "pieces.hpp"
#include "slot_forest.hpp"

namespace velmor::census_detail {

class edge_batch {
  public:
    static constexpr uint32_t kCapacity = 256;

    edge_batch(const piece_arithmetic &pieces, slot_forest &forest)
        : pieces_(pieces), forest_(forest) {}

    // Adds edges to the batch. The count lives in the adder while it adds, not in the batch:
    // kept in a register, it does not make each edge wait for the last one's store.
    class adder {
      public:
        explicit adder(edge_batch &batch)
            : batch_(batch), rows_(&batch.pieces_.rows()[0]), count_(batch.count_) {}
        ~adder() { batch_.count_ = count_; }
        adder(const adder &) = delete;
        adder &operator=(const adder &) = delete;

        // The edge from a node of slot own to its image (image_row, y, z), counted when keep
        // holds: written always, so that a caller's test is no branch.
        [[gnu::always_inline]] void add_if(bool keep, uint32_t own, uint32_t image_row, uint32_t y,
                                           uint32_t z) {
            const uint32_t at = count_;
            batch_.own_[at] = own;
            batch_.row_[at] = image_row;
            batch_.y_[at] = y;
            batch_.z_[at] = z;
            // Only a kept edge's row is fetched, or the fetches of the others would crowd out
            // the ones that matter; the first row stands in for them.
            __builtin_prefetch(rows_ + image_row);
            count_ += keep ? 1 : 0;
            if (count_ == kCapacity) {
                batch_.count_ = count_;
                batch_.join();
                count_ = 0;
            }
        }

      private:
        edge_batch &batch_;
        const row_conic *rows_;
        uint32_t count_;
    };

    // Joins every waiting edge's pieces.
    void join() {
        name_pieces();
        fetch_grandparents();
        unite_all();
        count_ = 0;
    }

    // Adds the edge from a node to its image (image_row, y, z) when keep holds, for a caller
    // that tests where edges lead rather than joining them; true when the batch is full.
    [[gnu::always_inline]] bool stage(bool keep, uint32_t image_row, uint32_t y, uint32_t z) {
        const uint32_t at = count_;
        row_[at] = image_row;
        y_[at] = y;
        z_[at] = z;
        __builtin_prefetch(&pieces_.rows()[0] + image_row);
        count_ += keep ? 1 : 0;
        return count_ == kCapacity;
    }

    // Whether a staged edge reaches a piece whose set's root is not root: the root it reaches,
    // or root when none does. Empties the batch.
    uint32_t reached_outside(uint32_t root) {
        name_pieces();
        uint32_t reached = root;
        for (uint32_t i = 0; i < count_ && reached == root; ++i)
            reached = forest_.find(slot_[i]);
        count_ = 0;
        return reached;
    }

    [[nodiscard]] uint32_t size() const { return count_; }

  private:
    // Names the slot of every waiting edge's image, in stages.
    void name_pieces() {
        const row_conics &rows = pieces_.rows();
        uint32_t grouped[3] = {0, 0, 0};
        for (uint32_t i = 0; i < count_; ++i) {
            const row_kind kind = rows[row_[i]].kind;
            const uint32_t g = kind == row_kind::hyperbolic ? 0
                               : kind == row_kind::elliptic ? 1
                                                            : 2;
            group_[g][grouped[g]++] = static_cast<uint16_t>(i);
        }
        stage_logarithms(group_[0], grouped[0], false);
        stage_logarithms(group_[1], grouped[1], true);
        for (uint32_t k = 0; k < grouped[2]; ++k) {
            const uint32_t i = group_[2][k];
            target(i, rows[row_[i]].first_slot + pieces_.label(rows[row_[i]], y_[i], z_[i]));
        }
        finish_labels(group_[0], grouped[0], false);
        finish_labels(group_[1], grouped[1], true);
    }

    // Consecutive edges mostly leave one piece, and most reach a piece already in its set: the
    // root found for the last edge's piece is tried first, and a union made only when the
    // image's root differs from it.
    // The parents fetched when the slots were named lead, after the unions so far, mostly to a
    // root or to a slot one step from it: that slot is fetched too before the finds walk.
    void fetch_grandparents() {
        for (uint32_t i = 0; i < count_; ++i)
            forest_.prefetch(forest_.parent_of(slot_[i]));
    }

    void unite_all() {
        uint32_t piece = UINT32_MAX, root = 0;
        for (uint32_t i = 0; i < count_; ++i) {
            if (own_[i] != piece || !forest_.is_root(root)) {
                piece = own_[i];
                root = forest_.find(piece);
            }
            if (forest_.find(slot_[i]) != root) forest_.unite(piece, slot_[i]);
        }
    }

    void stage_logarithms(const uint16_t *group, uint32_t count, bool torus) {
        const row_conics &rows = pieces_.rows();
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t i = group[k];
            const row_conic &r = rows[row_[i]];
            probe_[i] = torus ? pieces_.elliptic_probe(r, y_[i], z_[i])
                              : pieces_.hyperbolic_probe(r, y_[i], z_[i]);
            __builtin_prefetch(probe_[i].address(pieces_.logs(), torus));
        }
    }

    void finish_labels(const uint16_t *group, uint32_t count, bool torus) {
        const row_conics &rows = pieces_.rows();
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t i = group[k];
            const row_conic &r = rows[row_[i]];
            target(i, r.first_slot + (torus ? pieces_.elliptic_finish(r, probe_[i])
                                            : pieces_.hyperbolic_finish(r, probe_[i])));
        }
    }

    [[gnu::always_inline]] void target(uint32_t i, uint32_t slot) {
        slot_[i] = slot;
        forest_.prefetch(slot);
    }

    const piece_arithmetic &pieces_;
    slot_forest &forest_;
    uint32_t count_ = 0;
    uint32_t own_[kCapacity + 1];
    uint32_t row_[kCapacity + 1];
    uint32_t y_[kCapacity + 1];
    uint32_t z_[kCapacity + 1];
    uint32_t slot_[kCapacity];
    piece_arithmetic::probe probe_[kCapacity];
    uint16_t group_[3][kCapacity];
};

}  // namespace velmor::census_detail
