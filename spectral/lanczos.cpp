// λ₂ and λ_min of a component by Lanczos over its rows: the passes that apply A, in either form
// of the operator, for the driver of lanczos_driver.hpp. Every pass deflates by the mean, which
// removes the constant vector, the eigenvector of the trivial 3: the extreme eigenvalues on the
// constants' complement are λ₂ and λ_min of A.
#include "lanczos.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "lanczos_driver.hpp"
#include "random_values.hpp"
#include "row_blocks.hpp"

namespace velmor::spectral::detail {
namespace {

// The stream identifying the start vector among the random values of a seed.
constexpr uint64_t kStartStream = 0x5354415254ull;
// The first pass looks at the estimates after every step while a look costs much less than a
// step, else every fourth, up to this many steps. A look costs O(m), the extreme eigenpairs of
// T_m by bisection, a step O(n); beyond it, the looks are spaced so that together they cost no
// more than the steps between them, about kLookCostPerStep rows of a step for each step of T_m
// (bench/README.md), and the work per step does not grow with the step count. A call that
// converges takes fewer steps, save on a tiny component with a tol near the rounding floor.
constexpr uint32_t kDenseLooks = 1024;
constexpr uint64_t kLookCostPerStep = 32;

// The passes of a Lanczos run over a component's rows, through an operator (gathered_operator or
// binned_operator): an apply pass reads images through the operator's view, and every pass that
// makes the vector the next apply pass reads hands it on through a publish pass. Sums are formed
// per block of rows and added in block order (row_blocks.hpp).
template <class Operator>
class row_passes : public recurrence_vectors {
  public:
    row_passes(Operator &op, thread_team &team, heap_meter &meter) noexcept
        : op_(op),
          team_(team),
          n_(op.rows()),
          blocks_(block_count(n_)),
          sums_(meter, std::size_t{blocks_} * 4),
          partials_(sums_.data()) {}

    [[nodiscard]] explicit operator bool() const noexcept { return partials_ != nullptr; }

    [[nodiscard]] bool check_due(uint32_t m, uint32_t looked) const noexcept {
        return estimates_due(m, n_, looked);
    }

    [[nodiscard]] thread_team &team() const noexcept { return team_; }

    // The coefficient of the constant vector in w from totals[0] = Σw: its mean.
    [[nodiscard]] double mean_of(double total) const noexcept { return total / n_; }

    // The bound on the distance from theta to an eigenvalue given a residual's squares and the
    // vector's squared length: the residual's norm, widened by the rounding of the sums over
    // blocks, plus the rounding of forming A·y − θ·y (three images and θ·y a row).
    [[nodiscard]] double bound(double squares, double length, double theta) const noexcept {
        const double rel = rounding(static_cast<double>(kBlockRows) + blocks_ + 8.0);
        const double widen = (1.0 + rel) / (1.0 - rel);
        return (std::sqrt(squares / length) + rounding(6.0) * (3.0 + std::fabs(theta))) * widen;
    }

