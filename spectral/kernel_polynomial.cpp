// Chebyshev moments with random sign probes, and the Jackson-damped density.
//
// For a probe r, t_k = T_k(Ã)·r with Ã = A / kDensityScale follows t_{k+1} = 2·Ã·t_k − t_{k−1},
// which runs in place over two buffers (row i of the new vector needs only row i of the one it
// replaces). Products of the same vectors give two moments per application:
//   rᵀ·T_{2k}·r = 2·t_kᵀ·t_k − rᵀ·r,   rᵀ·T_{2k+1}·r = 2·t_{k+1}ᵀ·t_k − rᵀ·T_1·r.
// A block of W probes is stored row-interleaved (W doubles per row), so each gathered neighbour
// row brings all W probes' entries in one or two cache lines. Each probe's column is computed
// with the same arithmetic whatever W is, so the moments depend only on the seed.
#include "kernel_polynomial.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "random_values.hpp"
#include "row_blocks.hpp"

namespace velmor::spectral::detail {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The stream of probe k among the random values of a seed is kProbeStream + k.
constexpr uint64_t kProbeStream = 0x50524f4245ull << 20;

// One block of W probes: t_{k−1} in prev, t_k in cur, W doubles per row.
template <unsigned W>
class probe_block {
  public:
    probe_block(const component_rows &rows, thread_team &team, double *partials, double *prev,
                double *cur) noexcept
        : rows_(rows), team_(team), partials_(partials), prev_(prev), cur_(cur) {}

    // t_0 = r (random signs of probes first_probe ..) into cur, t_1 = Ã·r; totals as in step.
    void start(uint64_t seed, uint32_t first_probe, double *totals) noexcept {
        double *cur = cur_, *prev = prev_;
        for_each_block(team_, rows_.n, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
            for (uint32_t i = begin; i < end; ++i)
                for (unsigned w = 0; w < W; ++w) {
                    cur[std::size_t{i} * W + w] =
                        random_sign(seed, kProbeStream + first_probe + w, i);
                    prev[std::size_t{i} * W + w] = 0.0;
                }
        });
        advance(1.0, totals);
    }

    // t_{k+1} = 2·Ã·t_k − t_{k−1} over t_{k−1}, then the buffers swap. totals[w] =
    // t_{k+1}ᵀt_{k+1} and totals[W + w] = t_{k+1}ᵀt_k for each probe w.
    void step(double *totals) noexcept { advance(2.0, totals); }

  private:
    void advance(double factor, double *totals) noexcept {
        const uint32_t n = rows_.n;
        const uint32_t *images = rows_.images.data();
        const double *cur = cur_;
        double *prev = prev_;
        const double scale = factor / kDensityScale;
        const double keep = factor == 1.0 ? 0.0 : 1.0;
        for_each_block(team_, n, partials_, 2 * W, [&](uint32_t begin, uint32_t end, double *sums) {
            double own[W], cross[W];
            for (unsigned w = 0; w < W; ++w)
                own[w] = cross[w] = 0.0;
            for (uint32_t i = begin; i < end; ++i) {
                if (i + kPrefetchRows < n)
                    __builtin_prefetch(
                        cur + std::size_t{images[3 * std::size_t{i + kPrefetchRows}]} * W, 0, 3);
                const uint32_t *row = images + 3 * std::size_t{i};
                const double *a = cur + std::size_t{row[0]} * W;
                const double *b = cur + std::size_t{row[1]} * W;
                const double *c = cur + std::size_t{row[2]} * W;
                const double *here = cur + std::size_t{i} * W;
                double *out = prev + std::size_t{i} * W;
                for (unsigned w = 0; w < W; ++w) {
                    const double value = (a[w] + b[w] + c[w]) * scale - keep * out[w];
                    out[w] = value;
                    own[w] += value * value;
                    cross[w] += value * here[w];
                }
            }
            for (unsigned w = 0; w < W; ++w) {
                sums[w] = own[w];
                sums[W + w] = cross[w];
            }
        });
        add_partials(partials_, block_count(n), 2 * W, totals);
        std::swap(prev_, cur_);
    }

    const component_rows &rows_;
    thread_team &team_;
    double *partials_;
    double *prev_;
    double *cur_;
};

