// velmor_census_crowding_text: more threads, or builds at once, than the CPUs the process may
// run on. Allowed, since a caller may know better, but said, the same way by every tool and
// wrapper: they take turns on the CPUs and the work slows.
#include "common/available_resources.hpp"
#include "common/text_out.hpp"
#include "velmor/census.h"
#include "velmor/spectral_memory.hpp"
#include "workers.hpp"

using velmor::detail::text_out;

static_assert(velmor::census_detail::kMostThreads == velmor::spectral::detail::max_team_threads,
              "the census and libvelmor_spectral run at most as many threads as each other");

extern "C" VELMOR_CENSUS_API size_t velmor_census_crowding_text(uint32_t asked, uint32_t kind,
                                                                char *text, size_t size) {
    text_out out(text, size);
    if (asked <= 1) return out.length();  // every process may run on one CPU
    const uint32_t cpus = velmor::detail::available_cpu_count();
    if (asked <= cpus) return out.length();
    out.add("is more than the %u %s this process may run on: ", cpus, cpus == 1 ? "CPU" : "CPUs");
    if (kind == VELMOR_CROWDING_BUILDS || kind == VELMOR_CROWDING_CENSUSES) {
        out.add("%u %s run at once and take turns on them", asked,
                kind == VELMOR_CROWDING_BUILDS ? "builds" : "censuses");
    } else {
        const uint32_t runs = asked < velmor::census_detail::kMostThreads
                                  ? asked
                                  : velmor::census_detail::kMostThreads;
        out.add("%u threads run and wait for one another, which slows the call", runs);
    }
    return out.length();
}
