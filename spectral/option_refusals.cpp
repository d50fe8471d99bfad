// The spectral calls' option checks and their words (spectral.h, "Estimates and texts").
#include "option_refusals.hpp"

#include <cmath>

using velmor::detail::text_out;

namespace velmor::spectral::detail {
namespace {

// True means refused, with the reason already in out, so callers return at once and a text carries
// one reason. The accepted range is 0 to VELMOR_SPECTRAL_MAX_THREADS, both ends included.
bool refuse_threads(int32_t threads, text_out &out) {
    if (threads < 0)
        out.add(
            "threads = %d is invalid: 1 runs on the calling thread, 0 on every core, n > 1 on "
            "up to n threads",
            threads);
    else if (threads > VELMOR_SPECTRAL_MAX_THREADS)
        out.add("threads = %d is invalid: it may be at most %d", threads,
                VELMOR_SPECTRAL_MAX_THREADS);
    else
        return false;
    return true;
}

// A count below `least`: every uint32_t from there on is accepted.
bool refuse_count(const char *name, uint32_t value, uint32_t least, text_out &out) {
    if (value >= least) return false;
    out.add("%s = %u is invalid: it must be from %u to 4294967295", name, value, least);
    return true;
}

}  // namespace

// The first failing check returns, so each later check may rely on the earlier ones: the floor
// comparison below sees a finite, positive tol.
bool refuse(const velmor_extremes_options &o, text_out &out) noexcept {
    // Zero, negative values, infinities and NaN all stop here; the negated comparison is also true
    // for NaN.
    if (!std::isfinite(o.tol) || !(o.tol > 0)) {
        out.add("tol = ").g(o.tol).add(" is invalid: it must be a finite positive number");
        return true;
    }
    if (o.tol < VELMOR_TOL_FLOOR) {
        out.add("tol = ")
            .g(o.tol)
            .add(" is invalid: it is below ")
            .g(VELMOR_TOL_FLOOR)
            .add(", the least bound rounding lets any value reach");
        return true;
    }
    if (refuse_threads(o.threads, out)) return true;
    if (refuse_count("max_steps", o.max_steps, 1, out)) return true;
    // A range test in place of a list of values: it matches the message only while the three
    // constants are consecutive, from VELMOR_WANT_LAMBDA2 up to VELMOR_WANT_BOTH.
    if (o.wanted < VELMOR_WANT_LAMBDA2 || o.wanted > VELMOR_WANT_BOTH) {
        out.add(
            "wanted = %u is invalid: it must be VELMOR_WANT_LAMBDA2, VELMOR_WANT_LAMBDA_MIN or "
            "VELMOR_WANT_BOTH",
            o.wanted);
        return true;
    }
    // Two null vectors also compare equal, so the null test is what lets a caller ask for neither
    // vector.
    if (o.lambda2_vector != nullptr && o.lambda2_vector == o.lambda_min_vector) {
        out.add("the two vectors share their storage");
        return true;
    }
    return false;
}

bool refuse(const velmor_density_options &o, text_out &out) noexcept {
    if (refuse_count("moments", o.moments, 2, out)) return true;
    if (refuse_count("probes", o.probes, 1, out)) return true;
    if (refuse_threads(o.threads, out)) return true;
    // A nonzero value is refused rather than ignored, so a record whose reserved field was left
    // unset does not pass by accident.
    if (o.reserved != 0) {
        out.add("reserved = %u is invalid: it must be 0", o.reserved);
        return true;
    }
    return false;
}

}  // namespace velmor::spectral::detail

namespace {

// Why the call refuses *options, said to a caller's buffer; a null options is refused.
template <class Options>
size_t refusal(const Options *options, char *text, size_t size) {
    // The result of refuse can be dropped because the text carries it: accepted options add
    // nothing to out, so the length returned is that of an empty text.
    text_out out(text, size);
    if (options == nullptr)
        out.add("the options are null");
    else
        (void)velmor::spectral::detail::refuse(*options, out);
    return out.length();
}

}  // namespace

extern "C" {

VELMOR_SPECTRAL_API size_t velmor_spectral_extremes_refusal(const velmor_extremes_options *options,
                                                            char *text, size_t size) {
    return refusal(options, text, size);
}

VELMOR_SPECTRAL_API size_t velmor_spectral_density_refusal(const velmor_density_options *options,
                                                           char *text, size_t size) {
    return refusal(options, text, size);
}

}  // extern "C"
