#include "sweep_scheduler.hpp"

#include <algorithm>
#include <exception>

#include "interrupt.hpp"
#include "velmor/census.h"

namespace velmor_cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How far the builds may run ahead of the printer, in surfaces: the lines waiting for an
// earlier one to finish are held in memory.
constexpr std::size_t max_ahead = 16384;

// A worker hands its build process consecutive surfaces of about this many nodes together (a
// millisecond or so of building at the rates in bench/README.md, "What the sweep does for small
// surfaces"), so that small surfaces do not wait for a round trip each, and
// keeps the next batch waiting there while one is built. The two requests must fit in the
// socket's buffer, or the worker's send could wait on a process that waits to send a result.
constexpr uint64_t batch_nodes = 16384;
constexpr std::size_t batch_surfaces = 1024;
constexpr std::size_t batches_at_a_process = 2;

// How often the printer looks at the interrupt flag while it waits: a signal handler cannot
// notify a condition variable.
constexpr milliseconds interrupt_poll{50};

}  // namespace

void sweep_scheduler::start(build_process &process, std::size_t worker) {
    std::unique_lock lock(mutex_);
    if (started_.size() <= worker) started_.resize(worker + 1);
    (void)top_up(lock, &process, started_[worker], false);
}

void sweep_scheduler::work(build_process *process, std::size_t worker) {
    std::unique_lock lock(mutex_);
    std::deque<claimed> mine;  // claimed by this worker, oldest first
    if (worker < started_.size()) mine = std::move(started_[worker]);
    while (!stopping_) {
        if (!top_up(lock, process, mine, true)) return;
        if (mine.empty()) {
            if (exhausted_) {
                // Its process ends while the other workers finish theirs.
                if (process != nullptr) process->hang_up();
                return;
            }
            changed_.wait(lock);  // for room ahead of the printer
            continue;
        }
        claimed &oldest = mine.front();
        lock.unlock();
        std::vector<outcome> outcomes =
            process != nullptr ? collect(*process, oldest) : build_here(oldest);
        lock.lock();
        watch_.before_recording();
        for (std::size_t k = 0; k < outcomes.size(); ++k)
            record(oldest.first + k, oldest.batch[k], std::move(outcomes[k]));
        reserved_ -= oldest.need;
        changed_.notify_all();
        mine.pop_front();
    }
}

next_state sweep_scheduler::take(std::vector<outcome> &taken) {
    std::unique_lock lock(mutex_);
    const steady_clock::time_point deadline = steady_clock::now() + watch_.printer_patience();
    watch_.printer_waits_until(deadline);
    const auto ready = [&] { return !outcomes_.empty() && outcomes_.front().has_value(); };
    while (!ready() && !(exhausted_ && outcomes_.empty()) && !interrupt_watch::interrupted() &&
           steady_clock::now() < deadline)
        changed_.wait_until(lock, std::min(deadline, steady_clock::now() + interrupt_poll));
    if (!ready())
        return exhausted_ && outcomes_.empty() ? next_state::finished : next_state::waiting;
    while (ready()) {
        taken.push_back(std::move(*outcomes_.front()));
        outcomes_.pop_front();
        ++first_;
    }
    changed_.notify_all();
    return next_state::ready;
}

void sweep_scheduler::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

std::pair<uint64_t, double> sweep_scheduler::finished() {
    std::lock_guard lock(mutex_);
    return {finished_, finished_weight_};
}

// With the lock held: claims batches until the worker holds as many as its process keeps (one
// when it builds on its own thread), and reserves memory for them in order, sending each to the
// process. The oldest waits until its peak fits when `wait` is set; the others go along only if
// they fit now, so that no worker waits for memory while it holds some. False when the sweep
// stops.
bool sweep_scheduler::top_up(std::unique_lock<std::mutex> &lock, build_process *process,
                             std::deque<claimed> &mine, bool wait) {
    const std::size_t most = process != nullptr ? batches_at_a_process : 1;
    while (mine.size() < most) {
        claimed next;
        next.first = claim(next.batch, next.need);
        if (next.batch.empty()) break;
        mine.push_back(std::move(next));
    }
    for (claimed &c : mine) {
        if (c.reserved) continue;
        if (wait && &c == &mine.front())
            changed_.wait(lock, [&] { return stopping_ || reserved_ + c.need <= budget_; });
        if (stopping_) return false;
        if (reserved_ + c.need > budget_) break;
        reserved_ += c.need;
        c.reserved = true;
        if (process != nullptr) {
            lock.unlock();
            watch_.before_sending_batch();
            const bool sent = send(*process, c);
            lock.lock();
            if (!sent) return false;
        }
    }
    return !stopping_;
}

