// The Lanczos driver: the outline of one run as named steps, over any passes that apply the
// operator to vectors of its rows.
//
// A run starts from a random vector orthogonal to the trivial eigenvector, extends the
// three-term recurrence until the residual estimates of both extreme Ritz values meet a target,
// forms the two Ritz vectors, and bounds their values by the true residuals. A bound that misses
// the tolerance starts a later round, which extends the same recurrence with a lower target.
//
// Two vectors carry the recurrence, unnormalised: at the start of step j, `prev` holds ŵ_{j−1}
// and `cur` holds ŵ_j, the Lanczos vectors v = ŵ / beta before their normalisation, whose norms
// beta[j − 1] and beta[j] are known. Step j is
//
//   gather pass:  w = A·ŵ_j / beta[j] − beta[j]·ŵ_{j−1} / beta[j − 1]   written to `next`
//                 sums of w, w·v_j and v_j give the mean of w and alpha[j] = v_jᵀ·P·w
//   stream pass:  ŵ_{j+1} = w − mean − alpha[j]·ŵ_j / beta[j]   over next; its norm is beta[j + 1]
//
// and next becomes cur, cur prev, P projecting out the trivial eigenvector. `next` is a fresh
// block of the kept basis while the basis has room, else prev itself. Keeping the vectors
// unnormalised spares the stream pass a write. Deflating w at every step removes the trivial
// eigenvector exactly: rounding cannot build up a component along it. Only alpha, beta and the
// means are kept (24 bytes a step). Once the residual estimates beta[m]·|s_m| of both extreme
// Ritz values are well below the tolerance, s_j·v_j is added into the two Ritz vectors for every
// step j. The first pass keeps ŵ_j while the caller's allowance lasts; the steps beyond run again
// from the last two kept vectors (or from the same start vector) — the same arithmetic, so bit
// for bit the same vectors — and their stream passes add the rest. The Ritz vectors are thus the
// same whatever was kept. A last pass computes their true residuals ‖A·y − θ·y‖ / ‖y‖, which
// bound the distance from θ to an eigenvalue whatever orthogonality the basis lost.
//
// The passes (lanczos.cpp has those over a component's rows) provide, for vectors of rows():
//   start(seed, first)        the deflated start vector; returns its norm
//   gather(beta, beta_prev, totals, kept)   and   stream(...)   the two passes of a step
//   mean_of(total)            the coefficient of the trivial direction from totals[0]
//   team()                    the threads the passes run on
//   resume, publish_current, residual, normalise, zero   as their comments say
//   bound(squares, length, theta)   a residual bound with the rounding of the passes
//   check_due(m, looked)      whether the estimates are looked at after step m, last after
//                             step `looked`
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "heap_meter.hpp"
#include "kept_basis.hpp"
#include "progress.hpp"
#include "velmor/spectral.h"

namespace velmor::spectral::detail {

// What the blocks already run have established (symmetric_extremes.hpp): bounds on λ₂ and
// λ_min that a run over another block stops a value against (shown_below).
struct block_rivals {
    bool has_lambda2 = false;
    bool has_lambda_min = false;
    double lambda2_floor = 0.0;       // a lower bound on λ₂: the largest top Ritz value so far
    double lambda_min_ceiling = 0.0;  // an upper bound on λ_min: the smallest bottom Ritz value
    double converged = 0.0;           // the estimate below which a Ritz value counts as found
    uint32_t excluded = 0;  // set by the run: VELMOR_WANT_* flags of the values it stopped early
};

struct extremes_request {
    double tol;
    uint32_t wanted;  // VELMOR_WANT_* flags: whose bounds must reach tol
    uint32_t max_steps;
    uint64_t seed;
    double *lambda2_vector;     // null, or n doubles
    double *lambda_min_vector;  // null, or n doubles
    progress_writer progress;
    uint64_t basis_bytes;            // the most the first pass's kept Lanczos vectors may hold
    block_rivals *rivals = nullptr;  // null, or the other blocks' results to stop early against
};

// k·u / (1 − k·u), u the unit roundoff: the relative error bound of k rounded operations.
[[nodiscard]] double rounding(double k) noexcept;

// alpha, beta and the means of every step, grown by doubling.
class coefficients {
  public:
    [[nodiscard]] bool reserve(heap_meter &meter, uint32_t steps) noexcept;
    [[nodiscard]] double *alpha() const noexcept { return alpha_.data(); }
    [[nodiscard]] double *beta() const noexcept { return beta_.data(); }
    [[nodiscard]] double *mean() const noexcept { return mean_.data(); }

