// The passes of a Lanczos run over one block of the operator, for the driver of
// lanczos_driver.hpp. A vector holds the block's coordinates, slot after slot (a free orbit's d
// values, then the special orbits'); passes go over the slots in blocks of kSlotsPerBlock, each
// member of the team over its share, and sums are added in block order, so the results are the
// same for every team size. Only the trivial block deflates: there the trivial eigenvector is the
// unit vector u with u = √(|orbit| / n) at each orbit's coordinate, and w loses (u·w)·u.
#include "block_lanczos.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "deflating_passes.hpp"
#include "kept_basis.hpp"
#include "random_values.hpp"
#include "row_blocks.hpp"

namespace velmor::spectral::detail {
namespace {

// The stream of the start vector among the random values of a seed.
constexpr uint64_t kStartStream = 0x424C4F434Bull;
// Slots a block of the passes holds: an orbit carries up to three coordinates and three images,
// so fewer than a row block's rows, which spreads a block of moderate size over the team evenly.
constexpr uint32_t kSlotsPerBlock = 1024;
// The cost of looking at the estimates after m steps, m·kCheckWeight, against a step's, n: the
// look (bisection and inverse iteration on T_m) is serial, about 300 ns a step of m, and a step
// over n coordinates takes well under a nanosecond each on a team; the look's share stays near
// a tenth.
constexpr uint64_t kCheckWeight = 4096;
// Slots ahead of the current one whose far image is prefetched.
constexpr uint32_t kPrefetchSlots = 16;

template <unsigned D>
class block_passes : public recurrence_vectors {
  public:
    block_passes(const block_operator &op, thread_team &team, heap_meter &meter) noexcept
        : op_(op),
          team_(team),
          n_(static_cast<uint32_t>(op.length())),
          slots_(op.slots()),
          blocks_(slots_ / kSlotsPerBlock + (slots_ % kSlotsPerBlock != 0 ? 1 : 0)),
          deflates_(op.deflates()),
          sums_(meter, std::size_t{blocks_} * 4),
          partials_(sums_.data()) {}

    [[nodiscard]] explicit operator bool() const noexcept { return partials_ != nullptr; }
    [[nodiscard]] thread_team &team() const noexcept { return team_; }
    [[nodiscard]] double mean_of(double total) const noexcept { return deflates_ ? total : 0.0; }

    // Every step while a step costs much more than the O(m) look at the estimates, else every
    // k-th with k growing as m / n: a block's steps are short next to the look at thousands of
    // steps, which would otherwise take a good part of the run. k stays within m / 16, so that a
    // run overshoots its target by a sixteenth of its steps at most.
    [[nodiscard]] bool check_due(uint32_t m, uint32_t looked) const noexcept {
        if (m < 8) return true;
        const uint64_t by_cost = 1 + kCheckWeight * uint64_t{m} / n_;
        const uint64_t every = by_cost < 1 + m / 16 ? by_cost : 1 + m / 16;
        return m - looked >= every;
    }

    // As for the rows, with the rounding of a block's rows: each coordinate sums three images of
    // D terms, special ones through their bases and weights, and the entries themselves carry the
    // rounding of √3/2, the bases and the weights.
    [[nodiscard]] double bound(double squares, double length, double theta) const noexcept {
        const double rel = rounding(static_cast<double>(kSlotsPerBlock) * D + blocks_ + 8.0);
        const double widen = (1.0 + rel) / (1.0 - rel);
        const double norm = op_.absolute_norm();
        return (std::sqrt(squares / length) + rounding(6.0 * D + 10.0) * (norm + std::fabs(theta)) +
                rounding(4.0) * norm) *
               widen;
    }

    // Normal entries, deflated: a direction uniform on the sphere of the part the run lives in,
    // which stopping a value by chance (shown_below) relies on.
    double start(uint64_t seed, double *first = nullptr) noexcept {
        start_in(first);
        double *cur = cur_, *prev = prev_;
        const double along = sum_over_slots([&](double u, uint64_t c) {
            cur[c] = random_normal(seed, kStartStream, c);
            prev[c] = 0.0;
            return u * cur[c];
        });
        const double deflation = deflates_ ? along : 0.0;
        const double squares = sum_over_slots([&](double u, uint64_t c) {
            cur[c] -= deflation * u;
            return cur[c] * cur[c];
        });
        return std::sqrt(squares);
    }

