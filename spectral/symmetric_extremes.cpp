// The blocks of a component's operator, run one after another against each other (see
// symmetric_extremes.hpp).
#include "symmetric_extremes.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "basis_allowance.hpp"
#include "block_lanczos.hpp"
#include "block_multiplicity.hpp"
#include "block_operator.hpp"

namespace velmor::spectral::detail {
namespace {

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

    // The outline: every block run once, in order, against the blocks before it.
    [[nodiscard]] velmor_status run() noexcept {
        if (!measure_blocks()) return VELMOR_ERR_NOMEM;
        for (unsigned k = 0; k < count_; ++k)
            if (const velmor_status s = race(order_[k]); s != VELMOR_OK) return s;
        return report();
    }

  private:
    struct block_state {
        bool empty = false;
        velmor_extremes result{};
        uint32_t open_values = 0;       // VELMOR_WANT_* asked for that the run did not stop early
        uint32_t certified_values = 0;  // those of them whose bounds met tol
        end_repeats top, bottom;        // the repeats of its certified top and bottom
    };

    // The best certified value of one end over the blocks run so far.
    struct best_value {
        bool has = false;
        double value = 0.0;
        double bound = 0.0;
    };

    // The blocks' sizes and labels, and the order they run in: the trivial block, then the
    // others by size, the smallest first.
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
        for (unsigned k = 2; k < count_; ++k)
            for (unsigned j = k;
                 j > 1 && out_.blocks[order_[j]].size < out_.blocks[order_[j - 1]].size; --j) {
                const unsigned t = order_[j];
                order_[j] = order_[j - 1];
                order_[j - 1] = t;
            }
        return true;
    }

    // Block k's run for the values asked for, each stopped early once it is shown beyond the
    // blocks run before; then its Ritz values bound λ₂ and λ_min for the blocks after it.
    [[nodiscard]] velmor_status race(unsigned k) noexcept {
        block_state &s = state_[k];
        if (s.empty) return VELMOR_OK;
        const block_operator op(orbits_, table_.irreducible[k], k == 0, meter_);
        if (!op) return VELMOR_ERR_NOMEM;
        extremes_request r = request_;
        r.basis_bytes = basis_allowance(basis_mib_, static_cast<uint32_t>(op.length()));
        rivals_.excluded = 0;
        rivals_.converged = std::sqrt(request_.tol);
        r.rivals = &rivals_;
        // The Ritz vectors, which the runs counting repeats start from.
        metered_array<double> top_vector(meter_, op.length()), bottom_vector(meter_, op.length());
        if (!top_vector || !bottom_vector) return VELMOR_ERR_NOMEM;
        r.lambda2_vector = top_vector.data();
        r.lambda_min_vector = bottom_vector.data();
        velmor_extremes &e = s.result;
        const velmor_status status = block_extremes(op, r, team_, meter_, e);
        if (status != VELMOR_OK && status != VELMOR_ERR_NOT_CONVERGED) return status;
        s.open_values = request_.wanted & ~rivals_.excluded;
        if ((s.open_values & VELMOR_WANT_LAMBDA2) && e.lambda2_bound <= request_.tol)
            s.certified_values |= VELMOR_WANT_LAMBDA2;
        if ((s.open_values & VELMOR_WANT_LAMBDA_MIN) && e.lambda_min_bound <= request_.tol)
            s.certified_values |= VELMOR_WANT_LAMBDA_MIN;
        uint64_t steps = e.steps, matvecs = e.matvecs;
        const repeat_reference top = reference(best_top_, s, true);
        const repeat_reference bottom = reference(best_bottom_, s, false);
        block_runs runs{op, team_, meter_};
        if (top.look || bottom.look) {
            const velmor_status counted =
                find_repeats(runs.runs(), r, e, std::move(top_vector), std::move(bottom_vector),
                             top, bottom, meter_, s.top, s.bottom, steps, matvecs);
            if (counted != VELMOR_OK) return counted;
        }
        out_.extremes.steps += static_cast<uint32_t>(steps);
        out_.extremes.matvecs += matvecs;
        out_.blocks[k].steps = static_cast<uint32_t>(steps);
        out_.blocks[k].matvecs = matvecs;
        if (!rivals_.has_lambda2 || e.lambda2 > rivals_.lambda2_floor)
            rivals_.lambda2_floor = e.lambda2;
        if (!rivals_.has_lambda_min || e.lambda_min < rivals_.lambda_min_ceiling)
            rivals_.lambda_min_ceiling = e.lambda_min;
        rivals_.has_lambda2 = rivals_.has_lambda_min = true;
        return VELMOR_OK;
    }

