// The blocks of a component's operator, scouted, certified and compared (see
// symmetric_extremes.hpp).
#include "symmetric_extremes.hpp"

#include <cmath>
#include <cstring>

#include "basis_allowance.hpp"
#include "block_lanczos.hpp"
#include "block_operator.hpp"

namespace velmor::spectral::detail {
namespace {

// A value stops early only this many estimates clear of the certified one (as the driver's
// exclusion does).
constexpr double kExclusionMargin = 8.0;

class block_race {
  public:
    block_race(const orbit_table &orbits, const representation_table &table,
               const extremes_request &request, uint32_t basis_mib, thread_team &team,
               heap_meter &meter, velmor_symmetric_extremes &out) noexcept
        : orbits_(orbits),
          table_(table),
          request_(request),
          basis_mib_(basis_mib),
          team_(team),
          meter_(meter),
          out_(out),
          count_(table.count) {}

    // The outline: every block scouted to √tol, the leading blocks certified to tol, the others
    // certified only where their scouted values are not clear of the leaders'.
    [[nodiscard]] velmor_status run() noexcept {
        if (!measure_blocks()) return VELMOR_ERR_NOMEM;
        for (unsigned k = 0; k < count_; ++k)
            if (const velmor_status s = scout(order_[k]); s != VELMOR_OK) return s;
        const unsigned top = leader(true), bottom = leader(false);
        if (top == count_ || bottom == count_) return VELMOR_ERR_INCONSISTENT;
        const uint32_t wanted = request_.wanted;
        if (wanted & VELMOR_WANT_LAMBDA2) {
            const uint32_t values = top == bottom ? wanted : VELMOR_WANT_LAMBDA2;
            if (const velmor_status s = certify(top, values, false); s != VELMOR_OK) return s;
        }
        if ((wanted & VELMOR_WANT_LAMBDA_MIN) &&
            !(state_[bottom].certified_values & VELMOR_WANT_LAMBDA_MIN))
            if (const velmor_status s = certify(bottom, VELMOR_WANT_LAMBDA_MIN, false);
                s != VELMOR_OK)
                return s;
        // A value not asked for comes from the scouting.
        if (!rivals_.has_lambda2) top_ = top;
        if (!rivals_.has_lambda_min) bottom_ = bottom;
        for (unsigned k = 0; k < count_; ++k)
            if (const velmor_status s = settle(order_[k]); s != VELMOR_OK) return s;
        return report();
    }

  private:
    struct block_state {
        bool empty = false;
        velmor_extremes scouted{};
        velmor_extremes certified{};
        uint32_t certified_values = 0;  // VELMOR_WANT_* whose bounds a full run gave
        bool ran = false;               // a full run's values are in certified
        bool not_converged = false;
    };

    // The blocks' sizes and labels, and the order they run in: the largest first.
    [[nodiscard]] bool measure_blocks() noexcept {
        out_.group_order = order(table_.group);
        out_.block_count = count_;
        for (unsigned k = 0; k < count_; ++k) {
            const representation &rep = table_.irreducible[k];
            const block_operator op(orbits_, rep, k == 0, meter_);
            if (!op) return false;
            velmor_block &b = out_.blocks[k];
            std::memcpy(b.label, rep.label, sizeof b.label);
            b.dimension = rep.dimension;
            b.size = op.length();
            // The trivial block's one coordinate is the trivial eigenvector itself.
            state_[k].empty = b.size == 0 || (k == 0 && b.size == 1);
            order_[k] = k;
        }
        for (unsigned k = 1; k < count_; ++k)
            for (unsigned j = k;
                 j > 0 && out_.blocks[order_[j]].size > out_.blocks[order_[j - 1]].size; --j) {
                const unsigned t = order_[j];
                order_[j] = order_[j - 1];
                order_[j - 1] = t;
            }
        return true;
    }