    void gather(double beta, double beta_prev, double totals[3], double *kept = nullptr) noexcept {
        take_next(kept);
        const double *cur = cur_, *prev = prev_;
        double *next = next_;
        const double scale = 1.0 / beta;
        const double back = beta / beta_prev;
        for_each_block_of(
            team_, slots_, kSlotsPerBlock, partials_, 3,
            [&](uint32_t begin, uint32_t end, double *sums) {
                double sum_uw = 0.0, sum_wv = 0.0, sum_uv = 0.0;
                const auto step = [&](uint64_t c, unsigned width, const double *image, double u) {
                    for (unsigned a = 0; a < width; ++a) {
                        const double w = image[a] * scale - back * prev[c + a];
                        const double v = cur[c + a] * scale;
                        next[c + a] = w;
                        sum_uw += u * w;
                        sum_wv += w * v;
                        sum_uv += u * v;
                    }
                };
                double image[D];
                const uint32_t free_end = end < op_.free_slots() ? end : op_.free_slots();
                for (uint32_t s = begin; s < free_end; ++s) {
                    op_.prefetch<D>(cur, s + kPrefetchSlots);
                    op_.apply_free<D>(cur, s, image);
                    step(uint64_t{D} * s, D, image, op_.free_unit_constant());
                }
                for (uint32_t s = free_end > begin ? free_end : begin; s < end; ++s) {
                    op_.apply_special<D>(cur, s, image);
                    step(op_.first(s), op_.width(s), image, op_.unit_constant(s));
                }
                sums[0] = deflates_ ? sum_uw : 0.0;
                sums[1] = sum_wv;
                sums[2] = deflates_ ? sum_uv : 0.0;
            });
        add_partials(partials_, blocks_, 3, totals);
    }

    double stream(double beta, double mean, double alpha, double *y2, double c2, double *ymin,
                  double cmin) noexcept {
        const double *cur = cur_;
        double *next = next_;
        const double scale = 1.0 / beta;
        const auto next_direction = [&](double u, uint64_t c) {
            const double v = cur[c] * scale;
            const double w = next[c] - mean * u - alpha * v;
            next[c] = w;
            return w * w;
        };
        const double squares = y2 == nullptr ? sum_over_slots(next_direction)
                                             : sum_over_slots([&](double u, uint64_t c) {
                                                   const double v = cur[c] * scale;
                                                   y2[c] += c2 * v;
                                                   ymin[c] += cmin * v;
                                                   return next_direction(u, c);
                                               });
        advance();
        return std::sqrt(squares);
    }

    void resume(const double *kept_prev, const double *kept_cur) noexcept {
        resume_in_own();
        std::memcpy(prev_, kept_prev, sizeof(double) * n_);
        std::memcpy(cur_, kept_cur, sizeof(double) * n_);
    }

    // Nothing to hand on: the block's images are read from the vector itself.
    void publish_current() noexcept {}

    // With y' = y − (u·y)·u: ‖A·y' − θ·y'‖² into totals[0], ‖y'‖² into totals[1]; returns u·y.
    // A·u = 3u, so A·y' = A·y − 3(u·y)·u.
    double residual(const double *y, double theta, double totals[2]) noexcept {
        const double along =
            deflates_ ? sum_over_slots([&](double u, uint64_t c) { return u * y[c]; }) : 0.0;
        for_each_block_of(team_, slots_, kSlotsPerBlock, partials_, 2,
                          [&](uint32_t begin, uint32_t end, double *sums) {
                              residual_sums block;
                              double image[D];
                              for (uint32_t s = begin; s < end; ++s) {
                                  const uint64_t c = op_.first(s);
                                  const unsigned width = apply(y, s, image);
                                  const double shift = along * op_.unit_constant(s);
                                  for (unsigned a = 0; a < width; ++a) {
                                      const double centred = y[c + a] - shift;
                                      block.add((image[a] - 3.0 * shift) - theta * centred,
                                                centred);
                                  }
                              }
                              block.store(sums);
                          });
        add_partials(partials_, blocks_, 2, totals);
        return along;
    }