    // What block s's certified top (bottom) is compared with when its repeats are counted: the
    // best certified one so far, its own included; not looked at when it is not certified or
    // lies below (above) the best before it by more than the two bounds. best is updated.
    [[nodiscard]] repeat_reference reference(best_value &best, const block_state &s,
                                             bool top) const noexcept {
        const uint32_t value_flag = top ? VELMOR_WANT_LAMBDA2 : VELMOR_WANT_LAMBDA_MIN;
        repeat_reference r;
        if (!(s.certified_values & value_flag)) return r;
        const double value = top ? s.result.lambda2 : s.result.lambda_min;
        const double bound = top ? s.result.lambda2_bound : s.result.lambda_min_bound;
        const double ahead = top ? value - best.value : best.value - value;
        if (best.has && ahead < -(bound + best.bound)) return r;
        r.look = true;
        if (!best.has || ahead > 0.0) best = best_value{true, value, bound};
        r.value = best.value;
        r.bound = best.bound;
        return r;
    }

    // The block whose top (bottom) is the largest (smallest) among those whose run did not stop
    // it early, or among all when the value was not asked for; count_ for none.
    [[nodiscard]] unsigned extreme_block(bool top) const noexcept {
        const uint32_t value = top ? VELMOR_WANT_LAMBDA2 : VELMOR_WANT_LAMBDA_MIN;
        const bool asked = (request_.wanted & value) != 0;
        unsigned best = count_;
        for (unsigned k = 0; k < count_; ++k) {
            const block_state &s = state_[k];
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

    // Each block's values into its entry, and the extremes with their blocks.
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
            if (!(s.certified_values & VELMOR_WANT_LAMBDA2)) b.flags |= VELMOR_BLOCK_TOP_BELOW;
            if (!(s.certified_values & VELMOR_WANT_LAMBDA_MIN))
                b.flags |= VELMOR_BLOCK_BOTTOM_ABOVE;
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
        bool exact2 = true, exact_min = true;
        out_.lambda2_multiplicity = multiplicity(top, true, &exact2);
        out_.lambda_min_multiplicity = multiplicity(bottom, false, &exact_min);
        if (!exact2) out_.blocks[top].flags |= VELMOR_BLOCK_LAMBDA2_AT_LEAST;
        if (!exact_min) out_.blocks[bottom].flags |= VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST;
        return converged ? VELMOR_OK : VELMOR_ERR_NOT_CONVERGED;
    }

    // The eigenvalues found at the value of block best's top (bottom), each block's repeats
    // within the bounds of it times its dimension; *exact false when the count is a lower bound:
    // the value was not asked for, or a block that may hold it more often was not shown not to.
    [[nodiscard]] uint32_t multiplicity(unsigned best, bool top, bool *exact) const noexcept {
        const velmor_block &b = out_.blocks[best];
        const double value = top ? b.top : b.bottom, bound = top ? b.top_bound : b.bottom_bound;
        const uint32_t value_flag = top ? VELMOR_WANT_LAMBDA2 : VELMOR_WANT_LAMBDA_MIN;
        *exact = (request_.wanted & value_flag) != 0;
        if (!*exact) return b.dimension;
        uint32_t total = 0;
        for (unsigned k = 0; k < count_; ++k) {
            const block_state &s = state_[k];
            if (s.empty || !(s.open_values & value_flag)) continue;  // shown away
            if (!(s.certified_values & value_flag)) {
                *exact = false;  // not converged: it may hold the value
                continue;
            }
            const double v = top ? s.result.lambda2 : s.result.lambda_min;
            const double w = top ? s.result.lambda2_bound : s.result.lambda_min_bound;
            total += out_.blocks[k].dimension *
                     repeats_at(top ? s.top : s.bottom, v, w, value, bound, exact);
        }
        // An uncertified value (a run that reached max_steps) is there once at least.
        return total < b.dimension ? b.dimension : total;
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
    best_value best_top_, best_bottom_;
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
