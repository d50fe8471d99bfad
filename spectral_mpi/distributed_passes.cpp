// The passes of a Lanczos run over one block whose vectors are split among the ranks
// (distributed_passes.hpp). They do what the one-process block passes do (block_lanczos.cpp),
// coordinate for coordinate, over this rank's own free orbits and the special orbits: before
// each application the vector is laid out in the order of the rank's table with the far values
// received in place; each sum is formed per block of slots, the blocks added in order, the own
// free orbits' sums added over the ranks in rank order and the special orbits' (the same on
// every rank, which all hold them) added once.
#include "distributed_passes.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "random_values.hpp"
#include "rank_sums.hpp"
#include "row_blocks.hpp"

namespace velmor::spectral::detail {
namespace {

// The stream of the start vector among the random values of a seed: the one-process block
// passes', so that a coordinate starts from the same value whatever rank holds it.
constexpr uint64_t kStartStream = 0x424C4F434Bull;
// Slots a block of a pass holds, as in the one-process passes.
constexpr uint32_t kSlotsPerBlock = 1024;
// The weight of a look at the estimates after m steps against a step over n coordinates, as in
// the one-process passes (the look is serial and the same on every rank).
constexpr uint64_t kCheckWeight = 4096;
constexpr uint32_t kPrefetchSlots = 16;

[[nodiscard]] constexpr uint32_t blocks_of(uint32_t slots) noexcept {
    return slots / kSlotsPerBlock + (slots % kSlotsPerBlock != 0 ? 1 : 0);
}

template <unsigned D>
class rank_passes : public recurrence_vectors {
  public:
    rank_passes(const block_operator &op, const rank_share &share, uint64_t length,
                thread_team &team, heap_meter &meter, MPI_Comm comm) noexcept
        : op_(op),
          share_(share),
          team_(team),
          comm_(comm),
          length_(length),
          own_(share.own_free),
          far_(share.far_free),
          own_coordinates_(uint64_t{D} * share.own_free),
          far_coordinates_(uint64_t{D} * share.far_free),
          local_(rank_length(op, share)),
          free_blocks_(blocks_of(share.own_free)),
          special_blocks_(blocks_of(share.specials)),
          deflates_(op.deflates()),
          laid_out_(meter, op.length()),
          send_(meter, std::size_t{D} * share.sent_orbits()),
          sums_(meter, (std::size_t{free_blocks_} + special_blocks_) * 4),
          counts_(meter, 4 * static_cast<std::size_t>(share.ranks)),
          ranks_(comm, meter) {
        if (!counts_) return;
        const std::size_t ranks = static_cast<std::size_t>(share.ranks);
        for (std::size_t r = 0; r < ranks; ++r) {
            counts_[r] = static_cast<int>(D) * share.send_count[r];
            counts_[ranks + r] = static_cast<int>(D) * share.send_first[r];
            counts_[2 * ranks + r] = static_cast<int>(D) * share.receive_count[r];
            counts_[3 * ranks + r] = static_cast<int>(D) * share.receive_first[r];
        }
    }

    [[nodiscard]] explicit operator bool() const noexcept {
        return laid_out_ && send_ && sums_ && counts_ && ranks_;
    }
    [[nodiscard]] thread_team &team() const noexcept { return team_; }
    [[nodiscard]] double mean_of(double total) const noexcept { return deflates_ ? total : 0.0; }
    // The whole block's length, for the chance of stopping a value early.
    [[nodiscard]] uint64_t coordinates() const noexcept { return length_; }

    // The one-process passes' rule, with the whole block's length.
    [[nodiscard]] bool check_due(uint32_t m, uint32_t looked) const noexcept {
        if (m < 8) return true;
        const uint64_t by_cost = 1 + kCheckWeight * uint64_t{m} / length_;
        const uint64_t every = by_cost < 1 + m / 16 ? by_cost : 1 + m / 16;
        return m - looked >= every;
    }

    // As the one-process passes' bound, with the sums' longer chain: a block's terms, the blocks
    // of every rank, the ranks, the special blocks.
    [[nodiscard]] double bound(double squares, double length, double theta) const noexcept {
        const double chain = static_cast<double>(kSlotsPerBlock) * D +
                             static_cast<double>(share_.global_free / kSlotsPerBlock) +
                             2.0 * share_.ranks + special_blocks_ + 8.0;
        const double rel = rounding(chain);
        const double widen = (1.0 + rel) / (1.0 - rel);
        const double norm = op_.absolute_norm();
        return (std::sqrt(squares / length) + rounding(6.0 * D + 10.0) * (norm + std::fabs(theta)) +
                rounding(4.0) * norm) *
               widen;
    }