    void normalise(double *y, double along, double length) noexcept {
        (void)sum_over_slots([&](double u, uint64_t c) {
            y[c] = (y[c] - along * u) / length;
            return 0.0;
        });
    }

    void zero(double *y) noexcept { std::memset(y, 0, sizeof(double) * n_); }

  private:
    // (A_ρ·x) at slot s into image; returns the slot's width.
    unsigned apply(const double *x, uint32_t s, double image[D]) const noexcept {
        if (s < op_.free_slots()) {
            op_.apply_free<D>(x, s, image);
            return D;
        }
        op_.apply_special<D>(x, s, image);
        return op_.width(s);
    }

    // Σ over every coordinate c of f(u, c), u the unit constant function's value there, in block
    // order: the free slots' coordinates in one run, the special slots' slot by slot.
    template <class F>
    double sum_over_slots(F &&f) noexcept {
        const uint32_t free = op_.free_slots();
        const double free_unit = op_.free_unit_constant();
        for_each_block_of(team_, slots_, kSlotsPerBlock, partials_, 1,
                          [&](uint32_t begin, uint32_t end, double *sums) {
                              double total = 0.0;
                              const uint32_t free_end = end < free ? end : free;
                              for (uint64_t c = uint64_t{D} * begin; c < uint64_t{D} * free_end;
                                   ++c)
                                  total += f(free_unit, c);
                              for (uint32_t s = free_end > begin ? free_end : begin; s < end; ++s) {
                                  const uint64_t c = op_.first(s);
                                  const unsigned width = op_.width(s);
                                  const double u = op_.unit_constant(s);
                                  for (unsigned a = 0; a < width; ++a)
                                      total += f(u, c + a);
                              }
                              sums[0] = total;
                          });
        double total = 0.0;
        add_partials(partials_, blocks_, 1, &total);
        return total;
    }

    const block_operator &op_;
    thread_team &team_;
    uint32_t n_;
    uint32_t slots_;
    uint32_t blocks_;
    bool deflates_;
    metered_array<double> sums_;
    double *partials_;
};

template <class Passes>
velmor_status run_driver(Passes &passes, const block_operator &op, const extremes_request &request,
                         heap_meter &meter, velmor_extremes &out) noexcept {
    lanczos_driver<Passes> driver(passes, static_cast<uint32_t>(op.length()), request, meter);
    return driver.compute(out);
}

template <unsigned D>
velmor_status run_block(const block_operator &op, const extremes_request &request,
                        const deflation *away, thread_team &team, heap_meter &meter,
                        velmor_extremes &out) noexcept {
    if (away == nullptr) {
        block_passes<D> passes(op, team, meter);
        return run_driver(passes, op, request, meter, out);
    }
    deflating_passes<block_passes<D>> passes(*away, meter, op, team, meter);
    return run_driver(passes, op, request, meter, out);
}

velmor_status run_any_block(const block_operator &op, const extremes_request &request,
                            const deflation *away, thread_team &team, heap_meter &meter,
                            velmor_extremes &out) noexcept {
    switch (op.dimension()) {
        case 1:
            return run_block<1>(op, request, away, team, meter, out);
        case 2:
            return run_block<2>(op, request, away, team, meter, out);
        case 3:
            return run_block<3>(op, request, away, team, meter, out);
        default:
            return VELMOR_ERR_INVALID;
    }
}

}  // namespace

velmor_status block_extremes(const block_operator &op, const extremes_request &request,
                             thread_team &team, heap_meter &meter, velmor_extremes &out) noexcept {
    return run_any_block(op, request, nullptr, team, meter, out);
}

velmor_status deflated_block_extremes(const block_operator &op, const extremes_request &request,
                                      const deflation &away, thread_team &team, heap_meter &meter,
                                      velmor_extremes &out) noexcept {
    return run_any_block(op, request, &away, team, meter, out);
}

}  // namespace velmor::spectral::detail
