// The C boundary of libvelmor_census: argument checks, then take_census; nothing throws.
#include <cstdlib>

#include "common/text_out.hpp"
#include "membership.hpp"
#include "take_census.hpp"
#include "velmor/census.h"

using velmor::detail::text_out;

namespace {

// Says why the options are not valid, the first reason found; says nothing of valid options.
void refuse_options(text_out &out, const velmor_census_options &o) {
    // The chain stops at the first bad field, so threads = -1 with reserved = 5 is reported for
    // threads alone.
    if (o.mode != VELMOR_CENSUS_CERTIFIED && o.mode != VELMOR_CENSUS_EXHAUSTIVE)
        out.add(
            "mode = %u is not a mode: VELMOR_CENSUS_CERTIFIED (%u) or "
            "VELMOR_CENSUS_EXHAUSTIVE (%u)",
            o.mode, VELMOR_CENSUS_CERTIFIED, VELMOR_CENSUS_EXHAUSTIVE);
    else if (o.threads < 0 || o.threads > VELMOR_CENSUS_MAX_THREADS)
        out.add("threads = %d is out of range: threads must be from 0 (every core) to %d",
                o.threads, VELMOR_CENSUS_MAX_THREADS);
    else if ((o.flags & ~VELMOR_CENSUS_KEEP_MEMBERSHIP) != 0)
        out.add("flags = %#x holds a bit other than VELMOR_CENSUS_KEEP_MEMBERSHIP (%#x)", o.flags,
                VELMOR_CENSUS_KEEP_MEMBERSHIP);
    else if (o.reserved != 0)
        out.add("reserved = %u must be 0", o.reserved);
}

// Runs refuse_options with no buffer and looks only at the length, so options are refused exactly
// when there is a message for them, and a rule added there takes effect here too.
bool valid(const velmor_census_options &o) {
    text_out measure(nullptr, 0);
    refuse_options(measure, o);
    return measure.length() == 0;
}

}  // namespace

extern "C" {

VELMOR_CENSUS_API void velmor_census_defaults(velmor_census_options *options) {
    if (options == nullptr) return;
    *options = velmor_census_options{VELMOR_CENSUS_CERTIFIED, 1, 1, nullptr, 0, 0};
}

VELMOR_CENSUS_API velmor_status velmor_census_run(int32_t a, int32_t b, int32_t c, int32_t d,
                                                  int32_t p, const velmor_census_options *options,
                                                  velmor_census **out) {
    // Once out is known to be usable it is cleared before the other checks, so a call refused here
    // leaves a null census, which velmor_census_free accepts.
    if (out == nullptr) return VELMOR_ERR_INVALID;
    *out = nullptr;
    // Comes before the options check; velmor_census_failure_text likewise blames p, not the
    // options, for VELMOR_ERR_INVALID with p ≤ 1.
    if (p <= 1) return VELMOR_ERR_INVALID;
    velmor_census_options chosen;
    velmor_census_defaults(&chosen);
    // The caller's struct replaces the defaults whole, with no merging: a field left at zero is
    // taken as zero.
    if (options != nullptr) chosen = *options;
    if (!valid(chosen)) return VELMOR_ERR_INVALID;
    return velmor::census_detail::take_census(a, b, c, d, p, chosen, out);
}

VELMOR_CENSUS_API size_t velmor_census_options_text(const velmor_census_options *options,
                                                    char *text, size_t size) {
    text_out out(text, size);
    if (options != nullptr) refuse_options(out, *options);
    return out.length();
}

VELMOR_CENSUS_API void velmor_census_free(velmor_census *census) {
    if (census == nullptr) return;
    std::free(census->components);
    // The membership needs delete, while the table and the census go back through free. Both
    // pointers are read before the struct holding them is freed; a null membership is fine here.
    delete census->membership;
    std::free(census);
}

VELMOR_CENSUS_API velmor_status velmor_census_component_of(const velmor_census *census, uint32_t x,
                                                           uint32_t y, uint32_t z,
                                                           uint64_t *component) {
    if (census == nullptr || component == nullptr || census->membership == nullptr)
        return VELMOR_ERR_INVALID;
    // component_of is asked only about a triple that passed this test; a refusal leaves *component
    // untouched.
    if (!census->membership->is_solution(x, y, z)) return VELMOR_ERR_INVALID;
    *component = census->membership->component_of(x, y, z);
    return VELMOR_OK;
}

}  // extern "C"
