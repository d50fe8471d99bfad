// The blocks run over the ranks one after another (block_race_over_ranks.hpp). Every decision
// rests on values every rank has the same, so every rank takes it the same way.
#include "block_race_over_ranks.hpp"

#include <cmath>
#include <cstring>

#include "block_operator.hpp"
#include "common/available_resources.hpp"
#include "distributed_passes.hpp"
#include "velmor/spectral_memory.hpp"

namespace velmor::spectral::detail {
namespace {

// The kept vectors every rank has room for, as bytes of this rank's vectors: basis_mib per rank,
// or for VELMOR_BASIS_AUTO a quarter of the memory available shared among the ranks on the
// machine, held to the fewest any rank allows, so that every rank keeps the same steps.
[[nodiscard]] uint64_t agreed_basis_bytes(uint32_t basis_mib, uint64_t local, uint32_t max_steps,
                                          int ranks_here, MPI_Comm comm) noexcept {
    // A rank that holds no rows is counted as holding one, so that it still arrives at a vector
    // size and joins the reduction below.
    const uint64_t n = local > 0 ? local : 1;
    const uint64_t vector_bytes = kept_vector_bytes(n);
    uint64_t count = 0;
    if (basis_mib == VELMOR_BASIS_AUTO) {
        // Each rank takes an equal part of the quarter: with 64 GiB available and 8 ranks here, 2
        // GiB apiece.
        const uint64_t quarter = velmor::detail::available_memory_bytes() / 4 /
                                 static_cast<uint64_t>(ranks_here > 0 ? ranks_here : 1);
        count = quarter / vector_bytes;
        // A count too small to be worth keeping becomes 0, and through the minimum below one such
        // rank sets 0 for all.
        if (count < VELMOR_BASIS_AUTO_LEAST_STEPS) count = 0;
        if (count > VELMOR_BASIS_AUTO_MOST_STEPS) count = VELMOR_BASIS_AUTO_MOST_STEPS;
    } else {
        // Widened before the shift, since 4096 MiB would already overflow 32 bits.
        count = (uint64_t{basis_mib} << 20) / vector_bytes;
    }
    for (const uint64_t most : {uint64_t{max_steps} + 1, n + 1})
        if (count > most) count = most;
    uint64_t fewest = 0;
    // A collective call: every rank must reach it once per block that is run, whichever branch it
    // took above.
    MPI_Allreduce(&count, &fewest, 1, MPI_UINT64_T, MPI_MIN, comm);
    // The step count is common but the bytes are this rank's own: counts of 50 and 40 with vectors
    // of 800 and 1000 bytes give 40 steps on both, as 32000 and 40000 bytes.
    return fewest * vector_bytes;
}

// One race, good for a single run(). It keeps references to its arguments, which must outlive it,
// and carries in rivals_ what the finished blocks have shown to the blocks still to run.
class race {
  public:
    race(const rank_share &share, const representation_table &table, const uint64_t *lengths,
         const extremes_request &request, uint32_t basis_mib, int ranks_here, thread_team &team,
         heap_meter &meter, MPI_Comm comm, velmor_symmetric_extremes &out) noexcept
        : share_(share),
          table_(table),
          lengths_(lengths),
          request_(request),
          basis_mib_(basis_mib),
          ranks_here_(ranks_here),
          team_(team),
          meter_(meter),
          comm_(comm),
          out_(out),
          count_(table.count) {}

    [[nodiscard]] velmor_status run() noexcept {
        measure_blocks();
        // A hard error ends the race at once, without a report; a block that merely did not
        // converge lets the next ones run.
        for (unsigned k = 0; k < count_; ++k)
            if (const velmor_status s = run_block(order_[k]); s != VELMOR_OK) return s;
        return report();
    }

  private:
    struct block_state {
        bool empty = false;
        velmor_extremes result{};
        // The values asked for that the block's run did not stop; certified_values is always a
        // subset of them.
        uint32_t open_values = 0;
        uint32_t certified_values = 0;
    };

    // The blocks' sizes and labels and their order: the trivial block, then the others by
    // size, the smallest first.
    void measure_blocks() noexcept {
        out_.group_order = order(table_.group);
        out_.block_count = count_;
        for (unsigned k = 0; k < count_; ++k) {
            const representation &rep = table_.irreducible[k];
            velmor_block &b = out_.blocks[k];
            std::memcpy(b.label, rep.label, sizeof b.label);
            b.dimension = rep.dimension;
            b.size = lengths_[k];
            // Index 0 must be the trivial block, the only one that also counts as empty at size 1.
            state_[k].empty = b.size == 0 || (k == 0 && b.size == 1);
            order_[k] = k;
        }
        // An insertion sort that starts at slot 2 and never moves slot 0, so the trivial block
        // stays first. Sizes 40, 30, 10, 20 give the order 0, 2, 3, 1. Blocks of equal size keep
        // their index order.
        for (unsigned k = 2; k < count_; ++k)
            for (unsigned j = k;
                 j > 1 && out_.blocks[order_[j]].size < out_.blocks[order_[j - 1]].size; --j) {
                const unsigned t = order_[j];
                order_[j] = order_[j - 1];
                order_[j - 1] = t;
            }
    }

