// The runs that count a block's repeated top and bottom (block_multiplicity.hpp).
#include "block_multiplicity.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "block_lanczos.hpp"
#include "random_values.hpp"

namespace velmor::spectral::detail {
namespace {

static_assert(2 * kMostRepeats <= kMostDeflated, "both ends' vectors fit a run's deflation");

// The stream of the runs' seeds among the random words of the caller's seed.
constexpr uint64_t kRepeatStream = 0x5245504541ull;

// One end's vectors and what its runs found.
class end_search {
  public:
    end_search(const repeat_reference &reference, end_repeats &out, bool top,
               heap_meter &meter) noexcept
        : reference_(reference), out_(out), top_(top), meter_(meter) {}

    [[nodiscard]] bool searching() const noexcept { return searching_; }
    [[nodiscard]] uint32_t want() const noexcept {
        return searching_ ? (top_ ? VELMOR_WANT_LAMBDA2 : VELMOR_WANT_LAMBDA_MIN) : 0u;
    }
    [[nodiscard]] unsigned count() const noexcept { return out_.count; }
    [[nodiscard]] const double *vector(unsigned i) const noexcept { return vectors_[i].data(); }

    // The first run's pair, the vector taken over; the search starts when the end is looked at
    // (else the vector is freed).
    void begin(double value, double bound, metered_array<double> vector) noexcept {
        if (!reference_.look) return;
        vectors_[0] = std::move(vector);
        out_.count = 1;
        out_.values[0] = value;
        out_.bounds[0] = bound;
        searching_ = true;
    }

    // The floor (ceiling) a run's value is shown beyond: 2·tol past the reference, so that a
    // value shown there cannot lie within the bounds of a value certified to tol.
    [[nodiscard]] double beyond(double tol) const noexcept {
        return top_ ? reference_.value - 2.0 * tol : reference_.value + 2.0 * tol;
    }

    // What a run found past the vectors so far: its value shown away, a repeat (z, the run's
    // unit Ritz vector, joins the vectors), a next value certified away, or nothing certain.
    void take(const velmor_extremes &e, bool shown_away, double tol, metered_array<double> &z,
              uint32_t length) noexcept {
        if (!searching_) return;
        if (shown_away) return close(false, 0.0, 0.0);
        const double value = top_ ? e.lambda2 : e.lambda_min;
        const double bound = top_ ? e.lambda2_bound : e.lambda_min_bound;
        if (!(bound <= tol)) return stop_open();
        const double past = top_ ? value - reference_.value : reference_.value - value;
        // Beyond the reference on its far side: the first run's value was not the end of the
        // spectrum after all, and nothing is certain.
        if (past > reference_.bound + bound) return stop_open();
        if (-past > reference_.bound + bound) return close(true, value, bound);
        if (out_.count == kMostRepeats) return stop_open();
        const unsigned k = out_.count;
        out_.values[k] = value;
        out_.bounds[k] = orthogonalised(z.data(), value, bound, length);
        vectors_[k] = std::move(z);
        out_.count = k + 1;
    }

    // The end is done; its vectors are freed, as the runs for the other end need not
    // be kept orthogonal to them.
    void stop_open() noexcept {
        searching_ = false;
        for (metered_array<double> &v : vectors_)
            v.reset();
    }

    void close(bool certified, double next, double next_bound) noexcept {
        stop_open();
        out_.closed = true;
        out_.next_certified = certified;
        out_.next = next;
        out_.next_bound = next_bound;
    }

  private:
    // z made orthogonal to the vectors so far and of unit length; returns its bound, grown by
    // what that changed: ‖(A − θ)·y_i‖ ≤ 3 + |θ| and ‖z − Σ c_i·y_i‖ ≥ 1 − Σ|c_i|.
    double orthogonalised(double *z, double value, double bound, uint32_t length) noexcept {
        double shares = 0.0;
        for (unsigned i = 0; i < out_.count; ++i) {
            const double *y = vectors_[i].data();
            double along = 0.0;
            for (uint32_t c = 0; c < length; ++c)
                along += y[c] * z[c];
            for (uint32_t c = 0; c < length; ++c)
                z[c] -= along * y[c];
            shares += std::fabs(along);
        }
        double squares = 0.0;
        for (uint32_t c = 0; c < length; ++c)
            squares += z[c] * z[c];
        const double norm = std::sqrt(squares);
        for (uint32_t c = 0; c < length; ++c)
            z[c] /= norm;
        if (shares == 0.0) return bound;
        return shares < 1.0 ? (bound + (3.0 + std::fabs(value)) * shares) / (1.0 - shares)
                            : INFINITY;
    }

