// velmor_census_faster_from and velmor_census_failure_text: the census's rules that its C++ and
// Python wrappers and the tool ask for rather than restate.
#include <cstdio>
#include <string>

#include "status_names.hpp"
#include "velmor/census.h"

namespace {

// The crossover measured in bench/README.md (the census section): below it both take a few
// microseconds.
constexpr int32_t kFasterFrom = 7;

std::string bytes_text(uint64_t bytes) {
    char text[32];
    velmor_census_bytes_text(bytes, text, sizeof text);
    return text;
}

// VELMOR_OK and unnamed statuses are answered first, so the default case below sees only named
// failures without a case of their own, such as VELMOR_ERR_INCONSISTENT.
std::string describe(velmor_status status, int32_t p) {
    if (status == VELMOR_OK) return "VELMOR_OK is not a failure";
    if (velmor::census_detail::status_name_or_null(status) == nullptr)
        return std::to_string(status) + " is not a velmor_status";
    const std::string modulus = "p = " + std::to_string(p);
    const std::string allowed =
        "p must be a prime from 2 to " + std::to_string(VELMOR_CENSUS_MAX_MODULUS);
    switch (status) {
        case VELMOR_ERR_INVALID:
            // One status covers two causes, told apart by p: with p = 1 the text names the
            // modulus, with p = 7 the options.
            return p <= 1 ? modulus + " is invalid: " + allowed : "the census options are invalid";
        case VELMOR_ERR_RANGE:
            return modulus + " is out of range: " + allowed;
        case VELMOR_ERR_NOT_PRIME:
            return modulus + " is not prime";
        case VELMOR_ERR_NOMEM:
            return "out of memory: the census for " + modulus + " needs about " +
                   bytes_text(velmor_census_peak_bytes(p)) + " at its peak";
        default:
            return "internal consistency check failed taking the census for " + modulus;
    }
}

}  // namespace

extern "C" VELMOR_CENSUS_API int32_t velmor_census_faster_from(void) {
    return kFasterFrom;
}

extern "C" VELMOR_CENSUS_API size_t velmor_census_failure_text(velmor_status status, int32_t p,
                                                               char *text, size_t size) {
    // The text is built whole before it is copied, so the length returned does not depend on size,
    // and a call with null text measures it. For VELMOR_OK and size = 10 the buffer receives
    // "VELMOR_OK" and the terminator, and 26 is returned; a result of size or more means the text
    // was cut.
    const std::string whole = describe(status, p);
    if (text != nullptr && size > 0) std::snprintf(text, size, "%s", whole.c_str());
    return whole.size();
}