    [[nodiscard]] velmor_status run_block(unsigned k) noexcept {
        block_state &s = state_[k];
        if (s.empty) return VELMOR_OK;
        // Local to this call, so the block's operator is gone before the next block builds its
        // own.
        const block_operator op(share_.table, table_.irreducible[k], k == 0, meter_);
        // Memory may run out on one rank alone. The ranks settle on one status before the next
        // collective call, where the others would otherwise wait for a rank that had returned.
        if (const velmor_status ready = agree(op ? VELMOR_OK : VELMOR_ERR_NOMEM, comm_);
            ready != VELMOR_OK)
            return ready;
        extremes_request r = request_;
        r.basis_bytes = agreed_basis_bytes(basis_mib_, rank_length(op, share_), request_.max_steps,
                                           ranks_here_, comm_);
        // Only the exclusions belong to a single block; the floor and the ceiling stay from the
        // blocks before.
        rivals_.excluded = 0;
        // Looser than tol itself for tol below 1: tol = 1e-10 gives 1e-5.
        rivals_.converged = std::sqrt(request_.tol);
        r.rivals = &rivals_;
        velmor_extremes &e = s.result;
        const velmor_status status =
            block_extremes_over_ranks(op, share_, lengths_[k], r, team_, meter_, comm_, e);
        // A run out of steps still leaves usable Ritz values, so they are recorded below and
        // report() returns the status at the end.
        if (status != VELMOR_OK && status != VELMOR_ERR_NOT_CONVERGED) return status;
        // These totals are added to, so out must arrive with them at zero.
        out_.extremes.steps += e.steps;
        out_.extremes.matvecs += e.matvecs;
        out_.blocks[k].steps = e.steps;
        out_.blocks[k].matvecs = e.matvecs;
        s.open_values = request_.wanted & ~rivals_.excluded;
        // A bound that is NaN fails the comparison and leaves the value uncertified.
        if ((s.open_values & VELMOR_WANT_LAMBDA2) && e.lambda2_bound <= request_.tol)
            s.certified_values |= VELMOR_WANT_LAMBDA2;
        if ((s.open_values & VELMOR_WANT_LAMBDA_MIN) && e.lambda_min_bound <= request_.tol)
            s.certified_values |= VELMOR_WANT_LAMBDA_MIN;
        // Stopped and uncertified values count too, as any Ritz value is a valid bound. Tops of
        // 0.7, 0.9 and 0.8 in turn leave the floor at 0.7, 0.9 and 0.9.
        if (!rivals_.has_lambda2 || e.lambda2 > rivals_.lambda2_floor)
            rivals_.lambda2_floor = e.lambda2;
        if (!rivals_.has_lambda_min || e.lambda_min < rivals_.lambda_min_ceiling)
            rivals_.lambda_min_ceiling = e.lambda_min;
        // Set only after both comparisons, so that the first block's values are taken without
        // looking at an unset floor or ceiling.
        rivals_.has_lambda2 = rivals_.has_lambda_min = true;
        return VELMOR_OK;
    }

    // The index of the block with the largest top or smallest bottom, or count_ if no block
    // qualifies. On a tie the lower index wins.
    [[nodiscard]] unsigned extreme_block(bool top) const noexcept {
        const uint32_t value = top ? VELMOR_WANT_LAMBDA2 : VELMOR_WANT_LAMBDA_MIN;
        const bool asked = (request_.wanted & value) != 0;
        unsigned best = count_;
        for (unsigned k = 0; k < count_; ++k) {
            const block_state &s = state_[k];
            // A stopped value cannot win when it was asked for. When it was not, every block that
            // is not empty competes with its plain Ritz value.
            if (s.empty || (asked && !(s.open_values & value))) continue;
            if (best == count_) {
                best = k;
                continue;
            }
            const velmor_extremes &e = s.result, &b = state_[best].result;
            if (top ? e.lambda2 > b.lambda2 : e.lambda_min < b.lambda_min) best = k;
        }
        return best;
    }

