/*
 * Compares the estimated peak of a library call with the memory available and throws
 * memory_refusal when the peak is larger. Arguments the library would reject skip the comparison,
 * so its own error is the one reported. Three of the functions then make the call, while
 * check_extremes_fit only checks and leaves the call to its caller.
 */
#include "within_memory.hpp"

#include "family.hpp"
#include "messages.hpp"
#include "system.hpp"

namespace velmor_cli {
namespace {

// Only a modulus the library accepts has a peak: any other gets the library's own refusal.
bool accepted_modulus(int32_t p) {
    // The bounds come first, so primes_in is asked only about a modulus in range. The range {7, 7}
    // holds one prime and {8, 8} none, so 7 is accepted and 8 is not.
    return p >= 2 && p <= velmor::max_modulus && primes_in({p, p}).size() == 1;
}

}  // namespace

velmor::graph build_within_memory(const surface_args &s) {
    if (accepted_modulus(s.p)) {
        const uint64_t available = available_memory_bytes();
        if (velmor::build_peak_bytes(s.p) > available)
            throw memory_refusal(velmor::error(VELMOR_ERR_NOMEM, "velmor_build",
                                               velmor::detail::describe_build_failure(
                                                   VELMOR_ERR_NOMEM, s.a, s.b, s.c, s.d, s.p)),
                                 available);
    }
    return velmor::graph::build(s.a, s.b, s.c, s.d, s.p);
}

velmor::census_result census_within_memory(const surface_args &s,
                                           const velmor::census_options &options) {
    // 0 for a modulus the census refuses, which then gets the library's own refusal.
    const uint64_t need = velmor_census_peak_bytes(s.p);
    const uint64_t available = available_memory_bytes();
    // A need of 0 can never exceed an unsigned amount, so a refused modulus goes on to the census
    // call. A need equal to what is available passes as well.
    if (need > available)
        throw memory_refusal(
            velmor::error(VELMOR_ERR_NOMEM, "velmor_census_run",
                          velmor::detail::describe_census_failure(VELMOR_ERR_NOMEM, s.p)),
            available);
    return velmor::census(s.a, s.b, s.c, s.d, s.p, options);
}

velmor::csr export_within_memory(const velmor::graph &g, uint32_t root) {
    // The component's size is read only once `root` is known to be a root; otherwise component_csr
    // below deals with it.
    if (!g.describe_non_root(root)) {
        const uint64_t available = available_memory_bytes();
        if (velmor::csr_export_peak_bytes(g.component_of(root).size, g.node_count()) > available)
            throw memory_refusal(velmor::error(VELMOR_ERR_NOMEM, "velmor_component_csr",
                                               g.describe_export_failure(VELMOR_ERR_NOMEM, root)),
                                 available);
    }
    return g.component_csr(root);
}

void check_extremes_fit(const velmor::graph &g, uint32_t root,
                        const velmor::spectral::extremes_options &options) {
    // With a non-root or a component of fewer than two nodes there is no peak to check, and
    // returning normally does not mean the call will succeed.
    if (g.describe_non_root(root) || g.component_of(root).size < 2) return;
    const int32_t threads = options.threads;
    // The peak depends on the thread count: a request for 4 counts 4, while 0 or a negative value
    // counts the CPUs available.
    const uint64_t peak = velmor::spectral::extremes_peak_bytes(
        g.component_of(root).size, g.node_count(),
        threads > 0 ? static_cast<uint32_t>(threads) : available_cpus());
    const uint64_t available = available_memory_bytes();
    if (peak > available)
        throw memory_refusal(velmor::spectral::error(VELMOR_ERR_NOMEM, "velmor_spectral_extremes",
                                                     velmor::spectral::detail::describe_failure(
                                                         VELMOR_ERR_NOMEM, g, root, options)),
                             available);
}

}  // namespace velmor_cli
