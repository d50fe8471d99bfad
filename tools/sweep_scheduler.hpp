// The engine of velmor sweep: worker threads build the family's surfaces, each in a build
// process of its own or on its own thread, several at a time within a memory budget, and the
// printer takes their outcomes in the family's order. It tells an observer (observer.hpp) where
// timing matters: before a batch goes to a build process, while the printer waits, before
// outcomes are recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "build_process.hpp"
#include "family.hpp"
#include "observer.hpp"
#include "sweep_line.hpp"
#include "sweep_outcome.hpp"

namespace velmor_cli {

// What the printer gets when it asks for the next outcomes.
enum class next_state { ready, waiting, finished };

// Each worker claims the next surfaces of the family in order, a batch of about batch_nodes
// nodes (a surface of more is a batch of its own), and waits until the largest estimated peak
// among them fits beside the builds already running. The printer takes the outcomes in the same
// order. Only the outcomes between the printer and the newest claim are held, at most max_ahead
// of them.
class sweep_scheduler {
  public:
    sweep_scheduler(const family &surfaces, uint64_t memory_budget, const line_settings &settings,
                    observer &watch)
        : cursor_(surfaces), budget_(memory_budget), settings_(settings), watch_(watch) {}

    // Before anything starts: the surfaces for which `done` is true are passed over, as if the
    // family did not hold them (those a sweep's journal holds already).
    void pass_over(std::function<bool(const surface_args &)> done) { done_ = std::move(done); }

    // Right after `process` is forked, before any worker thread starts: hands it the first
    // batches of worker `worker`, so that it builds while the next processes are forked.
    void start(build_process &process, std::size_t worker);

    // A worker thread: its builds run in `process`, or on the thread itself when it is null.
    void work(build_process *process, std::size_t worker);

    // The outcomes next in order once the first of them is recorded, waiting at most the
    // observer's printer_patience: `ready` with every consecutive one recorded, `waiting` when
    // the first is not ready by then or the sweep was interrupted, `finished` after the last.
    [[nodiscard]] next_state take(std::vector<outcome> &taken);

    // No worker claims or builds anything more.
    void stop();

    // How many surfaces are done so far in any order, and the sum of their p², for progress.
    [[nodiscard]] std::pair<uint64_t, double> finished();

  private:
    // A batch of consecutive surfaces, from index `first` on, claimed by one worker.
    struct claimed {
        std::vector<surface_args> batch;
        uint64_t first = 0;
        uint64_t need = 0;  // the largest peak among them
        bool reserved = false;
    };

    bool top_up(std::unique_lock<std::mutex> &lock, build_process *process,
                std::deque<claimed> &mine, bool wait);
    std::vector<outcome> build_here(const claimed &c);
    bool send(build_process &process, const claimed &c);
    std::vector<outcome> collect(build_process &process, const claimed &c);
    void fail_and_stop(const std::string &reason);
    uint64_t claim(std::vector<surface_args> &batch, uint64_t &need);
    void record(uint64_t index, const surface_args &s, outcome result);

    family::cursor cursor_;
    std::function<bool(const surface_args &)> done_;
    std::optional<surface_args> lookahead_;     // the next surface, claimed by no batch yet
    std::vector<std::deque<claimed>> started_;  // by start, for each worker
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::optional<outcome>> outcomes_;  // of the surfaces first_, first_ + 1, ...
    uint64_t first_ = 0;
    bool exhausted_ = false;
    uint64_t finished_ = 0;
    double finished_weight_ = 0;
    uint64_t reserved_ = 0;
    const uint64_t budget_;
    const line_settings settings_;
    observer &watch_;
    bool stopping_ = false;
};

}  // namespace velmor_cli