    const repeat_reference &reference_;
    end_repeats &out_;
    bool top_;
    heap_meter &meter_;
    bool searching_ = false;
    metered_array<double> vectors_[kMostRepeats];
};

}  // namespace

double end_repeats::spread() const noexcept {
    double squares = 0.0;
    for (unsigned i = 0; i < count; ++i)
        squares += bounds[i] * bounds[i];
    return std::sqrt(squares);
}

uint32_t repeats_at(const end_repeats &end, double first, double first_bound, double value,
                    double bound, bool *exact) noexcept {
    if (end.count == 0) {
        if (std::fabs(first - value) > bound + first_bound) return 0;
        *exact = false;
        return 1;
    }
    const double spread = end.spread();
    uint32_t found = 0;
    for (unsigned i = 0; i < end.count; ++i)
        if (std::fabs(end.values[i] - value) <= bound + spread) ++found;
    if (found == 0) return 0;
    if (!end.closed || found < end.count ||
        (end.next_certified && std::fabs(end.next - value) <= bound + end.next_bound))
        *exact = false;
    return found;
}

deflated_runs block_runs::runs() noexcept {
    const auto run = [](void *context, const extremes_request &request, const deflation &away,
                        velmor_extremes &out) noexcept {
        const block_runs &b = *static_cast<const block_runs *>(context);
        return deflated_block_extremes(b.op, request, away, b.team, b.meter, out);
    };
    return {run, this, static_cast<uint32_t>(op.length()), op.length() - (op.deflates() ? 1 : 0),
            false};
}

velmor_status find_repeats(const deflated_runs &runs, const extremes_request &request,
                           const velmor_extremes &first, metered_array<double> top_vector,
                           metered_array<double> bottom_vector,
                           const repeat_reference &top_reference,
                           const repeat_reference &bottom_reference, heap_meter &meter,
                           end_repeats &top, end_repeats &bottom, uint64_t &steps,
                           uint64_t &matvecs) noexcept {
    const uint32_t length = runs.length;
    const uint64_t room = runs.room;
    end_search ends[2] = {end_search(top_reference, top, true, meter),
                          end_search(bottom_reference, bottom, false, meter)};
    ends[0].begin(first.lambda2, first.lambda2_bound, std::move(top_vector));
    ends[1].begin(first.lambda_min, first.lambda_min_bound, std::move(bottom_vector));
    for (uint64_t round = 0; ends[0].searching() || ends[1].searching(); ++round) {
        // Every eigenvalue is among the vectors the run would be kept orthogonal to: nothing is
        // left beyond them.
        const unsigned held = (ends[0].searching() ? ends[0].count() : 0u) +
                              (ends[1].searching() ? ends[1].count() : 0u);
        if (held >= room) {
            for (end_search &end : ends)
                if (end.searching()) end.close(false, 0.0, 0.0);
            break;
        }
        const double *away[2 * kMostRepeats];
        unsigned count = 0;
        for (const end_search &end : ends)
            for (unsigned i = 0; end.searching() && i < end.count(); ++i)
                away[count++] = end.vector(i);
        metered_array<double> z2(meter, length), zmin(meter, length);
        if (!z2 || !zmin) return VELMOR_ERR_NOMEM;
        block_rivals rivals;
        rivals.has_lambda2 = ends[0].searching();
        rivals.lambda2_floor = ends[0].beyond(request.tol);
        rivals.has_lambda_min = ends[1].searching();
        rivals.lambda_min_ceiling = ends[1].beyond(request.tol);
        rivals.converged = std::sqrt(request.tol);
        extremes_request r = request;
        r.wanted = ends[0].want() | ends[1].want();
        r.seed = random_word(request.seed, kRepeatStream, round);
        r.lambda2_vector = z2.data();
        r.lambda_min_vector = zmin.data();
        r.rivals = &rivals;
        velmor_extremes e{};
        const velmor_status status = runs.run(
            runs.context, r, deflation{away, count, length, runs.normal_start_without_mean}, e);
        steps += e.steps;
        matvecs += e.matvecs;
        if (status != VELMOR_OK && status != VELMOR_ERR_NOT_CONVERGED) return status;
        ends[0].take(e, (rivals.excluded & VELMOR_WANT_LAMBDA2) != 0, request.tol, z2, length);
        ends[1].take(e, (rivals.excluded & VELMOR_WANT_LAMBDA_MIN) != 0, request.tol, zmin, length);
    }
    return VELMOR_OK;
}

}  // namespace velmor::spectral::detail
