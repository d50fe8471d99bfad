// Lanczos with a three-term recurrence and no stored basis, on B = P·A·P where P projects out
// the constant vector (the eigenvector of the trivial 3). B's extreme eigenvalues on the
// constants' complement are λ₂ and λ_min of A.
//
// Two vectors carry the recurrence, unnormalised: at the start of step j, `prev` holds ŵ_{j−1}
// and `cur` holds ŵ_j, the Lanczos vectors v = ŵ / beta before their normalisation, whose norms
// beta[j − 1] and beta[j] are known. Step j is
//
//   gather pass:  w = A·ŵ_j / beta[j] − beta[j]·ŵ_{j−1} / beta[j − 1]   written over prev
//                 sums of w, w·v_j and v_j give the mean of w and alpha[j] = v_jᵀ·P·w
//   stream pass:  ŵ_{j+1} = w − mean − alpha[j]·ŵ_j / beta[j]   over prev; its norm is beta[j + 1]
//
// and the buffers swap roles. Keeping the vectors unnormalised spares the stream pass a write.
// Subtracting the mean of w at every step deflates the constant vector exactly: rounding cannot
// build up a component along it. Only alpha, beta and the means are kept (24 bytes a step). Once
// the residual estimates beta[m]·|s_m| of both extreme Ritz values are well below the tolerance,
// the same steps run again from the same start vector — the same arithmetic, so bit for bit the
// same vectors — and the stream pass adds s_j·v_j into the two Ritz vectors. A last pass computes
// their true residuals ‖A·y − θ·y‖ / ‖y‖, which bound the distance from θ to an eigenvalue
// whatever orthogonality the basis lost.
#include "lanczos.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "random_values.hpp"
#include "row_blocks.hpp"
#include "tridiagonal.hpp"

namespace velmor::spectral::detail {
namespace {

// The first pass stops when both estimates are below tol / kEstimateMargin, so that the true
// residual, which may exceed the estimate a little, still meets tol.
constexpr double kEstimateMargin = 8.0;
// A later round, needed only when a true residual missed tol, aims this much lower.
constexpr double kRetryFactor = 16.0;
// ‖A‖ = 3; a next direction this short means the Krylov space is exhausted (an invariant
// subspace): the Ritz values are then eigenvalues up to rounding.
constexpr double kExhausted = 1e-12;
// The stream identifying the start vector among the random values of a seed.
constexpr uint64_t kStartStream = 0x5354415254ull;

// k·u / (1 − k·u), u the unit roundoff: the relative error bound of k rounded operations.
[[nodiscard]] double rounding(double k) noexcept {
    const double ku = k * (DBL_EPSILON / 2);
    return ku / (1.0 - ku);
}

// alpha, beta and the means of every step, grown by doubling.
class coefficients {
  public:
    [[nodiscard]] bool reserve(heap_meter &meter, uint32_t steps) noexcept {
        const std::size_t need = std::size_t{steps} + 1;
        if (need <= capacity_) return true;
        std::size_t capacity = capacity_ == 0 ? 256 : capacity_;
        while (capacity < need)
            capacity *= 2;
        for (metered_array<double> *array : {&alpha_, &beta_, &mean_}) {
            metered_array<double> grown(meter, capacity);
            if (!grown) return false;
            if (*array) std::memcpy(grown.data(), array->data(), capacity_ * sizeof(double));
            *array = std::move(grown);
        }
        capacity_ = capacity;
        return true;
    }
    [[nodiscard]] double *alpha() const noexcept { return alpha_.data(); }
    [[nodiscard]] double *beta() const noexcept { return beta_.data(); }
    [[nodiscard]] double *mean() const noexcept { return mean_.data(); }

