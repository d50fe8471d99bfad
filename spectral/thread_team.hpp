// A team of threads for the duration of one spectral call.
//
// The caller's thread is member 0; up to wanted − 1 workers are started with pthread_create
// and joined by the destructor, so no thread outlives the call. A worker the system refuses is
// simply not there: the results do not depend on the team's size (work is split into fixed
// blocks of rows, and sums over blocks are added in block order), only the time does.
//
// A job is a number of items, each run exactly once. Member t owns a contiguous range of them
// and runs it in order; a member done with its own takes the items left in the others' ranges.
// Which thread runs an item never changes what it computes, so a member that the system has
// descheduled, or that wakes late, delays a job by the item it is running at most: the others
// take over the rest of its range.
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
    // An item of a job: item(context, index, count).
    using item_function = void (*)(void *context, uint32_t index, uint32_t count);

    explicit thread_team(unsigned wanted) noexcept;
    ~thread_team();
    thread_team(const thread_team &) = delete;
    thread_team &operator=(const thread_team &) = delete;

    [[nodiscard]] unsigned size() const noexcept { return size_; }

    // Runs job once for every member index, the caller's thread taking part, and returns when
    // all are done. A member index may run on any thread of the team.
    void run(job_function job, void *context) noexcept;

    // Runs callable(member, size) for every member index.
    template <class Callable>
    void run(Callable &callable) noexcept {
        run([](void *context, unsigned member,
               unsigned size) { (*static_cast<Callable *>(context))(member, size); },
            &callable);
    }

    // Runs item(context, i, count) for every i in [0, count), spread over the team as the
    // members ask for them, and returns when all are done.
    void run_items(uint32_t count, item_function item, void *context) noexcept;

    // Runs callable(i) for every i in [0, count).
    template <class Callable>
    void run_items(uint32_t count, Callable &callable) noexcept {
        run_items(
            count,
            [](void *context, uint32_t index, uint32_t) {
                (*static_cast<Callable *>(context))(index);
            },
            &callable);
    }

  private:
    static constexpr unsigned kMaxThreads = max_team_threads;

    // A member's range of the current job's items: the next to take, and its end.
    struct alignas(cache_line_bytes) range {
        std::atomic<uint32_t> next{0};
        std::atomic<uint32_t> end{0};
    };

    static void *worker_main(void *self) noexcept;
    void work(unsigned member) noexcept;
    // Takes and runs items, member's own first, then the others'.
    void take_part(unsigned member) noexcept;
    [[nodiscard]] bool take_from(unsigned owner) noexcept;
    // Opens a job: its items are laid out, then the generation becomes even, and the sleeping
    // members are woken.
    void open(uint32_t count, item_function item, void *context) noexcept;
    // Closes the job: the generation becomes odd, and the caller waits until no member is inside
    // it, after which every item has run and none will start.
    void close() noexcept;

    pthread_t workers_[kMaxThreads];
    range ranges_[kMaxThreads];
    unsigned size_ = 1;
    // Even while a job is open, odd while the team is between jobs; members enter a job only
    // while it is even, and are counted in `inside_` meanwhile.
    alignas(cache_line_bytes) std::atomic<uint32_t> generation_{1};
    std::atomic<uint32_t> sleepers_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> next_member_{1};
    std::atomic<item_function> item_{nullptr};
    std::atomic<void *> context_{nullptr};
    std::atomic<uint32_t> count_{0};
    alignas(cache_line_bytes) std::atomic<uint32_t> inside_{0};
    std::atomic<uint32_t> closer_sleeping_{0};
};

}  // namespace velmor::spectral::detail