    // The two vectors of the passes' own, which carry the recurrence where the kept basis
    // does not.
    // cur = the deflated start vector, published, made in `first` (own storage when null);
    // prev = 0. Returns its norm.
    double start(uint64_t seed, double *first = nullptr) noexcept {
        start_in(first);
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

    // The gather pass of a step: totals = {Σw, Σw·v_j, Σv_j}. w goes to kept (a block of the
    // kept basis) when not null, else over prev if that is the passes' own, else to the own
    // buffer cur is not in.
    void gather(double beta, double beta_prev, double totals[3], double *kept = nullptr) noexcept {
        take_next(kept);
        const double *cur = cur_, *prev = prev_;
        double *next = next_;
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
                    next[i] = w;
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
    // into each. Returns ‖ŵ_{j+1}‖; ŵ_{j+1} becomes cur, ŵ_j prev.
    double stream(double beta, double mean_value, double alpha_value, double *y2, double c2_value,
                  double *ymin, double cmin_value) noexcept {
        const double *cur_vector = cur_;
        double *next_vector = next_;
        const double scale_value = 1.0 / beta;
        const bool accumulate = y2 != nullptr;
        op_.publish_pass(team_, partials_, 1,
                         [&](uint32_t begin, uint32_t end, double *sums, auto &out) {
                             // Copies, which the stores below cannot alias.
                             const double *cur = cur_vector;
                             double *next = next_vector;
                             const double mean = mean_value, alpha = alpha_value,
                                          scale = scale_value, c2 = c2_value, cmin = cmin_value;
                             double squares = 0.0;
                             if (!accumulate) {
                                 for (uint32_t i = begin; i < end; ++i) {
                                     const double w = next[i] - mean - alpha * (cur[i] * scale);
                                     next[i] = w;
                                     squares += w * w;
                                     out.put(i, w);
                                 }
                             } else {
                                 for (uint32_t i = begin; i < end; ++i) {
                                     const double v = cur[i] * scale;
                                     const double w = next[i] - mean - alpha * v;
                                     next[i] = w;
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
        advance();
        return std::sqrt(squares);
    }

    // The state at the start of a step from its two kept vectors: prev = ŵ_{j−1}, cur = ŵ_j,
    // copied into the own buffers and published.
    void resume(const double *kept_prev, const double *kept_cur) noexcept {
        resume_in_own();
        double *cur = cur_, *prev = prev_;
        op_.publish_pass(team_, nullptr, 0, [&](uint32_t begin, uint32_t end, double *, auto &out) {
            for (uint32_t i = begin; i < end; ++i) {
                prev[i] = kept_prev[i];
                cur[i] = kept_cur[i];
                out.put(i, cur[i]);
            }
        });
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
                residual_sums block;
                for (uint32_t i = begin; i < end; ++i) {
                    rows.prefetch(y, i);
                    const double c = y[i] - mean;
                    const double a =
                        (rows.x(y, i) - mean) + (rows.y(y, i) - mean) + (rows.z(y, i) - mean);
                    block.add(a - theta * c, c);
                }
                block.store(sums);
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

  private:
    Operator &op_;
    thread_team &team_;
    uint32_t n_;
    uint32_t blocks_;
    metered_array<double> sums_;  // a block's partial sums, four at most
    double *partials_;
};

template <class Passes>
velmor_status run_driver(Passes &passes, uint32_t rows, const extremes_request &request,
                         heap_meter &meter, velmor_extremes &out) noexcept {
    lanczos_driver<Passes> driver(passes, rows, request, meter);
    return driver.compute(out);
}

template <class Operator>
velmor_status run_lanczos(Operator &op, const extremes_request &request, thread_team &team,
                          heap_meter &meter, velmor_extremes &out) noexcept {
    row_passes<Operator> passes(op, team, meter);
    return run_driver(passes, op.rows(), request, meter, out);
}

template <class Operator>
velmor_status run_deflated(Operator &op, const extremes_request &request, const deflation &away,
                           thread_team &team, heap_meter &meter, velmor_extremes &out) noexcept {
    deflating_passes<row_passes<Operator>> passes(away, meter, op, team, meter);
    return run_driver(passes, op.rows(), request, meter, out);
}

}  // namespace

bool estimates_due(uint32_t m, uint32_t n, uint32_t looked) noexcept {
    const bool dense_due = m < 8 || n >= 65536 || m % 4 == 0;
    if (m <= kDenseLooks) return dense_due;
    // A look costs about kLookCostPerStep rows' worth of a step for each of the m steps.
    const uint64_t spacing = (kLookCostPerStep * uint64_t{m} + n - 1) / n;
    return dense_due && m - looked >= spacing;
}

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

velmor_status deflated_lanczos_extremes(gathered_operator &op, const extremes_request &request,
                                        const deflation &away, thread_team &team, heap_meter &meter,
                                        velmor_extremes &out) noexcept {
    return run_deflated(op, request, away, team, meter, out);
}

velmor_status deflated_lanczos_extremes(binned_operator &op, const extremes_request &request,
                                        const deflation &away, thread_team &team, heap_meter &meter,
                                        velmor_extremes &out) noexcept {
    if (op.members() != team.size()) return VELMOR_ERR_INVALID;
    return run_deflated(op, request, away, team, meter, out);
}

}  // namespace velmor::spectral::detail