  private:
    metered_array<double> alpha_, beta_, mean_;
    std::size_t capacity_ = 0;
};

// Scratch of the small eigenproblem, grown with the number of steps.
struct tridiagonal_work {
    metered_array<double> s2, smin, work;

    [[nodiscard]] bool reserve(heap_meter &meter, uint32_t m) noexcept;
};

// An eigenpair of T_m at one end.
struct ritz_pair {
    double theta = 0.0;
    double estimate = 0.0;  // beta[m]·|s_m|
};

// The two extreme Ritz values of T_m with their estimates; fills work.s2 and work.smin.
void ritz_values(const coefficients &c, uint32_t m, tridiagonal_work &work, ritz_pair &top,
                 ritz_pair &bottom) noexcept;

// Whether the top eigenvalue of the block a run is over (n coordinates, its top Ritz value after
// m steps `top`) is shown below `floor`, a lower bound on another block's top. Either of:
// - by chance, wrong with a chance of at most kMissChance. B = A + 3 is positive semidefinite
//   (‖A‖ ≤ 3), with A's Krylov spaces and A's Ritz values plus 3. For a start vector uniform on
//   the sphere and any fixed ε in (0, 1), the chance that (λ_max(B) − θ_m(B)) / λ_max(B) ≥ ε is
//   at most 1.648·√n·e^(−√ε·(2m − 1)) (Kuczyński and Woźniakowski, SIAM J. Matrix Anal. Appl.
//   13 (1992) 1094–1122, in exact arithmetic). Let ε_m be the ε at which that bound is
//   kMissChance, a function of n and m alone. The value stops when ε = (floor − θ) / (floor + 3)
//   is at least ε_m. Were the block's top λ above floor, (λ − θ) / (λ + 3) would exceed ε ≥ ε_m,
//   since (x − θ) / (x + 3) grows with x: an event of this block's start vector alone, of chance
//   at most kMissChance, whatever floor is and however the other blocks' runs (which draw the
//   same random values) came to it. The chances of a call's looks add up: a call that looks
//   10⁴ times over its blocks stops a value wrongly with a chance of at most 10⁴·kMissChance.
//   The start vector's entries are normal, so that it is uniform on its sphere; the bound is
//   taken to hold in floating point as well, where the extreme Ritz values of the plain
//   recurrence are known to converge no slower up to terms of the order of the rounding.
// - by convergence: θ has an estimate within `converged` and lies kExclusionMargin estimates
//   below floor. This bounds no chance: it takes θ, close to an eigenvalue of the block, for the
//   block's top, as the full operator's run takes its converged top Ritz value for λ₂ and as a
//   block run to tol is taken to have found its top: that the Krylov space has not missed an
//   eigenvalue beyond θ whose share of the start vector is tiny.
// The bottom is the top of −A: shown_below with −θ and −ceiling.
[[nodiscard]] bool shown_below(const ritz_pair &top, double floor, uint64_t n, uint32_t m,
                               double converged) noexcept;

// Whether the values asked for have bounds (or estimates) within limit.
[[nodiscard]] bool met(uint32_t wanted, double lambda2, double lambda_min, double limit) noexcept;

// Which buffers hold a run's recurrence, for every kind of passes: two of the passes' own, and
// the kept basis's blocks. At the start of a step prev holds ŵ_{j−1} and cur ŵ_j; the step's
// gather pass writes w to next.
class recurrence_vectors {
  public:
    // The two vectors of the passes' own, which carry the recurrence where the kept basis does
    // not.
    void set_buffers(double *a, double *b) noexcept {
        own_a_ = a;
        own_b_ = b;
    }

