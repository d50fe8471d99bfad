// Passes of a Lanczos run restricted to the vectors orthogonal to a few given unit vectors: the
// operator P·A·P, P the projection away from them, for a run that looks for the next eigenvalue
// beyond Ritz vectors already found (block_multiplicity.hpp).
//
// The wrapper takes any passes of lanczos_driver.hpp and projects each new direction — the start
// vector and every ŵ_{j+1} the stream pass leaves in cur — away from the given vectors, and returns
// the projected norm as beta. With v_j and v_{j−1} in the range of P, P·(A·v_j − alpha·v_j −
// beta·v_{j−1}) is the step of the recurrence of P·A·P, so the driver runs on that operator
// unchanged. The second pass repeats the projections with the same arithmetic, and a kept vector
// is the projected one, so the Ritz vectors are the same whatever was kept. The true residuals
// are those of A itself: the bounds hold for A's eigenvalues. Sums run over fixed blocks of
// coordinates in block order, so results do not depend on the team.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "heap_meter.hpp"
#include "random_values.hpp"
#include "row_blocks.hpp"
#include "thread_team.hpp"

namespace velmor::spectral::detail {

// The most vectors a run is kept orthogonal to.
inline constexpr unsigned kMostDeflated = 16;

// The unit vectors a run is kept orthogonal to, each `length` doubles.
struct deflation {
    const double *const *vectors = nullptr;
    unsigned count = 0;
    uint32_t length = 0;
    // For passes whose trivial eigenvector is the constant vector and whose start vector is not
    // normal (the rows'): the start is drawn again with normal entries and every new direction
    // also loses its mean, so that the start is uniform on the sphere of the space the run
    // lives in, as a stop by chance needs (shown_below).
    bool normal_start_without_mean = false;
};

template <class Inner>
class deflating_passes : public Inner {
  public:
    template <class... Args>
    deflating_passes(const deflation &away, heap_meter &meter, Args &&...inner) noexcept
        : Inner(std::forward<Args>(inner)...),
          away_(away),
          blocks_(away.length / kCoordinatesPerBlock +
                  (away.length % kCoordinatesPerBlock != 0 ? 1 : 0)),
          partials_(meter, std::size_t{blocks_ == 0 ? 1 : blocks_} * (away.count + 1)) {}

    [[nodiscard]] explicit operator bool() const noexcept {
        return Inner::operator bool() && partials_ && away_.count <= kMostDeflated;
    }

    // The inner passes' vector, projected and handed on again to the passes that read it (the
    // binned rows' bins; nothing for a block).
    double start(uint64_t seed, double *first = nullptr) noexcept {
        (void)Inner::start(seed, first);
        if (away_.normal_start_without_mean) {
            double *cur = this->cur_;
            (void)sum([&](uint32_t c) {
                cur[c] = random_normal(seed, kNormalStartStream, c);
                return 0.0;
            });
        }
        const double norm = project(this->cur_);
        Inner::publish_current();
        return norm;
    }

    double stream(double beta, double mean, double alpha, double *y2, double c2, double *ymin,
                  double cmin) noexcept {
        (void)Inner::stream(beta, mean, alpha, y2, c2, ymin, cmin);
        const double norm = project(this->cur_);
        Inner::publish_current();
        return norm;
    }

  private:
    static constexpr uint32_t kCoordinatesPerBlock = 16384;
    // The stream of the normal start among the random values of a seed.
    static constexpr uint64_t kNormalStartStream = 0x4E4F524D414Cull;

    // v less its mean where asked and its parts along the given vectors, all measured in one
    // pass and taken off in a second, which also sums the squares; returns the norm of what is
    // left. One pass of classical Gram–Schmidt suffices: every new direction is projected again,
    // so what rounding leaves along a vector never builds up.
    double project(double *v) noexcept {
        const unsigned count = away_.count;
        const double *const *y = away_.vectors;
        const bool centre = away_.normal_start_without_mean;
        const unsigned width = count + 1;
        for_each_block_of(this->team(), away_.length, kCoordinatesPerBlock, partials_.data(), width,
                          [&](uint32_t begin, uint32_t end, double *sums) {
                              for (uint32_t c = begin; c < end; ++c)
                                  sums[0] += v[c];
                              for (unsigned i = 0; i < count; ++i) {
                                  double along = 0.0;
                                  for (uint32_t c = begin; c < end; ++c)
                                      along += y[i][c] * v[c];
                                  sums[1 + i] = along;
                              }
                          });
        double along[kMostDeflated + 1];
        add_partials(partials_.data(), blocks_, width, along);
        const double mean = centre ? along[0] / away_.length : 0.0;
        double squares = 0.0;
        for_each_block_of(this->team(), away_.length, kCoordinatesPerBlock, partials_.data(), 1,
                          [&](uint32_t begin, uint32_t end, double *sums) {
                              double total = 0.0;
                              for (uint32_t c = begin; c < end; ++c) {
                                  double x = v[c] - mean;
                                  for (unsigned i = 0; i < count; ++i)
                                      x -= along[1 + i] * y[i][c];
                                  v[c] = x;
                                  total += x * x;
                              }
                              sums[0] = total;
                          });
        add_partials(partials_.data(), blocks_, 1, &squares);
        return std::sqrt(squares);
    }

    // Σ f(c) over the coordinates, block by block on the team, added in block order.
    template <class F>
    double sum(F &&f) noexcept {
        for_each_block_of(this->team(), away_.length, kCoordinatesPerBlock, partials_.data(), 1,
                          [&](uint32_t begin, uint32_t end, double *sums) {
                              double total = 0.0;
                              for (uint32_t c = begin; c < end; ++c)
                                  total += f(c);
                              sums[0] = total;
                          });
        double total = 0.0;
        add_partials(partials_.data(), blocks_, 1, &total);
        return total;
    }

    deflation away_;
    uint32_t blocks_;
    metered_array<double> partials_;
};

}  // namespace velmor::spectral::detail