// rᵀ·T_k·r / n of the probes first_probe .. first_probe + W − 1 into per_probe (probe-major,
// request.moments values a probe).
template <unsigned W>
void block_moments(const component_rows &rows, const density_request &request, thread_team &team,
                   double *partials, double *prev, double *cur, uint32_t first_probe,
                   double *per_probe, uint64_t &matvecs) noexcept {
    const uint32_t count = request.moments;
    const double n = rows.n;
    auto moment = [&](unsigned w, uint32_t k) -> double & {
        return per_probe[std::size_t{first_probe + w} * count + k];
    };
    probe_block<W> block(rows, team, partials, prev, cur);
    double totals[2 * W];
    block.start(request.seed, first_probe, totals);
    matvecs += W;
    double r_t1[W];
    for (unsigned w = 0; w < W; ++w) {
        r_t1[w] = totals[W + w];  // rᵀr = n exactly: the entries are ±1
        moment(w, 0) = 1.0;
        moment(w, 1) = r_t1[w] / n;
        if (count > 2) moment(w, 2) = (2.0 * totals[w] - n) / n;
    }
    for (uint32_t k = 1; 2 * k + 1 < count; ++k) {
        block.step(totals);
        matvecs += W;
        request.progress.matvecs(matvecs);
        for (unsigned w = 0; w < W; ++w) {
            moment(w, 2 * k + 1) = (2.0 * totals[W + w] - r_t1[w]) / n;
            if (2 * k + 2 < count) moment(w, 2 * k + 2) = (2.0 * totals[w] - n) / n;
        }
    }
}

}  // namespace

velmor_status chebyshev_moments(const component_rows &rows, const density_request &request,
                                thread_team &team, heap_meter &meter, double *moments,
                                uint64_t &matvecs) noexcept {
    const uint32_t n = rows.n;
    const unsigned width = request.probes < kProbeBlock ? request.probes : kProbeBlock;
    unsigned widest = 1;
    while (widest * 2 <= width)
        widest *= 2;
    metered_array<double> prev(meter, std::size_t{n} * widest), cur(meter, std::size_t{n} * widest);
    metered_array<double> partials(meter, std::size_t{block_count(n)} * 2 * widest);
    metered_array<double> per_probe(meter, std::size_t{request.probes} * request.moments);
    if (!prev || !cur || !partials || !per_probe) return VELMOR_ERR_NOMEM;

    request.progress.total(uint64_t{request.probes} * (request.moments / 2));
    // Blocks of 8, then one each of 4, 2 and 1 as the remainder needs.
    for (uint32_t done = 0; done < request.probes;) {
        const uint32_t left = request.probes - done;
        const auto run = [&](auto block_width) {
            block_moments<decltype(block_width)::value>(rows, request, team, partials.data(),
                                                        prev.data(), cur.data(), done,
                                                        per_probe.data(), matvecs);
            done += decltype(block_width)::value;
        };
        if (left >= 8)
            run(std::integral_constant<unsigned, 8>{});
        else if (left >= 4)
            run(std::integral_constant<unsigned, 4>{});
        else if (left >= 2)
            run(std::integral_constant<unsigned, 2>{});
        else
            run(std::integral_constant<unsigned, 1>{});
    }
    for (uint32_t k = 0; k < request.moments; ++k) {
        double total = 0.0;
        for (uint32_t r = 0; r < request.probes; ++r)
            total += per_probe[std::size_t{r} * request.moments + k];
        moments[k] = total / request.probes;
    }
    return VELMOR_OK;
}

// g_k of the Jackson kernel for N moments: ((N − k + 1)·cos(πk/(N+1)) + sin(πk/(N+1))·
// cot(π/(N+1))) / (N + 1); it damps the truncated series into a positive, narrow kernel.
static double jackson_coefficient(uint32_t k, uint32_t count) {
    const double q = kPi / (count + 1.0);
    return ((count - k + 1.0) * std::cos(q * k) + std::sin(q * k) / std::tan(q)) / (count + 1.0);
}

void jackson_density(const double *moments, uint32_t count, const double *grid, uint32_t grid_count,
                     double *density, double *damped) noexcept {
    for (uint32_t k = 0; k < count; ++k)
        damped[k] = (k == 0 ? 1.0 : 2.0) * jackson_coefficient(k, count) * moments[k];
    for (uint32_t i = 0; i < grid_count; ++i) {
        const double x = grid[i] / kDensityScale;
        if (!(std::fabs(x) < 1.0)) {
            density[i] = 0.0;
            continue;
        }
        // Σ damped_k·T_k(x), T_k by its recurrence.
        double t_prev = 1.0, t_cur = x;
        double sum = damped[0];
        for (uint32_t k = 1; k < count; ++k) {
            sum += damped[k] * t_cur;
            const double t_next = 2.0 * x * t_cur - t_prev;
            t_prev = t_cur;
            t_cur = t_next;
        }
        density[i] = sum / (kPi * std::sqrt(1.0 - x * x) * kDensityScale);
    }
}

}  // namespace velmor::spectral::detail