  protected:
    // cur in `first` (the own buffer a when null), prev in the own buffer b.
    void start_in(double *first) noexcept {
        cur_ = first != nullptr ? first : own_a_;
        prev_ = own_b_;
    }
    // next = kept (a block of the kept basis) when not null, else over prev if that is an own
    // buffer, else the own buffer cur is not in.
    void take_next(double *kept) noexcept {
        next_ = kept != nullptr ? kept : own(prev_) ? prev_ : (cur_ == own_a_ ? own_b_ : own_a_);
    }
    // After a step: ŵ_{j+1} becomes cur, ŵ_j prev.
    void advance() noexcept {
        prev_ = cur_;
        cur_ = next_;
    }
    // prev and cur in the own buffers, for a step resumed from two kept vectors.
    void resume_in_own() noexcept {
        prev_ = own_a_;
        cur_ = own_b_;
    }

    double *own_a_ = nullptr;
    double *own_b_ = nullptr;
    double *prev_ = nullptr;
    double *cur_ = nullptr;
    double *next_ = nullptr;

  private:
    [[nodiscard]] bool own(const double *v) const noexcept { return v == own_a_ || v == own_b_; }
};

template <class Passes>
class lanczos_driver {
  public:
    lanczos_driver(Passes &passes, uint32_t n, const extremes_request &request,
                   heap_meter &meter) noexcept
        : passes_(passes),
          request_(request),
          meter_(meter),
          n_(n),
          basis_(meter, n, request.basis_bytes, request.max_steps, prefaults_kept(passes)) {}

    // The outline of a run; VELMOR_ERR_NOT_CONVERGED when max_steps did not suffice (out still
    // filled).
    [[nodiscard]] velmor_status compute(velmor_extremes &out) noexcept {
        if (const velmor_status started = start(); started != VELMOR_OK) return started;
        for (;;) {
            if (!extend()) return VELMOR_ERR_NOMEM;
            if (wanted_ == 0) return report_estimates(out);
            form_ritz_vectors();
            bound_by_residuals();
            if (finished()) return report(out);
            aim_lower();
        }
    }

  private:
    // A team of one populates the kept basis's blocks as it takes them (see kept_basis.hpp).
    [[nodiscard]] static bool prefaults_kept(const Passes &passes) noexcept {
        return passes.team().size() == 1;
    }

    // The first pass stops when both estimates are below tol / kEstimateMargin, so that the true
    // residual, which may exceed the estimate a little, still meets tol.
    static constexpr double kEstimateMargin = 2.0;
    // A later round, needed only when a true residual missed tol, aims this much lower.
    static constexpr double kRetryFactor = 16.0;
    // ‖A‖ = 3; a next direction this short means the Krylov space is exhausted (an invariant
    // subspace): the Ritz values are then eigenvalues up to rounding.
    static constexpr double kExhausted = 1e-12;

    // The vectors and the first direction: cur = the deflated start vector, its norm beta[0].
    [[nodiscard]] velmor_status start() noexcept {
        // A block's run follows the previous block's residuals.
        request_.progress.phase(VELMOR_PHASE_ITERATING);
        buffer_a_ = metered_array<double>(meter_, n_);
        buffer_b_ = metered_array<double>(meter_, n_);
        y2_ = request_.lambda2_vector;
        ymin_ = request_.lambda_min_vector;
        if (y2_ == nullptr) {
            own_y2_ = metered_array<double>(meter_, n_);
            y2_ = own_y2_.data();
        }
        if (ymin_ == nullptr) {
            own_ymin_ = metered_array<double>(meter_, n_);
            ymin_ = own_ymin_.data();
        }
        if (!buffer_a_ || !buffer_b_ || y2_ == nullptr || ymin_ == nullptr || !passes_ ||
            !c_.reserve(meter_, 16) || !work_.reserve(meter_, 16))
            return VELMOR_ERR_NOMEM;
        passes_.set_buffers(buffer_a_.data(), buffer_b_.data());
        c_.beta()[0] = passes_.start(request_.seed, basis_.slot(0));
        // Uniform entries minus their mean vanish together only on a null set; should it happen,
        // there is no direction to start from.
        if (!(c_.beta()[0] > 0.0)) return VELMOR_ERR_INCONSISTENT;
        target_ = request_.tol / kEstimateMargin;
        return VELMOR_OK;
    }

