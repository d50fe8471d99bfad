// Lanczos with a three-term recurrence, on B = P·A·P where P projects out
// the constant vector (the eigenvector of the trivial 3). B's extreme eigenvalues on the
// constants' complement are λ₂ and λ_min of A.
//
// Two vectors carry the recurrence, unnormalised: at the start of step j, `prev` holds ŵ_{j−1}
// and `cur` holds ŵ_j, the Lanczos vectors v = ŵ / beta before their normalisation, whose norms
// beta[j − 1] and beta[j] are known. Step j is
//
//   gather pass:  w = A·ŵ_j / beta[j] − beta[j]·ŵ_{j−1} / beta[j − 1]   written to `next`
//                 sums of w, w·v_j and v_j give the mean of w and alpha[j] = v_jᵀ·P·w
//   stream pass:  ŵ_{j+1} = w − mean − alpha[j]·ŵ_j / beta[j]   over next; its norm is beta[j + 1]
//
// and next becomes cur, cur prev. `next` is a fresh block of the kept basis while the basis has
// room, else prev itself. Keeping the vectors unnormalised spares the stream pass a write.
// Subtracting the mean of w at every step deflates the constant vector exactly: rounding cannot
// build up a component along it. Only alpha, beta and the means are kept (24 bytes a step). Once
// the residual estimates beta[m]·|s_m| of both extreme Ritz values are well below the tolerance,
// s_j·v_j is added into the two Ritz vectors for every step j. The first pass keeps ŵ_j while the
// caller's allowance lasts; the steps beyond run again from the last two kept vectors (or from
// the same start vector) — the same arithmetic, so bit for bit the same vectors — and their
// stream passes add the rest. The Ritz vectors are thus the same whatever was kept. A last pass
// computes their true residuals ‖A·y − θ·y‖ / ‖y‖, which bound the distance from θ to an
// eigenvalue whatever orthogonality the basis lost.
#include "lanczos.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "random_values.hpp"
#include "row_blocks.hpp"
#include "src/prefault.hpp"
#include "tridiagonal.hpp"

namespace velmor::spectral::detail {
namespace {

// The first pass stops when both estimates are below tol / kEstimateMargin, so that the true
// residual, which may exceed the estimate a little, still meets tol.
constexpr double kEstimateMargin = 2.0;
// A later round, needed only when a true residual missed tol, aims this much lower.
constexpr double kRetryFactor = 16.0;
// ‖A‖ = 3; a next direction this short means the Krylov space is exhausted (an invariant
// subspace): the Ritz values are then eigenvalues up to rounding.
constexpr double kExhausted = 1e-12;
// The first pass looks at the estimates after every step while a look costs much less than a
// step, else every fourth, up to this many steps. A look costs O(m), the extreme eigenpairs of
// T_m by bisection, a step O(n); beyond it, the looks are spaced so that together they cost no
// more than the steps between them, about kLookCostPerStep rows of a step for each step of T_m
// (bench/README.md), and the work per step does not grow with the step count. A call that
// converges takes fewer steps, save on a tiny component with a tol near the rounding floor.
constexpr uint32_t kDenseLooks = 1024;
constexpr uint64_t kLookCostPerStep = 32;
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

// The vectors ŵ_0, ŵ_1, ... of the first pass, kept from the first step on while the allowance
// and the heap last. They are written where they are made, so keeping one costs no copy, and
// memory is taken as the steps need it: a large vector in blocks of several (kBlockBytes), a
// small one a block each. There are at most n + 1 of them: beyond that the Krylov space is
// exhausted, save for rounding, and any later step is made again instead.
//
// The blocks use 4 KiB pages: fresh 2 MiB pages, requested step after step, cost the kernel more
// than the passes save in TLB misses. A team of one populates each block as it takes it, which
// costs the kernel less than a fault per page; a larger team takes the faults in the pass, side by
// side, which is faster than populating on one thread (bench/README.md).
class kept_basis {
  public:
    kept_basis(heap_meter &meter, uint32_t n, uint64_t bytes, uint32_t max_steps,
               bool prefault) noexcept
        : meter_(meter),
          prefault_(prefault),
          stride_(kept_vector_bytes(n) / sizeof(double)),
          per_block_(vectors_per_block(kept_vector_bytes(n))) {
        uint64_t capacity = bytes / kept_vector_bytes(n);
        for (const uint64_t most : {uint64_t{max_steps} + 1, uint64_t{n} + 1})
            if (capacity > most) capacity = most;
        capacity_ = static_cast<uint32_t>(capacity);
    }
    kept_basis(const kept_basis &) = delete;
    kept_basis &operator=(const kept_basis &) = delete;
    ~kept_basis() { destroy_blocks(blocks_); }

    // Where ŵ_j is to be made and kept, or null when it is not kept: ŵ_j must follow the last
    // kept vector, and there must be room and heap for it.
    [[nodiscard]] double *slot(uint32_t j) noexcept {
        if (j != count_ || count_ >= capacity_) return nullptr;
        if (count_ % per_block_ == 0 && !add_block()) {
            capacity_ = count_;
            return nullptr;
        }
        return vector(count_++);
    }
    [[nodiscard]] uint32_t count() const noexcept { return count_; }
    [[nodiscard]] const double *operator[](uint32_t j) const noexcept { return vector(j); }