  private:
    metered_array<double> alpha_, beta_, mean_;
    std::size_t capacity_ = 0;
};

// The eigenpairs of T_m at both ends.
struct ritz_pair {
    double theta = 0.0;
    double estimate = 0.0;  // beta[m]·|s_m|
};

// One Lanczos run's passes over the rows, through an operator (gathered_operator or
// binned_operator): an apply pass reads images through the operator's view, and every pass that
// makes the vector the next apply pass reads hands it on through a publish pass.
template <class Operator>
class iteration {
  public:
    iteration(Operator &op, thread_team &team, double *partials) noexcept
        : op_(op), team_(team), partials_(partials), n_(op.rows()), blocks_(block_count(n_)) {}

    void set_buffers(double *prev, double *cur) noexcept {
        prev_ = prev;
        cur_ = cur;
    }

    // cur = the deflated start vector, published; prev = 0. Returns its norm.
    double start(uint64_t seed) noexcept {
        double *cur = cur_, *prev = prev_;
        for_each_block(team_, n_, partials_, 1, [&](uint32_t begin, uint32_t end, double *sums) {
            double total = 0.0;
            for (uint32_t i = begin; i < end; ++i) {
                cur[i] = random_uniform(seed, kStartStream, i);
                prev[i] = 0.0;
                total += cur[i];
            }
            sums[0] = total;
        });
        double total = 0.0;
        add_partials(partials_, blocks_, 1, &total);
        const double mean = total / n_;
        op_.publish_pass(team_, partials_, 1,
                         [&](uint32_t begin, uint32_t end, double *sums, auto &out) {
                             double squares = 0.0;
                             for (uint32_t i = begin; i < end; ++i) {
                                 cur[i] -= mean;
                                 squares += cur[i] * cur[i];
                                 out.put(i, cur[i]);
                             }
                             sums[0] = squares;
                         });
        double squares = 0.0;
        add_partials(partials_, blocks_, 1, &squares);
        return std::sqrt(squares);
    }

    // The gather pass of a step: totals = {Σw, Σw·v_j, Σv_j}.
    void gather(double beta, double beta_prev, double totals[3]) noexcept {
        const double *cur = cur_;
        double *prev = prev_;
        const double scale = 1.0 / beta;
        const double back = beta / beta_prev;
        op_.apply_pass(
            team_, partials_, 3, [&](uint32_t begin, uint32_t end, double *sums, const auto &rows) {
                double sum_w = 0.0, sum_wv = 0.0, sum_v = 0.0;
                for (uint32_t i = begin; i < end; ++i) {
                    rows.prefetch(cur, i);
                    const double adjacent = rows.x(cur, i) + rows.y(cur, i) + rows.z(cur, i);
                    const double w = adjacent * scale - back * prev[i];
                    const double v = cur[i] * scale;
                    prev[i] = w;
                    sum_w += w;
                    sum_wv += w * v;
                    sum_v += v;
                }
                sums[0] = sum_w;
                sums[1] = sum_wv;
                sums[2] = sum_v;
            });
        add_partials(partials_, blocks_, 3, totals);
    }

    // The stream pass of a step, which publishes ŵ_{j+1}; with Ritz vectors given, adds c·v_j
    // into each. Returns ‖ŵ_{j+1}‖ and swaps the buffers.
    double stream(double beta, double mean_value, double alpha_value, double *y2, double c2_value,
                  double *ymin, double cmin_value) noexcept {
        const double *cur_vector = cur_;
        double *prev_vector = prev_;
        const double scale_value = 1.0 / beta;
        const bool accumulate = y2 != nullptr;
        op_.publish_pass(team_, partials_, 1,
                         [&](uint32_t begin, uint32_t end, double *sums, auto &out) {
                             // Copies, which the stores below cannot alias.
                             const double *cur = cur_vector;
                             double *prev = prev_vector;
                             const double mean = mean_value, alpha = alpha_value,
                                          scale = scale_value, c2 = c2_value, cmin = cmin_value;
                             double squares = 0.0;
                             if (!accumulate) {
                                 for (uint32_t i = begin; i < end; ++i) {
                                     const double w = prev[i] - mean - alpha * (cur[i] * scale);
                                     prev[i] = w;
                                     squares += w * w;
                                     out.put(i, w);
                                 }
                             } else {
                                 for (uint32_t i = begin; i < end; ++i) {
                                     const double v = cur[i] * scale;
                                     const double w = prev[i] - mean - alpha * v;
                                     prev[i] = w;
                                     squares += w * w;
                                     out.put(i, w);
                                     y2[i] += c2 * v;
                                     ymin[i] += cmin * v;
                                 }
                             }
                             sums[0] = squares;
                         });
        double squares = 0.0;
        add_partials(partials_, blocks_, 1, &squares);
        std::swap(prev_, cur_);
        return std::sqrt(squares);
    }