    // One run over block k; a status other than OK or NOT_CONVERGED is a failure.
    [[nodiscard]] velmor_status run_block(unsigned k, extremes_request &r,
                                          velmor_extremes &e) noexcept {
        const block_operator op(orbits_, table_.irreducible[k], k == 0, meter_);
        if (!op) return VELMOR_ERR_NOMEM;
        r.basis_bytes = basis_allowance(basis_mib_, static_cast<uint32_t>(op.length()));
        e = velmor_extremes{};
        const velmor_status status = block_extremes(op, r, team_, meter_, e);
        out_.extremes.steps += e.steps;
        out_.extremes.matvecs += e.matvecs;
        out_.blocks[k].steps += e.steps;
        out_.blocks[k].matvecs += e.matvecs;
        return status;
    }

    // The extremes asked for of block k to estimates within √tol.
    [[nodiscard]] velmor_status scout(unsigned k) noexcept {
        if (state_[k].empty) return VELMOR_OK;
        extremes_request r = request_;
        r.tol = std::sqrt(request_.tol);
        r.estimates_only = true;
        const velmor_status status = run_block(k, r, state_[k].scouted);
        return status == VELMOR_ERR_NOT_CONVERGED ? VELMOR_OK : status;
    }

    // The block whose scouted top is the largest (bottom the smallest), or count_ for none.
    [[nodiscard]] unsigned leader(bool top) const noexcept {
        unsigned best = count_;
        for (unsigned k = 0; k < count_; ++k) {
            if (state_[k].empty) continue;
            const velmor_extremes &e = state_[k].scouted;
            if (best == count_ || (top ? e.lambda2 > state_[best].scouted.lambda2
                                       : e.lambda_min < state_[best].scouted.lambda_min))
                best = k;
        }
        return best;
    }

    // A full run over block k for the values in wanted, stopping values early against the
    // certified leaders when with_rivals.
    [[nodiscard]] velmor_status certify(unsigned k, uint32_t wanted, bool with_rivals) noexcept {
        block_state &s = state_[k];
        extremes_request r = request_;
        r.wanted = wanted;
        rivals_.excluded = 0;
        rivals_.converged = std::sqrt(request_.tol);
        r.rivals = with_rivals ? &rivals_ : nullptr;
        const velmor_status status = run_block(k, r, s.certified);
        if (status != VELMOR_OK && status != VELMOR_ERR_NOT_CONVERGED) return status;
        s.ran = true;
        s.not_converged = status == VELMOR_ERR_NOT_CONVERGED;
        s.certified_values = wanted & ~rivals_.excluded;
        if (s.certified_values & VELMOR_WANT_LAMBDA2) lead(k, true);
        if (s.certified_values & VELMOR_WANT_LAMBDA_MIN) lead(k, false);
        return VELMOR_OK;
    }

    // Block k's certified value leads when it is the largest top (smallest bottom) so far.
    void lead(unsigned k, bool top) noexcept {
        const velmor_extremes &e = state_[k].certified;
        if (top && (!rivals_.has_lambda2 || e.lambda2 > state_[top_].certified.lambda2)) {
            top_ = k;
            rivals_.has_lambda2 = true;
            rivals_.lambda2_floor = e.lambda2 - e.lambda2_bound;
        }
        if (!top &&
            (!rivals_.has_lambda_min || e.lambda_min < state_[bottom_].certified.lambda_min)) {
            bottom_ = k;
            rivals_.has_lambda_min = true;
            rivals_.lambda_min_ceiling = e.lambda_min + e.lambda_min_bound;
        }
    }