    // The first pass: extends the recurrence until the estimates asked for meet the target, the
    // Krylov space is exhausted or max_steps are taken. False when the heap refused more steps.
    [[nodiscard]] bool extend() noexcept {
        while (!exhausted_ && m_ < request_.max_steps) {
            if (!c_.reserve(meter_, m_ + 1) || !work_.reserve(meter_, m_ + 1)) return false;
            take_step();
            if (exhausted_ || passes_.check_due(m_, looked_)) {
                looked_ = m_;
                ritz_values(c_, m_, work_, top_, bottom_);
                request_.progress.estimates(top_.theta, top_.estimate, bottom_.theta,
                                            bottom_.estimate);
                exclude_dominated();
                if (wanted_ == 0 || met(wanted_, top_.estimate, bottom_.estimate, target_)) break;
            }
        }
        ritz_values(c_, m_, work_, top_, bottom_);
        return true;
    }

    // The coordinates of the whole operator, which the chance of stopping a value early rests
    // on: n_, unless the passes hold only a share of them (passes over a process's share of a
    // distributed vector say the whole length with coordinates()).
    [[nodiscard]] uint64_t coordinates() const noexcept {
        if constexpr (requires { passes_.coordinates(); })
            return passes_.coordinates();
        else
            return n_;
    }

    // With rivals: the values asked for that are now shown beyond the rivals' leave wanted_.
    void exclude_dominated() noexcept {
        block_rivals *r = request_.rivals;
        if (r == nullptr) return;
        uint32_t excluded = 0;
        const uint64_t n = coordinates();
        if (r->has_lambda2 && shown_below(top_, r->lambda2_floor, n, m_, r->converged))
            excluded |= VELMOR_WANT_LAMBDA2;
        const ritz_pair negated{-bottom_.theta, bottom_.estimate};
        if (r->has_lambda_min && shown_below(negated, -r->lambda_min_ceiling, n, m_, r->converged))
            excluded |= VELMOR_WANT_LAMBDA_MIN;
        r->excluded = excluded & request_.wanted;
        wanted_ = request_.wanted & ~excluded;
    }

    // Step m of the first pass, its vector kept where the basis has room.
    void take_step() noexcept {
        double *alpha = c_.alpha(), *beta = c_.beta(), *mean = c_.mean();
        double totals[3];
        passes_.gather(beta[m_], m_ == 0 ? 1.0 : beta[m_ - 1], totals, basis_.slot(m_ + 1));
        mean[m_] = passes_.mean_of(totals[0]);
        alpha[m_] = totals[1] - mean[m_] * totals[2];
        beta[m_ + 1] = passes_.stream(beta[m_], mean[m_], alpha[m_], nullptr, 0.0, nullptr, 0.0);
        ++matvecs_;
        ++m_;
        request_.progress.steps(m_);
        request_.progress.matvecs(matvecs_);
        exhausted_ = beta[m_] <= kExhausted;
    }

    // The Ritz vectors: the kept steps read back, the others made again in a second pass that
    // starts from the last two kept vectors. The buffers end the second pass in the state the
    // first left, which a later round continues from.
    void form_ritz_vectors() noexcept {
        request_.progress.phase(VELMOR_PHASE_VECTORS);
        passes_.zero(y2_);
        passes_.zero(ymin_);
        const uint32_t kept = basis_.count() < m_ ? basis_.count() : m_;
        const uint32_t regenerate_from = kept == m_ ? m_ : kept >= 2 ? kept - 1 : 0;
        add_kept_steps(passes_.team(), n_, basis_, regenerate_from, c_.beta(), work_.s2.data(), y2_,
                       work_.smin.data(), ymin_);
        if (regenerate_from == 0)
            (void)passes_.start(request_.seed);
        else if (regenerate_from < m_)
            passes_.resume(basis_[regenerate_from - 1], basis_[regenerate_from]);
        for (uint32_t j = regenerate_from; j < m_; ++j) {
            double totals[3];
            passes_.gather(c_.beta()[j], j == 0 ? 1.0 : c_.beta()[j - 1], totals);
            (void)passes_.stream(c_.beta()[j], c_.mean()[j], c_.alpha()[j], y2_, work_.s2[j], ymin_,
                                 work_.smin[j]);
            ++matvecs_;
            request_.progress.matvecs(matvecs_);
        }
    }

