// The thread team: members wait for a job, take its items from their own range and then from
// the others', and leave. Waiting spins for a few tens of microseconds, about the gap between two
// passes of an iteration, before it sleeps in the kernel (a futex), so that a member does not
// spin away a core that a peer, or another process, needs.
#include "thread_team.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "common/available_resources.hpp"

namespace velmor::spectral::detail {
namespace {

// How long a member spins before it sleeps.
constexpr std::chrono::nanoseconds kSpinTime{50'000};
// Pauses between two looks at the clock while spinning.
constexpr int kPausesPerLook = 32;

void futex_wait(std::atomic<uint32_t> &word, uint32_t old) noexcept {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, old, nullptr,
                  nullptr, 0);
}

void futex_wake_all(std::atomic<uint32_t> &word) noexcept {
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
                  nullptr, nullptr, 0);
}

// Spins until done() holds or kSpinTime has passed; returns whether done() held.
template <class Done>
bool spin_until(Done &&done) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < kPausesPerLook; ++i) {
            if (done()) return true;
            __builtin_ia32_pause();
        }
        if (std::chrono::steady_clock::now() >= deadline) return done();
    }
}

// An even generation other than seen: a job the member has not yet taken part in.
[[nodiscard]] bool is_new_job(uint32_t generation, uint32_t seen) noexcept {
    return generation % 2 == 0 && generation != seen;
}

// A job of member indices: item i runs job(context, i, size).
struct member_job {
    thread_team::job_function job;
    void *context;
};

}  // namespace

unsigned resolve_thread_count(int32_t threads) noexcept {
    return threads > 0 ? static_cast<unsigned>(threads) : velmor::detail::available_cpu_count();
}

thread_team::thread_team(unsigned wanted) noexcept {
    if (wanted > kMaxThreads) wanted = kMaxThreads;
    for (unsigned member = 1; member < wanted; ++member) {
        if (pthread_create(&workers_[member], nullptr, &thread_team::worker_main, this) != 0) break;
        size_ = member + 1;
    }
}

thread_team::~thread_team() {
    stopping_.store(true, std::memory_order_seq_cst);
    generation_.fetch_add(2, std::memory_order_seq_cst);
    futex_wake_all(generation_);
    for (unsigned member = 1; member < size_; ++member)
        pthread_join(workers_[member], nullptr);
}

void *thread_team::worker_main(void *self) noexcept {
    auto *team = static_cast<thread_team *>(self);
    // Members number themselves in start order; each thread keeps its number for the call.
    const unsigned member = team->next_member_.fetch_add(1, std::memory_order_relaxed);
    team->work(member);
    return nullptr;
}

void thread_team::work(unsigned member) noexcept {
    uint32_t seen = generation_.load(std::memory_order_seq_cst);
    for (;;) {
        const auto job_or_stop = [&] {
            return stopping_.load(std::memory_order_seq_cst) ||
                   is_new_job(generation_.load(std::memory_order_seq_cst), seen);
        };
        if (!spin_until(job_or_stop)) {
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            for (uint32_t g = generation_.load(std::memory_order_seq_cst);
                 !stopping_.load(std::memory_order_seq_cst) && !is_new_job(g, seen);
                 g = generation_.load(std::memory_order_seq_cst))
                futex_wait(generation_, g);
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (stopping_.load(std::memory_order_seq_cst)) return;
        seen = generation_.load(std::memory_order_seq_cst);
        if (seen % 2 != 0) continue;
        // Inside: the job's items stay laid out until every member counted here has left.
        inside_.fetch_add(1, std::memory_order_seq_cst);
        if (generation_.load(std::memory_order_seq_cst) == seen) take_part(member);
        if (inside_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            closer_sleeping_.load(std::memory_order_seq_cst) != 0)
            futex_wake_all(inside_);
    }
}

bool thread_team::take_from(unsigned owner) noexcept {
    range &r = ranges_[owner];
    const uint32_t index = r.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= r.end.load(std::memory_order_relaxed)) return false;
    item_.load(std::memory_order_relaxed)(context_.load(std::memory_order_relaxed), index,
                                          count_.load(std::memory_order_relaxed));
    return true;
}

void thread_team::take_part(unsigned member) noexcept {
    while (take_from(member)) {
    }
    for (unsigned k = 1; k < size_; ++k) {
        const unsigned owner = (member + k) % size_;
        while (take_from(owner)) {
        }
    }
}

void thread_team::open(uint32_t count, item_function item, void *context) noexcept {
    item_.store(item, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    count_.store(count, std::memory_order_relaxed);
    for (unsigned t = 0; t < size_; ++t) {
        ranges_[t].next.store(static_cast<uint32_t>(uint64_t{count} * t / size_),
                              std::memory_order_relaxed);
        ranges_[t].end.store(static_cast<uint32_t>(uint64_t{count} * (t + 1) / size_),
                             std::memory_order_relaxed);
    }
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) futex_wake_all(generation_);
}

void thread_team::close() noexcept {
    generation_.fetch_add(1, std::memory_order_seq_cst);
    const auto nobody_inside = [&] { return inside_.load(std::memory_order_seq_cst) == 0; };
    if (spin_until(nobody_inside)) return;
    closer_sleeping_.store(1, std::memory_order_seq_cst);
    for (uint32_t left = inside_.load(std::memory_order_seq_cst); left != 0;
         left = inside_.load(std::memory_order_seq_cst))
        futex_wait(inside_, left);
    closer_sleeping_.store(0, std::memory_order_seq_cst);
}

void thread_team::run_items(uint32_t count, item_function item, void *context) noexcept {
    if (size_ == 1 || count <= 1) {
        for (uint32_t i = 0; i < count; ++i)
            item(context, i, count);
        return;
    }
    open(count, item, context);
    take_part(0);
    close();
}

void thread_team::run(job_function job, void *context) noexcept {
    member_job members{job, context};
    run_items(
        size_,
        [](void *c, uint32_t index, uint32_t count) {
            const member_job &m = *static_cast<member_job *>(c);
            m.job(m.context, index, count);
        },
        &members);
}

}  // namespace velmor::spectral::detail