    // Certifies the values of block k that its scouting did not show clear of the leaders.
    [[nodiscard]] velmor_status settle(unsigned k) noexcept {
        const block_state &s = state_[k];
        if (s.empty) return VELMOR_OK;
        const velmor_extremes &e = s.scouted;
        uint32_t open = 0;
        if (!(s.certified_values & VELMOR_WANT_LAMBDA2) && rivals_.has_lambda2 &&
            !(e.lambda2 + kExclusionMargin * e.lambda2_bound < rivals_.lambda2_floor))
            open |= VELMOR_WANT_LAMBDA2;
        if (!(s.certified_values & VELMOR_WANT_LAMBDA_MIN) && rivals_.has_lambda_min &&
            !(e.lambda_min - kExclusionMargin * e.lambda_min_bound > rivals_.lambda_min_ceiling))
            open |= VELMOR_WANT_LAMBDA_MIN;
        open &= request_.wanted;
        if (open == 0) return VELMOR_OK;
        return certify(k, open | s.certified_values, true);
    }

    // Each block's best values into its entry, and the extremes with their blocks.
    [[nodiscard]] velmor_status report() noexcept {
        bool converged = true;
        for (unsigned k = 0; k < count_; ++k) {
            const block_state &s = state_[k];
            velmor_block &b = out_.blocks[k];
            if (s.empty) {
                b.flags = VELMOR_BLOCK_EMPTY;
                continue;
            }
            // A value the full run certified comes from it; another from whichever run brought
            // its estimate lower (a run for the other value may have stopped sooner).
            const velmor_extremes &c = s.certified, &e = s.scouted;
            const bool top_run = s.ran && ((s.certified_values & VELMOR_WANT_LAMBDA2) ||
                                           c.lambda2_bound < e.lambda2_bound);
            const bool bottom_run = s.ran && ((s.certified_values & VELMOR_WANT_LAMBDA_MIN) ||
                                              c.lambda_min_bound < e.lambda_min_bound);
            b.top = top_run ? c.lambda2 : e.lambda2;
            b.top_bound = top_run ? c.lambda2_bound : e.lambda2_bound;
            b.bottom = bottom_run ? c.lambda_min : e.lambda_min;
            b.bottom_bound = bottom_run ? c.lambda_min_bound : e.lambda_min_bound;
            if (!(s.certified_values & VELMOR_WANT_LAMBDA2)) b.flags |= VELMOR_BLOCK_TOP_BELOW;
            if (!(s.certified_values & VELMOR_WANT_LAMBDA_MIN))
                b.flags |= VELMOR_BLOCK_BOTTOM_ABOVE;
            if (s.not_converged) {
                b.flags |= VELMOR_BLOCK_NOT_CONVERGED;
                converged = false;
            }
        }
        out_.lambda2_block = top_;
        out_.lambda_min_block = bottom_;
        const velmor_block &t = out_.blocks[top_], &m = out_.blocks[bottom_];
        out_.extremes.lambda2 = t.top;
        out_.extremes.lambda2_bound = t.top_bound;
        out_.extremes.lambda_min = m.bottom;
        out_.extremes.lambda_min_bound = m.bottom_bound;
        out_.lambda2_multiplicity = multiplicity(top_, true);
        out_.lambda_min_multiplicity = multiplicity(bottom_, false);
        return converged ? VELMOR_OK : VELMOR_ERR_NOT_CONVERGED;
    }

    // Block best's dimension, plus those of the other blocks whose certified value lies within
    // the bounds of best's.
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
            if (std::fabs(v - value) <= bound + w) total += other.dimension;
        }
        return total;
    }

    const orbit_table &orbits_;
    const representation_table &table_;
    const extremes_request &request_;
    uint32_t basis_mib_;
    thread_team &team_;
    heap_meter &meter_;
    velmor_symmetric_extremes &out_;
    unsigned count_;
    unsigned order_[kMostRepresentations] = {};
    block_state state_[kMostRepresentations];
    block_rivals rivals_;
    unsigned top_ = 0, bottom_ = 0;
};

}  // namespace

velmor_status symmetric_extremes(const orbit_table &orbits, const representation_table &table,
                                 const extremes_request &request, uint32_t basis_mib,
                                 thread_team &team, heap_meter &meter,
                                 velmor_symmetric_extremes &out) noexcept {
    block_race race(orbits, table, request, basis_mib, team, meter, out);
    return race.run();
}

}  // namespace velmor::spectral::detail
