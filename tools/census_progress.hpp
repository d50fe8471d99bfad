// What a running velmor census says on stderr: on a terminal, one progress line with the phase,
// the share done, the rate and the time left; for an exhaustive census that will take long, a
// line with its estimate as soon as the x-moves of its first moments have been timed, on a
// terminal or not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "progress_line.hpp"
#include "velmor/census.h"

namespace velmor_cli {

class observer;

// The rate of a phase's work, from the moment the phase was first seen.
class phase_rate {
  public:
    // Takes a look at the record's phase and its work done at `seconds`.
    void look(uint32_t phase, uint64_t done, double seconds);
    // Work a second since the phase began; 0 until a rate can be told.
    [[nodiscard]] double per_second() const { return rate_; }
    // Seconds the phase has been timed for.
    [[nodiscard]] double timed() const { return last_seconds_ - start_seconds_; }

  private:
    uint32_t phase_ = UINT32_MAX;
    uint64_t start_done_ = 0;
    double start_seconds_ = 0, last_seconds_ = 0, rate_ = 0;
};

// "census: following x-moves 12 %, 0:21 left at 4.2e+07 nodes/s (1200 of 10000 nodes)": the
// time left from the phase's rate so far, once there is one
[[nodiscard]] std::string describe_progress(velmor_census_progress &record, const phase_rate &rate);

// Watches the record from a thread of its own while the caller's thread takes the census.
class census_progress {
  public:
    census_progress(velmor_census_progress &record, bool exhaustive, observer &watch);
    census_progress(const census_progress &) = delete;
    census_progress &operator=(const census_progress &) = delete;
    ~census_progress();

  private:
    void look();
    void say_estimate(double total_seconds);

    velmor_census_progress &record_;
    progress_line line_;
    phase_rate rate_;
    bool estimate_pending_;  // an exhaustive census whose estimate is yet to be made
    double sample_seconds_, worth_saying_seconds_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmor_cli
