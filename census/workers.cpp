// The thread count of a census: see workers.hpp.
#include "workers.hpp"

#include "common/available_resources.hpp"

namespace velmor::census_detail {

unsigned resolve_thread_count(int32_t threads) noexcept {
    const unsigned wanted =
        threads > 0 ? static_cast<unsigned>(threads) : velmor::detail::available_cpu_count();
    return wanted < kMostThreads ? wanted : kMostThreads;
}

}  // namespace velmor::census_detail