    // Publishes the current vector again, after a residual pass has used the bins.
    void publish_current() noexcept {
        const double *cur = cur_;
        op_.publish_pass(team_, nullptr, 0, [&](uint32_t begin, uint32_t end, double *, auto &out) {
            for (uint32_t i = begin; i < end; ++i)
                out.put(i, cur[i]);
        });
    }

    // With y' = y − mean·1 (entry by entry, as computed here, mean = Σy / n): the residual
    // ‖A·y' − θ·y'‖² into totals[0] and ‖y'‖² into totals[1]; returns the mean. Publishes y.
    double residual(const double *y, double theta, double totals[2]) noexcept {
        op_.publish_pass(team_, partials_, 1,
                         [&](uint32_t begin, uint32_t end, double *sums, auto &out) {
                             double total = 0.0;
                             for (uint32_t i = begin; i < end; ++i) {
                                 total += y[i];
                                 out.put(i, y[i]);
                             }
                             sums[0] = total;
                         });
        double total = 0.0;
        add_partials(partials_, blocks_, 1, &total);
        const double mean = total / n_;
        op_.apply_pass(
            team_, partials_, 2, [&](uint32_t begin, uint32_t end, double *sums, const auto &rows) {
                double r = 0.0, length = 0.0;
                for (uint32_t i = begin; i < end; ++i) {
                    rows.prefetch(y, i);
                    const double c = y[i] - mean;
                    const double a =
                        (rows.x(y, i) - mean) + (rows.y(y, i) - mean) + (rows.z(y, i) - mean);
                    const double e = a - theta * c;
                    r += e * e;
                    length += c * c;
                }
                sums[0] = r;
                sums[1] = length;
            });
        add_partials(partials_, blocks_, 2, totals);
        return mean;
    }

    // y = (y − mean) / length, entry by entry.
    void normalise(double *y, double mean, double length) noexcept {
        for_each_block(team_, n_, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
            for (uint32_t i = begin; i < end; ++i)
                y[i] = (y[i] - mean) / length;
        });
    }

    void zero(double *y) noexcept {
        for_each_block(team_, n_, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
            std::memset(y + begin, 0, (end - begin) * sizeof(double));
        });
    }

    [[nodiscard]] uint32_t blocks() const noexcept { return blocks_; }

  private:
    Operator &op_;
    thread_team &team_;
    double *partials_;
    uint32_t n_;
    uint32_t blocks_;
    double *prev_ = nullptr;
    double *cur_ = nullptr;
};

// Scratch of the small eigenproblem, grown with the number of steps.
struct tridiagonal_work {
    metered_array<double> s2, smin, work;

    [[nodiscard]] bool reserve(heap_meter &meter, uint32_t m) noexcept {
        if (s2.size() >= m) return true;
        const std::size_t capacity = std::size_t{m} * 2;
        s2 = metered_array<double>(meter, capacity);
        smin = metered_array<double>(meter, capacity);
        work = metered_array<double>(meter, 5 * capacity);
        return s2 && smin && work;
    }
};

// The two extreme Ritz values of T_m with their estimates; fills work.s2 and work.smin.
void ritz_values(const coefficients &c, uint32_t m, tridiagonal_work &work, ritz_pair &top,
                 ritz_pair &bottom) noexcept {
    const double *alpha = c.alpha(), *beta = c.beta();
    top.theta = extreme_eigenvalue(alpha, beta, m, true);
    bottom.theta = extreme_eigenvalue(alpha, beta, m, false);
    eigenvector(alpha, beta, m, top.theta, work.s2.data(), work.work.data());
    eigenvector(alpha, beta, m, bottom.theta, work.smin.data(), work.work.data());
    top.estimate = beta[m] * std::fabs(work.s2[m - 1]);
    bottom.estimate = beta[m] * std::fabs(work.smin[m - 1]);
}

