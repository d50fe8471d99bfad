// The threads of one census: each phase runs one job on every worker and joins them before it
// returns, so no thread outlives its phase (nor the call). Work is handed out in chunks from a
// shared counter, so a slow worker delays nobody; a worker the system refuses to start is
// simply not there, and the caller's thread does its share.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace velmor::census_detail {

// The threads `threads` asks for: n for n ≥ 1, and for 0 every CPU the process may run on (its
// affinity mask, within its control groups' CPU quota: common/available_resources.hpp).
[[nodiscard]] unsigned resolve_thread_count(int32_t threads) noexcept;

// At most this many threads run a census, whatever is asked.
inline constexpr unsigned kMostThreads = 256;

// Runs job(member) on `count` threads, the caller's as member 0, and returns when all are
// done. Returns the number of threads that ran.
template <class Job>
unsigned run_on_threads(unsigned count, Job &job) noexcept {
    if (count > kMostThreads) count = kMostThreads;
    struct start {
        Job *job;
        unsigned member;
    };
    pthread_t threads[kMostThreads];
    start starts[kMostThreads];
    unsigned started = 1;
    for (unsigned member = 1; member < count; ++member) {
        starts[member] = {&job, member};
        const auto body = [](void *s) -> void * {
            auto *what = static_cast<start *>(s);
            (*what->job)(what->member);
            return nullptr;
        };
        if (pthread_create(&threads[started], nullptr, body, &starts[member]) != 0) break;
        ++started;
    }
    job(0u);
    for (unsigned t = 1; t < started; ++t)
        pthread_join(threads[t], nullptr);
    return started;
}

// Hands out [0, total) in chunks of `chunk`.
class chunk_dispenser {
  public:
    chunk_dispenser(uint64_t total, uint64_t chunk) : total_(total), chunk_(chunk) {}

    // The next chunk [begin, end); false when none is left.
    bool next(uint64_t &begin, uint64_t &end) {
        begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (begin >= total_) return false;
        end = begin + chunk_ < total_ ? begin + chunk_ : total_;
        return true;
    }

  private:
    std::atomic<uint64_t> next_{0};
    uint64_t total_;
    uint64_t chunk_;
};

}  // namespace velmor::census_detail
