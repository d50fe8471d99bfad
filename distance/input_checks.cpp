/*
 * Validates a call's modulus, options and nodes, and turns the thread option into a count.
 * check_modulus_and_options has to come first: the remainder that check_node takes of its
 * coefficients needs a positive p, and thread_count needs a threads value already found in range.
 */
#include "input_checks.hpp"

#include "common/available_resources.hpp"
#include "common/primality.hpp"
#include "surface.hpp"

namespace velmor::distance_detail {

// The remainder takes the sign of a, so a negative one is lifted by p: a = -3 with p = 7 gives -3,
// then 4.
uint32_t reduced(int32_t a, int32_t p) {
    const int64_t r = int64_t{a} % p;
    return static_cast<uint32_t>(r < 0 ? r + p : r);
}

velmor_status check_modulus_and_options(int32_t p, const velmor_distance_options *options) {
    if (p <= 1) return VELMOR_ERR_INVALID;
    if (options != nullptr &&
        (options->threads < 0 || options->threads > VELMOR_DISTANCE_MAX_THREADS ||
         options->reserved != 0))
        return VELMOR_ERR_INVALID;
    // Tested before primality, so a p above the limit gives VELMOR_ERR_RANGE whether it is prime
    // or not.
    if (p > VELMOR_DISTANCE_MAX_MODULUS) return VELMOR_ERR_RANGE;
    if (!velmor::detail::is_prime(p)) return VELMOR_ERR_NOT_PRIME;
    return VELMOR_OK;
}

velmor_status check_node(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p, uint32_t x,
                         uint32_t y, uint32_t z) {
    const surface s(reduced(a, p), reduced(b, p), reduced(c, p), reduced(d, p),
                    static_cast<uint32_t>(p));
    return s.holds({x, y, z}) ? VELMOR_OK : VELMOR_ERR_INVALID;
}

unsigned thread_count(const velmor_distance_options *options) {
    if (options == nullptr || options->threads == 1) return 1;
    if (options->threads == 0) {
        const uint32_t cpus = velmor::detail::available_cpu_count();
        return cpus == 0 ? 1 : cpus;
    }
    return static_cast<unsigned>(options->threads);
}

}  // namespace velmor::distance_detail
