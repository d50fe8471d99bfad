// The thread count of a census: see workers.hpp.
#include "workers.hpp"

#include <sched.h>
#include <unistd.h>

namespace velmor::census_detail {

unsigned resolve_thread_count(int32_t threads) noexcept {
    if (threads > 0)
        return static_cast<unsigned>(threads) < kMostThreads ? static_cast<unsigned>(threads)
                                                             : kMostThreads;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count) < kMostThreads ? static_cast<unsigned>(count)
                                                               : kMostThreads;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online < long{kMostThreads} ? static_cast<unsigned>(online) : 1u;
}

}  // namespace velmor::census_detail