    [[nodiscard]] velmor_status report() noexcept {
        bool converged = true;
        for (unsigned k = 0; k < count_; ++k) {
            const block_state &s = state_[k];
            velmor_block &b = out_.blocks[k];
            if (s.empty) {
                b.flags = VELMOR_BLOCK_EMPTY;
                continue;
            }
            const velmor_extremes &e = s.result;
            b.top = e.lambda2;
            b.top_bound = e.lambda2_bound;
            b.bottom = e.lambda_min;
            b.bottom_bound = e.lambda_min_bound;
            // Marks every top without a certificate, including one not asked for or not converged;
            // multiplicity() passes over such blocks.
            if (!(s.certified_values & VELMOR_WANT_LAMBDA2)) b.flags |= VELMOR_BLOCK_TOP_BELOW;
            if (!(s.certified_values & VELMOR_WANT_LAMBDA_MIN))
                b.flags |= VELMOR_BLOCK_BOTTOM_ABOVE;
            // Only a value asked for, not stopped and still above tol makes the whole result
            // unconverged.
            if (s.open_values & ~s.certified_values) {
                b.flags |= VELMOR_BLOCK_NOT_CONVERGED;
                converged = false;
            }
        }
        const unsigned top = extreme_block(true), bottom = extreme_block(false);
        if (top == count_ || bottom == count_) return VELMOR_ERR_INCONSISTENT;
        out_.lambda2_block = top;
        out_.lambda_min_block = bottom;
        const velmor_block &t = out_.blocks[top], &m = out_.blocks[bottom];
        out_.extremes.lambda2 = t.top;
        out_.extremes.lambda2_bound = t.top_bound;
        out_.extremes.lambda_min = m.bottom;
        out_.extremes.lambda_min_bound = m.bottom_bound;
        // Reads the tops, bounds and flags of all blocks, so it must follow the loop above.
        out_.lambda2_multiplicity = multiplicity(top, true);
        out_.lambda_min_multiplicity = multiplicity(bottom, false);
        // The ranks run no deflated search for a value repeated inside its block, so the counts
        // (the blocks' dimensions within the bounds) are lower bounds, flagged as such.
        out_.blocks[top].flags |= VELMOR_BLOCK_LAMBDA2_AT_LEAST;
        out_.blocks[bottom].flags |= VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST;
        // The results are filled in either way.
        return converged ? VELMOR_OK : VELMOR_ERR_NOT_CONVERGED;
    }

    // Starts from the best block's own dimension, certified or not, and adds each other certified
    // block whose interval meets its own.
    [[nodiscard]] uint32_t multiplicity(unsigned best, bool top) const noexcept {
        const velmor_block &b = out_.blocks[best];
        const double value = top ? b.top : b.bottom, bound = top ? b.top_bound : b.bottom_bound;
        const uint32_t stopped = top ? VELMOR_BLOCK_TOP_BELOW : VELMOR_BLOCK_BOTTOM_ABOVE;
        uint32_t total = b.dimension;
        for (unsigned k = 0; k < count_; ++k) {
            const velmor_block &other = out_.blocks[k];
            if (k == best || (other.flags & (VELMOR_BLOCK_EMPTY | stopped))) continue;
            const double v = top ? other.top : other.bottom;
            const double w = top ? other.top_bound : other.bottom_bound;
            // With tops 0.9 and 0.9 − 1.5e-9, each bounded by 1e-9, the gap is within 2e-9 and the
            // dimensions add; at a gap of 3e-9 they would not.
            if (std::fabs(v - value) <= bound + w) total += other.dimension;
        }
        return total;
    }

    const rank_share &share_;
    const representation_table &table_;
    const uint64_t *lengths_;
    const extremes_request &request_;
    uint32_t basis_mib_;
    int ranks_here_;
    thread_team &team_;
    heap_meter &meter_;
    MPI_Comm comm_;
    velmor_symmetric_extremes &out_;
    unsigned count_;
    unsigned order_[kMostRepresentations] = {};
    block_state state_[kMostRepresentations];
    block_rivals rivals_;
};

}  // namespace

// Collective over comm: every rank must call it with the same table, lengths and request, or their
// block orders and decisions part and the collective calls no longer match.
velmor_status race_over_ranks(const rank_share &share, const representation_table &table,
                              const uint64_t *lengths, const extremes_request &request,
                              uint32_t basis_mib, int ranks_here, thread_team &team,
                              heap_meter &meter, MPI_Comm comm,
                              velmor_symmetric_extremes &out) noexcept {
    race r(share, table, lengths, request, basis_mib, ranks_here, team, meter, comm, out);
    return r.run();
}

}  // namespace velmor::spectral::detail
