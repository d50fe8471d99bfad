// A team of threads for the duration of one spectral call.
//
// The caller's thread is member 0; up to wanted − 1 workers are started with pthread_create
// and joined by the destructor, so no thread outlives the call. A worker the system refuses is
// simply not there: the results do not depend on the team's size (work is split into fixed
// blocks of rows, and sums over blocks are added in block order), only the time does.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "velmor/spectral_memory.hpp"

namespace velmor::spectral::detail {

// The number of threads `threads` asks for: n for n > 0, and for 0 every CPU the process may
// run on (available_cpu_count).
[[nodiscard]] unsigned resolve_thread_count(int32_t threads) noexcept;

class thread_team {
  public:
    // A job runs once on every member: job(context, member, team size).
    using job_function = void (*)(void *context, unsigned member, unsigned size);

    explicit thread_team(unsigned wanted) noexcept;
    ~thread_team();
    thread_team(const thread_team &) = delete;
    thread_team &operator=(const thread_team &) = delete;

    [[nodiscard]] unsigned size() const noexcept { return size_; }

    // Runs job on every member, the caller's thread included, and returns when all are done.
    void run(job_function job, void *context) noexcept;

    // Runs callable(member, size) on every member.
    template <class Callable>
    void run(Callable &callable) noexcept {
        run([](void *context, unsigned member,
               unsigned size) { (*static_cast<Callable *>(context))(member, size); },
            &callable);
    }

  private:
    static constexpr unsigned kMaxThreads = max_team_threads;

    static void *worker_main(void *self) noexcept;
    void work(unsigned member) noexcept;

    pthread_t workers_[kMaxThreads];
    unsigned size_ = 1;
    job_function job_ = nullptr;
    void *context_ = nullptr;
    std::atomic<uint64_t> generation_{0};
    std::atomic<unsigned> pending_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> next_member_{1};
};

}  // namespace velmor::spectral::detail