  private:
    using block_table = metered_array<metered_array<double>>;
    static constexpr uint64_t kBlockBytes = uint64_t{32} << 20;
    // Vectors from this size on share blocks of kBlockBytes.
    static constexpr uint64_t kSharedBlockFrom = uint64_t{1} << 20;

    [[nodiscard]] static uint32_t vectors_per_block(uint64_t vector_bytes) noexcept {
        if (vector_bytes < kSharedBlockFrom || vector_bytes >= kBlockBytes) return 1;
        return static_cast<uint32_t>(kBlockBytes / vector_bytes);
    }

    [[nodiscard]] double *vector(uint32_t j) const noexcept {
        return blocks_[j / per_block_].data() + stride_ * (j % per_block_);
    }

    void destroy_blocks(block_table &table) noexcept {
        for (uint32_t b = 0; b < block_count_ && b < table.size(); ++b)
            table[b].~metered_array<double>();
    }

    // The block table, doubled when full; the blocks move into the new one.
    [[nodiscard]] bool make_room() noexcept {
        if (block_count_ < blocks_.size()) return true;
        block_table grown(meter_, blocks_.size() == 0 ? 16 : 2 * blocks_.size());
        if (!grown) return false;
        for (uint32_t b = 0; b < block_count_; ++b)
            new (&grown[b]) metered_array<double>(std::move(blocks_[b]));
        destroy_blocks(blocks_);
        blocks_ = std::move(grown);
        return true;
    }

    [[nodiscard]] bool add_block() noexcept {
        if (!make_room()) return false;
        const uint32_t left = capacity_ - count_;
        metered_array<double> block(meter_, stride_ * (left < per_block_ ? left : per_block_),
                                    page_size::small);
        if (!block) return false;
        // Memory the kernel will not back ends the keeping, as a refused allocation does.
        if (prefault_ &&
            velmor::detail::prefault(block.data(), block.size() * sizeof(double)) != VELMOR_OK)
            return false;
        new (&blocks_[block_count_++]) metered_array<double>(std::move(block));
        return true;
    }

    heap_meter &meter_;
    bool prefault_;
    std::size_t stride_;
    uint32_t per_block_;
    block_table blocks_;
    uint32_t block_count_ = 0;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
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

    // The two vectors of the iteration's own, which carry the recurrence where the kept basis
    // does not.
    void set_buffers(double *a, double *b) noexcept {
        own_a_ = a;
        own_b_ = b;
    }

    // cur = the deflated start vector, published, made in `first` (own storage when null);
    // prev = 0. Returns its norm.
    double start(uint64_t seed, double *first = nullptr) noexcept {
        cur_ = first != nullptr ? first : own_a_;
        prev_ = own_b_;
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
    // kept basis) when not null, else over prev if that is the iteration's own, else to the own
    // buffer cur is not in.
    void gather(double beta, double beta_prev, double totals[3], double *kept = nullptr) noexcept {
        next_ = kept != nullptr ? kept : own(prev_) ? prev_ : (cur_ == own_a_ ? own_b_ : own_a_);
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
        prev_ = cur_;
        cur_ = next_;
        return std::sqrt(squares);
    }

    // Adds s_j·v_j into the Ritz vectors for the kept steps j < count, as stream would: step
    // after step for each entry, so that the sums are the second pass's bit for bit. Four steps
    // share a sweep over a block's rows, which reads and writes the Ritz vectors a quarter as
    // often; the last count % 4 take a sweep each.
    void add_kept(const kept_basis &basis, uint32_t count, const double *beta, const double *s2,
                  double *y2, const double *smin, double *ymin) noexcept {
        constexpr uint32_t kSteps = 4;
        for_each_block(team_, n_, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
            // Adds the steps [j, j + steps) over the block's rows in one sweep.
            const auto sweep = [&]<uint32_t steps>(uint32_t j) {
                const double *kept[steps];
                double scale[steps], c2[steps], cmin[steps];
                for (uint32_t k = 0; k < steps; ++k) {
                    kept[k] = basis[j + k];
                    scale[k] = 1.0 / beta[j + k];
                    c2[k] = s2[j + k];
                    cmin[k] = smin[j + k];
                }
                for (uint32_t i = begin; i < end; ++i) {
                    double a = y2[i], b = ymin[i];
                    for (uint32_t k = 0; k < steps; ++k) {
                        const double v = kept[k][i] * scale[k];
                        a += c2[k] * v;
                        b += cmin[k] * v;
                    }
                    y2[i] = a;
                    ymin[i] = b;
                }
            };
            uint32_t j = 0;
            for (; j + kSteps <= count; j += kSteps)
                sweep.template operator()<kSteps>(j);
            for (; j < count; ++j)
                sweep.template operator()<1>(j);
        });
    }