// Whether the values asked for have bounds (or estimates) within limit.
[[nodiscard]] bool met(uint32_t wanted, double lambda2, double lambda_min, double limit) noexcept {
    return (!(wanted & VELMOR_WANT_LAMBDA2) || lambda2 <= limit) &&
           (!(wanted & VELMOR_WANT_LAMBDA_MIN) || lambda_min <= limit);
}

// How often the estimates are looked at: every step once a step costs much more than the O(m)
// look, else every fourth.
[[nodiscard]] bool check_due(uint32_t m, uint32_t n) noexcept {
    return m < 8 || n >= 65536 || m % 4 == 0;
}

template <class Operator>
velmor_status run_lanczos(Operator &op, const extremes_request &request, thread_team &team,
                          heap_meter &meter, velmor_extremes &out) noexcept {
    const uint32_t n = op.rows();
    metered_array<double> buffer_a(meter, n), buffer_b(meter, n);
    metered_array<double> own_y2, own_ymin;
    double *y2 = request.lambda2_vector, *ymin = request.lambda_min_vector;
    if (y2 == nullptr) {
        own_y2 = metered_array<double>(meter, n);
        y2 = own_y2.data();
    }
    if (ymin == nullptr) {
        own_ymin = metered_array<double>(meter, n);
        ymin = own_ymin.data();
    }
    metered_array<double> partials(meter, std::size_t{block_count(n)} * 4);
    coefficients c;
    tridiagonal_work work;
    if (!buffer_a || !buffer_b || y2 == nullptr || ymin == nullptr || !partials ||
        !c.reserve(meter, 16) || !work.reserve(meter, 16))
        return VELMOR_ERR_NOMEM;

    iteration<Operator> it(op, team, partials.data());
    it.set_buffers(buffer_a.data(), buffer_b.data());
    c.beta()[0] = it.start(request.seed);
    // Uniform entries minus their mean vanish together only on a null set; should it happen,
    // there is no direction to start from.
    if (!(c.beta()[0] > 0.0)) return VELMOR_ERR_INCONSISTENT;
    uint64_t matvecs = 0;
    uint32_t m = 0;
    bool exhausted = false;
    double target = request.tol / kEstimateMargin;
    ritz_pair top, bottom;
    double bound2 = INFINITY, bound_min = INFINITY;

    for (;;) {
        // The first pass: extend the recurrence until the estimates asked for meet the target.
        while (!exhausted && m < request.max_steps) {
            if (!c.reserve(meter, m + 1) || !work.reserve(meter, m + 1)) return VELMOR_ERR_NOMEM;
            double *alpha = c.alpha(), *beta = c.beta(), *mean = c.mean();
            double totals[3];
            it.gather(beta[m], m == 0 ? 1.0 : beta[m - 1], totals);
            mean[m] = totals[0] / n;
            alpha[m] = totals[1] - mean[m] * totals[2];
            beta[m + 1] = it.stream(beta[m], mean[m], alpha[m], nullptr, 0.0, nullptr, 0.0);
            ++matvecs;
            ++m;
            request.progress.steps(m);
            request.progress.matvecs(matvecs);
            exhausted = beta[m] <= kExhausted;
            if (exhausted || check_due(m, n)) {
                ritz_values(c, m, work, top, bottom);
                request.progress.estimates(top.theta, top.estimate, bottom.theta, bottom.estimate);
                if (met(request.wanted, top.estimate, bottom.estimate, target)) break;
            }
        }
        ritz_values(c, m, work, top, bottom);

        // The second pass: the same steps again, adding up both Ritz vectors.
        request.progress.phase(VELMOR_PHASE_VECTORS);
        it.zero(y2);
        it.zero(ymin);
        (void)it.start(request.seed);
        for (uint32_t j = 0; j < m; ++j) {
            double totals[3];
            it.gather(c.beta()[j], j == 0 ? 1.0 : c.beta()[j - 1], totals);
            (void)it.stream(c.beta()[j], c.mean()[j], c.alpha()[j], y2, work.s2[j], ymin,
                            work.smin[j]);
            ++matvecs;
            request.progress.matvecs(matvecs);
        }

        // The true residuals.
        request.progress.phase(VELMOR_PHASE_RESIDUALS);
        double totals[4];
        const double mean2 = it.residual(y2, top.theta, totals);
        const double mean_min = it.residual(ymin, bottom.theta, totals + 2);
        matvecs += 2;
        const double rel = rounding(static_cast<double>(kBlockRows) + it.blocks() + 8.0);
        const double widen = (1.0 + rel) / (1.0 - rel);
        bound2 = (std::sqrt(totals[0] / totals[1]) + rounding(6.0) * (3.0 + std::fabs(top.theta))) *
                 widen;
        bound_min =
            (std::sqrt(totals[2] / totals[3]) + rounding(6.0) * (3.0 + std::fabs(bottom.theta))) *
            widen;
        if (!(totals[1] > 0.0)) bound2 = INFINITY;
        if (!(totals[3] > 0.0)) bound_min = INFINITY;

        const bool done = met(request.wanted, bound2, bound_min, request.tol);
        if (done || exhausted || m >= request.max_steps) {
            if (request.lambda2_vector != nullptr) it.normalise(y2, mean2, std::sqrt(totals[1]));
            if (request.lambda_min_vector != nullptr)
                it.normalise(ymin, mean_min, std::sqrt(totals[3]));
            out.lambda2 = top.theta;
            out.lambda2_bound = bound2;
            out.lambda_min = bottom.theta;
            out.lambda_min_bound = bound_min;
            out.matvecs = matvecs;
            out.steps = m;
            return done ? VELMOR_OK : VELMOR_ERR_NOT_CONVERGED;
        }
        // The recurrence state after the second pass is that after the first: continue.
        request.progress.phase(VELMOR_PHASE_ITERATING);
        it.publish_current();
        const double missed = (request.wanted & VELMOR_WANT_LAMBDA2 ? bound2 : 0.0) +
                              (request.wanted & VELMOR_WANT_LAMBDA_MIN ? bound_min : 0.0);
        target = std::fmin(target, missed / kEstimateMargin) / kRetryFactor;
    }
}

}  // namespace

