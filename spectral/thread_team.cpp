// The thread team: workers wait for a new generation of work, run their share and count down.
// Waiting spins briefly before it sleeps in the kernel (atomic wait), because the passes of an
// iteration follow each other within microseconds to milliseconds.
#include "thread_team.hpp"

#include "common/available_resources.hpp"

namespace velmor::spectral::detail {
namespace {

constexpr int kSpins = 20000;

template <class T>
void wait_while_equal(const std::atomic<T> &value, T old) noexcept {
    for (int i = 0; i < kSpins; ++i) {
        if (value.load(std::memory_order_acquire) != old) return;
        __builtin_ia32_pause();
    }
    while (value.load(std::memory_order_acquire) == old)
        value.wait(old, std::memory_order_acquire);
}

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
    stopping_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    generation_.notify_all();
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
    uint64_t seen = 0;
    for (;;) {
        wait_while_equal(generation_, seen);
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) return;
        job_(context_, member, size_);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
}

void thread_team::run(job_function job, void *context) noexcept {
    if (size_ == 1) {
        job(context, 0, 1);
        return;
    }
    job_ = job;
    context_ = context;
    pending_.store(size_ - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    generation_.notify_all();
    job(context, 0, size_);
    for (unsigned left = pending_.load(std::memory_order_acquire); left != 0;
         left = pending_.load(std::memory_order_acquire)) {
        wait_while_equal(pending_, left);
    }
}

}  // namespace velmor::spectral::detail