    // The state at the start of a step from its two kept vectors: prev = ŵ_{j−1}, cur = ŵ_j,
    // copied into the own buffers and published.
    void resume(const double *kept_prev, const double *kept_cur) noexcept {
        prev_ = own_a_;
        cur_ = own_b_;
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
    [[nodiscard]] bool own(const double *v) const noexcept { return v == own_a_ || v == own_b_; }

    Operator &op_;
    thread_team &team_;
    double *partials_;
    uint32_t n_;
    uint32_t blocks_;
    double *own_a_ = nullptr;
    double *own_b_ = nullptr;
    double *prev_ = nullptr;
    double *cur_ = nullptr;
    double *next_ = nullptr;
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

// Whether tol is below what rounding lets a bound reach for a value: no bound of value theta is
// smaller than the rounding term of its own computation, widened, whatever the residual.
[[nodiscard]] bool below_rounding_floor(double tol, double theta, double widen) noexcept {
    return tol < rounding(6.0) * (3.0 + std::fabs(theta)) * widen;
}

// Whether the values asked for can never meet tol, each bound being held above it by rounding.
[[nodiscard]] bool unreachable(uint32_t wanted, double tol, const ritz_pair &top,
                               const ritz_pair &bottom, double widen) noexcept {
    return ((wanted & VELMOR_WANT_LAMBDA2) && below_rounding_floor(tol, top.theta, widen)) ||
           ((wanted & VELMOR_WANT_LAMBDA_MIN) && below_rounding_floor(tol, bottom.theta, widen));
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
    kept_basis basis(meter, n, request.basis_bytes, request.max_steps, team.size() == 1);
    coefficients c;
    tridiagonal_work work;
    if (!buffer_a || !buffer_b || y2 == nullptr || ymin == nullptr || !partials ||
        !c.reserve(meter, 16) || !work.reserve(meter, 16))
        return VELMOR_ERR_NOMEM;

    iteration<Operator> it(op, team, partials.data());
    it.set_buffers(buffer_a.data(), buffer_b.data());
    c.beta()[0] = it.start(request.seed, basis.slot(0));
    // Uniform entries minus their mean vanish together only on a null set; should it happen,
    // there is no direction to start from.
    if (!(c.beta()[0] > 0.0)) return VELMOR_ERR_INCONSISTENT;
    uint64_t matvecs = 0;
    uint32_t m = 0;
    bool exhausted = false;
    uint32_t looked = 0;  // the step after which the estimates were last looked at
    double target = request.tol / kEstimateMargin;
    ritz_pair top, bottom;
    double bound2 = INFINITY, bound_min = INFINITY;

    for (;;) {
        // The first pass: extend the recurrence until the estimates asked for meet the target.
        while (!exhausted && m < request.max_steps) {
            if (!c.reserve(meter, m + 1) || !work.reserve(meter, m + 1)) return VELMOR_ERR_NOMEM;
            double *alpha = c.alpha(), *beta = c.beta(), *mean = c.mean();
            double totals[3];
            it.gather(beta[m], m == 0 ? 1.0 : beta[m - 1], totals, basis.slot(m + 1));
            mean[m] = totals[0] / n;
            alpha[m] = totals[1] - mean[m] * totals[2];
            beta[m + 1] = it.stream(beta[m], mean[m], alpha[m], nullptr, 0.0, nullptr, 0.0);
            ++matvecs;
            ++m;
            request.progress.steps(m);
            request.progress.matvecs(matvecs);
            exhausted = beta[m] <= kExhausted;
            if (exhausted || estimates_due(m, n, looked)) {
                looked = m;
                ritz_values(c, m, work, top, bottom);
                request.progress.estimates(top.theta, top.estimate, bottom.theta, bottom.estimate);
                if (met(request.wanted, top.estimate, bottom.estimate, target)) break;
            }
        }
        ritz_values(c, m, work, top, bottom);

        // The Ritz vectors: the kept steps read back, the others made again in a second pass
        // that starts from the last two kept vectors. The buffers end the second pass in the
        // state the first left, which a later round continues from.
        request.progress.phase(VELMOR_PHASE_VECTORS);
        it.zero(y2);
        it.zero(ymin);
        const uint32_t kept = basis.count() < m ? basis.count() : m;
        const uint32_t regenerate_from = kept == m ? m : kept >= 2 ? kept - 1 : 0;
        it.add_kept(basis, regenerate_from, c.beta(), work.s2.data(), y2, work.smin.data(), ymin);
        if (regenerate_from == 0)
            (void)it.start(request.seed);
        else if (regenerate_from < m)
            it.resume(basis[regenerate_from - 1], basis[regenerate_from]);
        for (uint32_t j = regenerate_from; j < m; ++j) {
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

        // More steps cannot help an exhausted space, nor a tol below what rounding lets the
        // bounds reach: the call stops here and says so (VELMOR_ERR_NOT_CONVERGED before
        // max_steps).
        const bool done = met(request.wanted, bound2, bound_min, request.tol);
        if (done || exhausted || m >= request.max_steps ||
            unreachable(request.wanted, request.tol, top, bottom, widen)) {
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