    double start(uint64_t seed, double *first = nullptr) noexcept {
        start_in(first);
        double *cur = cur_, *prev = prev_;
        const double along = sum_over_coordinates([&](double u, uint64_t c) {
            cur[c] = random_normal(seed, kStartStream, whole_coordinate(c));
            prev[c] = 0.0;
            return u * cur[c];
        });
        const double deflation = deflates_ ? along : 0.0;
        const double squares = sum_over_coordinates([&](double u, uint64_t c) {
            cur[c] -= deflation * u;
            return cur[c] * cur[c];
        });
        return std::sqrt(squares);
    }

    void gather(double beta, double beta_prev, double totals[3], double *kept = nullptr) noexcept {
        take_next(kept);
        const double *cur = cur_, *prev = prev_;
        double *next = next_;
        lay_out(cur);
        const double *x = laid_out_.data();
        const double scale = 1.0 / beta;
        const double back = beta / beta_prev;
        over_slots(3, [&](uint32_t begin, uint32_t end, double *sums) {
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
            for (uint32_t s = begin; s < end; ++s) {
                if (s < own_) {
                    op_.template prefetch<D>(x, s + kPrefetchSlots);
                    op_.template apply_free<D>(x, s, image);
                    step(uint64_t{D} * s, D, image, op_.free_unit_constant());
                } else {
                    op_.template apply_special<D>(x, s, image);
                    step(local_of(op_.first(s)), op_.width(s), image, op_.unit_constant(s));
                }
            }
            sums[0] = deflates_ ? sum_uw : 0.0;
            sums[1] = sum_wv;
            sums[2] = deflates_ ? sum_uv : 0.0;
        });
        // Every rank keeps this step's vector or none does: the ranks must regenerate the same
        // steps.
        reduce(3, totals, kept != nullptr ? 1.0 : 0.0);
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
        const double squares = y2 == nullptr ? sum_over_coordinates(next_direction)
                                             : sum_over_coordinates([&](double u, uint64_t c) {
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
        std::memcpy(prev_, kept_prev, sizeof(double) * local_);
        std::memcpy(cur_, kept_cur, sizeof(double) * local_);
    }

    void publish_current() noexcept {}

    // With y' = y − (u·y)·u: ‖A·y' − θ·y'‖² into totals[0], ‖y'‖² into totals[1]; returns u·y.
    double residual(const double *y, double theta, double totals[2]) noexcept {
        const double along =
            deflates_ ? sum_over_coordinates([&](double u, uint64_t c) { return u * y[c]; }) : 0.0;
        lay_out(y);
        const double *x = laid_out_.data();
        over_slots(2, [&](uint32_t begin, uint32_t end, double *sums) {
            residual_sums block;
            double image[D];
            for (uint32_t s = begin; s < end; ++s) {
                unsigned width = D;
                if (s < own_) {
                    op_.template apply_free<D>(x, s, image);
                } else {
                    op_.template apply_special<D>(x, s, image);
                    width = op_.width(s);
                }
                const uint64_t c = local_of(op_.first(s));
                const double shift = along * op_.unit_constant(s);
                for (unsigned a = 0; a < width; ++a) {
                    const double centred = y[c + a] - shift;
                    block.add((image[a] - 3.0 * shift) - theta * centred, centred);
                }
            }
            block.store(sums);
        });
        reduce(2, totals);
        return along;
    }

    void normalise(double *y, double along, double length) noexcept {
        for_each_coordinate([&](double u, uint64_t c) { y[c] = (y[c] - along * u) / length; });
    }

    void zero(double *y) noexcept { std::memset(y, 0, sizeof(double) * local_); }

  private:
    // A coordinate of the rank's table order (op's) as a coordinate of the rank's vectors.
    [[nodiscard]] uint64_t local_of(uint64_t laid) const noexcept {
        return laid < own_coordinates_ ? laid : laid - far_coordinates_;
    }
    // A coordinate of the rank's vectors as one of the whole block: an own free orbit's by its
    // place among the whole table's free orbits, the special orbits' after every free orbit's.
    [[nodiscard]] uint64_t whole_coordinate(uint64_t c) const noexcept {
        return c < own_coordinates_
                   ? uint64_t{D} * (uint64_t{share_.first_free} + share_.own_order[c / D]) + c % D
                   : uint64_t{D} * share_.global_free + (c - own_coordinates_);
    }

    // v in the rank's table order: its own values, then the far values from their ranks, then
    // the special orbits'. The values the other ranks read are packed and the own ones copied in
    // one turn of the team.
    void lay_out(const double *v) noexcept {
        double *x = laid_out_.data();
        double *send = send_.data();
        const uint32_t *orbit = share_.send_orbit.data();
        const uint32_t sent = static_cast<uint32_t>(share_.sent_orbits());
        const uint32_t own = own_;
        const uint32_t pack_blocks = blocks_of(sent), blocks = pack_blocks + blocks_of(own);
        auto share = [&](unsigned member, unsigned size) {
            const uint32_t last = first_of_share(member + 1, size, blocks);
            for (uint32_t b = first_of_share(member, size, blocks); b < last; ++b) {
                if (b < pack_blocks) {
                    const uint32_t begin = b * kSlotsPerBlock;
                    const uint32_t end =
                        sent - begin < kSlotsPerBlock ? sent : begin + kSlotsPerBlock;
                    for (uint32_t k = begin; k < end; ++k)
                        for (unsigned a = 0; a < D; ++a)
                            send[std::size_t{D} * k + a] = v[std::size_t{D} * orbit[k] + a];
                } else {
                    const uint32_t begin = (b - pack_blocks) * kSlotsPerBlock;
                    const uint32_t end =
                        own - begin < kSlotsPerBlock ? own : begin + kSlotsPerBlock;
                    std::memcpy(x + std::size_t{D} * begin, v + std::size_t{D} * begin,
                                sizeof(double) * D * (end - begin));
                }
            }
        };
        team_.run(share);
        const std::size_t ranks = static_cast<std::size_t>(share_.ranks);
        MPI_Alltoallv(send, counts_.data(), counts_.data() + ranks, MPI_DOUBLE,
                      x + own_coordinates_, counts_.data() + 2 * ranks, counts_.data() + 3 * ranks,
                      MPI_DOUBLE, comm_);
        std::memcpy(x + own_coordinates_ + far_coordinates_, v + own_coordinates_,
                    sizeof(double) * (local_ - own_coordinates_));
    }

    // body(begin, end, sums) over the own free slots in blocks, then over the special slots in
    // blocks (op's slot numbers), each block's `width` partials in its place, in one turn of the
    // team.
    template <class Body>
    void over_slots(unsigned width, Body &&body) noexcept {
        double *partials = sums_.data();
        const uint32_t first_special = own_ + far_;
        const uint32_t own = own_, specials = share_.specials;
        const uint32_t free_blocks = free_blocks_, blocks = free_blocks_ + special_blocks_;
        auto share = [&](unsigned member, unsigned size) {
            const uint32_t last = first_of_share(member + 1, size, blocks);
            for (uint32_t b = first_of_share(member, size, blocks); b < last; ++b) {
                double *sums = block_sums(partials, b, width);
                if (b < free_blocks) {
                    const uint32_t begin = b * kSlotsPerBlock;
                    const uint32_t end =
                        own - begin < kSlotsPerBlock ? own : begin + kSlotsPerBlock;
                    body(begin, end, sums);
                } else {
                    const uint32_t begin = (b - free_blocks) * kSlotsPerBlock;
                    const uint32_t end =
                        specials - begin < kSlotsPerBlock ? specials : begin + kSlotsPerBlock;
                    body(first_special + begin, first_special + end, sums);
                }
            }
        };
        team_.run(share);
    }

    // totals = the own free blocks' partials of every rank, added block by block and then rank
    // by rank, plus the special blocks' (the same on every rank). `flag` must be the same on
    // every rank; a rank that differs ends every rank.
    void reduce(unsigned width, double *totals, double flag = 0.0) noexcept {
        double mine[rank_sums::kMostWidth], all[rank_sums::kMostWidth], special[3];
        add_partials(sums_.data(), free_blocks_, width, mine);
        mine[width] = flag;
        ranks_.add(mine, width + 1, all);
        for (int r = 0; r < share_.ranks; ++r)
            if (ranks_.at(r, width) != flag)
                end_every_rank(comm_,
                               "the heap refused a kept Lanczos vector that other ranks "
                               "kept; give less --basis-memory");
        add_partials(sums_.data() + std::size_t{free_blocks_} * width, special_blocks_, width,
                     special);
        for (unsigned k = 0; k < width; ++k)
            totals[k] = all[k] + special[k];
    }

    // f(u, c) over every coordinate c of the rank's vectors, u the unit constant function's
    // value there, in blocks.
    template <class F>
    void for_each_coordinate(F &&f) noexcept {
        (void)coordinate_pass(
            [&](double u, uint64_t c) {
                f(u, c);
                return 0.0;
            },
            false);
    }
    template <class F>
    double sum_over_coordinates(F &&f) noexcept {
        return coordinate_pass(f, true);
    }
    template <class F>
    double coordinate_pass(F &&f, bool summed) noexcept {
        const double free_unit = op_.free_unit_constant();
        over_slots(1, [&](uint32_t begin, uint32_t end, double *sums) {
            double total = 0.0;
            if (begin < own_) {
                for (uint64_t c = uint64_t{D} * begin; c < uint64_t{D} * end; ++c)
                    total += f(free_unit, c);
            } else {
                for (uint32_t s = begin; s < end; ++s) {
                    const uint64_t c = local_of(op_.first(s));
                    const unsigned width = op_.width(s);
                    const double u = op_.unit_constant(s);
                    for (unsigned a = 0; a < width; ++a)
                        total += f(u, c + a);
                }
            }
            sums[0] = total;
        });
        if (!summed) return 0.0;
        double total = 0.0;
        reduce(1, &total);
        return total;
    }

    const block_operator &op_;
    const rank_share &share_;
    thread_team &team_;
    MPI_Comm comm_;
    uint64_t length_;
    uint32_t own_, far_;
    uint64_t own_coordinates_, far_coordinates_;
    uint64_t local_;
    uint32_t free_blocks_, special_blocks_;
    bool deflates_;
    metered_array<double> laid_out_;  // a vector in the rank's table order
    metered_array<double> send_;      // the values the other ranks read, by rank
    metered_array<double> sums_;      // the blocks' partials
    metered_array<int> counts_;       // send counts and offsets, receive counts and offsets
    rank_sums ranks_;
};

template <unsigned D>
velmor_status run_block(const block_operator &op, const rank_share &share, uint64_t length,
                        const extremes_request &request, thread_team &team, heap_meter &meter,
                        MPI_Comm comm, velmor_extremes &out) noexcept {
    rank_passes<D> passes(op, share, length, team, meter, comm);
    int ready = passes ? 1 : 0, all_ready = 0;
    MPI_Allreduce(&ready, &all_ready, 1, MPI_INT, MPI_MIN, comm);
    if (!all_ready) return VELMOR_ERR_NOMEM;
    // A rank without coordinates of this block still runs every pass; its vectors hold one
    // unused entry.
    const uint64_t local = rank_length(op, share);
    lanczos_driver<rank_passes<D>> driver(passes, static_cast<uint32_t>(local > 0 ? local : 1),
                                          request, meter);
    const velmor_status status = driver.compute(out);
    // The statuses that rest on the summed values alone are every rank's; any other is this
    // rank's own, while the others wait for it.
    if (status != VELMOR_OK && status != VELMOR_ERR_NOT_CONVERGED &&
        status != VELMOR_ERR_INCONSISTENT)
        end_every_rank(comm, "the heap refused a Lanczos run's vectors or coefficients");
    return status;
}

}  // namespace

uint64_t rank_length(const block_operator &op, const rank_share &share) noexcept {
    const uint64_t d = op.dimension();
    return d * share.own_free + (op.length() - d * (uint64_t{share.own_free} + share.far_free));
}

velmor_status block_extremes_over_ranks(const block_operator &op, const rank_share &share,
                                        uint64_t length, const extremes_request &request,
                                        thread_team &team, heap_meter &meter, MPI_Comm comm,
                                        velmor_extremes &out) noexcept {
    switch (op.dimension()) {
        case 1:
            return run_block<1>(op, share, length, request, team, meter, comm, out);
        case 2:
            return run_block<2>(op, share, length, request, team, meter, comm, out);
        case 3:
            return run_block<3>(op, share, length, request, team, meter, comm, out);
        default:
            return VELMOR_ERR_INVALID;
    }
}

void end_every_rank(MPI_Comm comm, const char *what) noexcept {
    int rank = 0, ranks = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &ranks);
    std::fprintf(stderr, "velmor_spectral_mpi: rank %d of %d: %s; ending every rank\n", rank, ranks,
                 what);
    std::fflush(stderr);
    MPI_Abort(comm, 1);
    std::_Exit(1);
}

}  // namespace velmor::spectral::detail