std::vector<outcome> sweep_scheduler::build_here(const claimed &c) {
    std::vector<outcome> outcomes;
    for (const surface_args &s : c.batch)
        outcomes.push_back(build_one(s, settings_, watch_));
    return outcomes;
}

// Without the lock. False when no build process could be started: the batch and every surface
// claimed after it are then recorded as failed and the sweep stops.
bool sweep_scheduler::send(build_process &process, const claimed &c) {
    try {
        process.send(c.batch);
        return true;
    } catch (const std::exception &e) {
        fail_and_stop(e.what());
        return false;
    }
}

// The outcomes of the batch sent first, each recorded as soon as it is back. Without the lock;
// returns the ones left to record (none).
std::vector<outcome> sweep_scheduler::collect(build_process &process, const claimed &c) {
    try {
        process.collect([&](std::size_t k, build_ending ending) {
            const std::lock_guard lock(mutex_);
            watch_.before_recording();
            record(c.first + k, c.batch[k], outcome_of(c.batch[k], ending));
        });
    } catch (const std::exception &e) {
        fail_and_stop(e.what());
    }
    return {};
}

// Every surface claimed and not yet recorded fails with the reason, and no more is claimed.
void sweep_scheduler::fail_and_stop(const std::string &reason) {
    const std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < outcomes_.size(); ++k)
        if (!outcomes_[k]) {
            outcomes_[k] = outcome{outcome::kind::failed, reason};
            ++finished_;
        }
    exhausted_ = true;
    stopping_ = true;
    changed_.notify_all();
}

// With the lock held: the next batch and the largest peak in it, and the index of its first
// surface. Surfaces that cannot fit in the budget on their own are recorded as skipped on the
// way. An empty batch when the family is exhausted or no room is left ahead.
uint64_t sweep_scheduler::claim(std::vector<surface_args> &batch, uint64_t &need) {
    batch.clear();
    uint64_t first = 0, nodes = 0;
    while (outcomes_.size() < max_ahead && batch.size() < batch_surfaces) {
        if (!lookahead_) lookahead_ = cursor_.next();
        if (!lookahead_) {
            exhausted_ = true;
            changed_.notify_all();
            break;
        }
        const surface_args s = *lookahead_;
        if (done_ && done_(s)) {
            lookahead_.reset();
            continue;
        }
        const uint64_t s_need = sweep_peak_bytes(s.p, settings_);
        const uint64_t s_nodes = velmor_census_max_node_count(s.p);
        if (!batch.empty() && (s_need > budget_ || nodes + s_nodes > batch_nodes)) break;
        lookahead_.reset();
        const uint64_t index = first_ + outcomes_.size();
        outcomes_.emplace_back();
        if (s_need > budget_) {
            record(index, s, skipped_for_memory(s, settings_, s_need, budget_));
            continue;
        }
        if (batch.empty()) first = index;
        batch.push_back(s);
        need = std::max(need, s_need);
        nodes += s_nodes;
    }
    return first;
}

// Only the first outcome in order is waited for: the printer takes those after it with it.
void sweep_scheduler::record(uint64_t index, const surface_args &s, outcome result) {
    result.census = result.what == outcome::kind::built && uses_census(s.p, settings_);
    outcomes_[index - first_] = std::move(result);
    ++finished_;
    finished_weight_ += double(s.p) * s.p;
    if (index == first_) changed_.notify_all();
}

}  // namespace velmor_cli