    // The true residuals of both Ritz vectors, and the bounds they give.
    void bound_by_residuals() noexcept {
        request_.progress.phase(VELMOR_PHASE_RESIDUALS);
        mean2_ = passes_.residual(y2_, top_.theta, totals_);
        mean_min_ = passes_.residual(ymin_, bottom_.theta, totals_ + 2);
        matvecs_ += 2;
        bound2_ = totals_[1] > 0.0 ? passes_.bound(totals_[0], totals_[1], top_.theta) : INFINITY;
        bound_min_ =
            totals_[3] > 0.0 ? passes_.bound(totals_[2], totals_[3], bottom_.theta) : INFINITY;
        done_ = met(wanted_, bound2_, bound_min_, request_.tol);
    }

    // More steps cannot help an exhausted space, nor a tol below what rounding lets the bounds
    // reach: the run stops there and says so (VELMOR_ERR_NOT_CONVERGED before max_steps).
    [[nodiscard]] bool finished() const noexcept {
        return done_ || exhausted_ || m_ >= request_.max_steps || unreachable();
    }

    // Whether a value asked for can never meet tol: no bound is smaller than the rounding of its
    // own computation (the bound of a zero residual), whatever the steps.
    [[nodiscard]] bool unreachable() const noexcept {
        return ((wanted_ & VELMOR_WANT_LAMBDA2) &&
                request_.tol < passes_.bound(0.0, 1.0, top_.theta)) ||
               ((wanted_ & VELMOR_WANT_LAMBDA_MIN) &&
                request_.tol < passes_.bound(0.0, 1.0, bottom_.theta));
    }

    // The values, bounds and counts into out, the vectors asked for normalised.
    [[nodiscard]] velmor_status report(velmor_extremes &out) noexcept {
        if (request_.lambda2_vector != nullptr)
            passes_.normalise(y2_, mean2_, std::sqrt(totals_[1]));
        if (request_.lambda_min_vector != nullptr)
            passes_.normalise(ymin_, mean_min_, std::sqrt(totals_[3]));
        out.lambda2 = top_.theta;
        out.lambda2_bound = bound2_;
        out.lambda_min = bottom_.theta;
        out.lambda_min_bound = bound_min_;
        out.matvecs = matvecs_;
        out.steps = m_;
        return done_ ? VELMOR_OK : VELMOR_ERR_NOT_CONVERGED;
    }

    // Every value asked for stopped early: the Ritz values
    // with their estimates, no vectors.
    [[nodiscard]] velmor_status report_estimates(velmor_extremes &out) noexcept {
        out.lambda2 = top_.theta;
        out.lambda2_bound = top_.estimate;
        out.lambda_min = bottom_.theta;
        out.lambda_min_bound = bottom_.estimate;
        out.matvecs = matvecs_;
        out.steps = m_;
        return VELMOR_OK;
    }

    // A later round: the recurrence state after the second pass is that after the first, so the
    // first pass goes on, aiming below the bounds that missed.
    void aim_lower() noexcept {
        request_.progress.phase(VELMOR_PHASE_ITERATING);
        passes_.publish_current();
        const double missed = (wanted_ & VELMOR_WANT_LAMBDA2 ? bound2_ : 0.0) +
                              (wanted_ & VELMOR_WANT_LAMBDA_MIN ? bound_min_ : 0.0);
        target_ = std::fmin(target_, missed / kEstimateMargin) / kRetryFactor;
    }

    Passes &passes_;
    const extremes_request &request_;
    heap_meter &meter_;
    uint32_t n_;
    metered_array<double> buffer_a_, buffer_b_, own_y2_, own_ymin_;
    double *y2_ = nullptr;
    double *ymin_ = nullptr;
    kept_basis basis_;
    coefficients c_;
    tridiagonal_work work_;
    uint64_t matvecs_ = 0;
    uint32_t m_ = 0;
    uint32_t looked_ = 0;                // the step after which the estimates were last looked at
    uint32_t wanted_ = request_.wanted;  // less the values stopped early against rivals
    bool exhausted_ = false;
    bool done_ = false;
    double target_ = 0.0;
    ritz_pair top_, bottom_;
    double totals_[4] = {};  // the residuals' squares and lengths: λ₂'s, then λ_min's
    double mean2_ = 0.0, mean_min_ = 0.0;
    double bound2_ = INFINITY, bound_min_ = INFINITY;
};

}  // namespace velmor::spectral::detail