velmor_status lanczos_extremes(gathered_operator &op, const extremes_request &request,
                               thread_team &team, heap_meter &meter,
                               velmor_extremes &out) noexcept {
    return run_lanczos(op, request, team, meter, out);
}

velmor_status lanczos_extremes(binned_operator &op, const extremes_request &request,
                               thread_team &team, heap_meter &meter,
                               velmor_extremes &out) noexcept {
    if (op.members() != team.size()) return VELMOR_ERR_INVALID;
    return run_lanczos(op, request, team, meter, out);
}

velmor_status component_extremes(const velmor_graph &graph, uint32_t root, uint32_t size,
                                 const extremes_request &request, thread_team &team,
                                 heap_meter &meter, velmor_extremes &out) noexcept {
    {
        binned_rows rows;
        bool fits = false;
        const velmor_status copied =
            copy_binned_rows(graph, root, size, team.size(), meter, rows, fits);
        if (copied != VELMOR_OK) return copied;
        if (fits) {
            binned_operator op(rows, meter);
            if (!op) return VELMOR_ERR_NOMEM;
            request.progress.phase(VELMOR_PHASE_ITERATING);
            return lanczos_extremes(op, request, team, meter, out);
        }
    }
    component_rows rows;
    const velmor_status copied = copy_rows(graph, root, size, meter, rows);
    if (copied != VELMOR_OK) return copied;
    gathered_operator op(rows);
    request.progress.phase(VELMOR_PHASE_ITERATING);
    return lanczos_extremes(op, request, team, meter, out);
}

}  // namespace velmor::spectral::detail
