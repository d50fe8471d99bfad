/*
 * Watches a running census through its shared progress record and turns what it sees into text on
 * stderr. A background thread takes repeated looks: each one loads the counters, feeds them to the
 * phase's rate, may print the one-time estimate, then redraws the progress line. The looks run
 * with the mutex held, and the destructor takes the same mutex to raise the stop flag, so it waits
 * out a look in progress. The record has to outlive the watching object, which keeps only a
 * reference to it.
 */
#include "census_progress.hpp"

#include <algorithm>
#include <cstdio>

#include "observer.hpp"
#include "sweep_progress.hpp"
#include "system.hpp"

namespace velmor_cli {
namespace {

constexpr std::chrono::milliseconds look_interval{200};

double seconds_of(std::chrono::milliseconds ms) {
    return std::chrono::duration<double>(ms).count();
}

// "4:55 (min:s)", "2:35:17 (h:min:s)"
std::string duration_text(double seconds) {
    // The unit label switches at 3600 seconds, so 295 gives "4:55 (min:s)" and 9317 gives "2:35:17
    // (h:min:s)".
    return clock_text(seconds) + (seconds >= 3600 ? " (h:min:s)" : " (min:s)");
}

}  // namespace

// The rate is an average since the phase was first seen, not the speed between two looks. First
// seen with 500 done at 2 s, then 2500 done at 4 s, gives 2000 / 2 = 1000 a second.
void phase_rate::look(uint32_t phase, uint64_t done, double seconds) {
    if (phase != phase_) {
        phase_ = phase;
        // Work done before the first look becomes the baseline and is not credited to the rate;
        // zeroing the rate keeps the previous phase's speed out of this one's time left.
        start_done_ = done;
        start_seconds_ = last_seconds_ = seconds;
        rate_ = 0;
        return;
    }
    last_seconds_ = seconds;
    // Both tests matter: the first keeps the unsigned difference from wrapping, the second keeps
    // the divisor above zero.
    if (done > start_done_ && seconds > start_seconds_)
        rate_ = static_cast<double>(done - start_done_) / (seconds - start_seconds_);
}

std::string describe_progress(velmor_census_progress &record, const phase_rate &rate) {
    const unsigned long long done = load_progress(record.done), total = load_progress(record.total);
    char share[192];
    // A zero total must be caught first because the other branches divide by it. Time left needs
    // done <= total as well, since total - done is unsigned. Percentages round down: 1999 of 10000
    // shows 19 %.
    if (total == 0)
        std::snprintf(share, sizeof share, " (%llu)", done);
    else if (rate.per_second() > 0 && done <= total)
        std::snprintf(share, sizeof share, " %llu %%, %s left at %.2g nodes/s (%llu of %llu nodes)",
                      done * 100 / total,
                      clock_text(static_cast<double>(total - done) / rate.per_second()).c_str(),
                      rate.per_second(), done, total);
    else
        std::snprintf(share, sizeof share, " %llu %% (%llu of %llu nodes)", done * 100 / total,
                      done, total);
    switch (load_progress(record.phase)) {
        case VELMOR_CENSUS_PHASE_ROWS:
            return "census: the rows' conics and the logarithm tables";
        case VELMOR_CENSUS_PHASE_LINKS:
            return std::string("census: following x-moves") + share;
        case VELMOR_CENSUS_PHASE_CLOSURE:
            return std::string(
                       "census: proving the sets besides the largest closed, "
                       "x-moves followed") +
                   share;
        case VELMOR_CENSUS_PHASE_LISTING:
            return "census: the first nodes of " + std::to_string(total) + " components";
        default:
            return "census: finishing";
    }
}

// The thread runs where there is something to show: a progress line on a terminal, or the
// estimate of an exhaustive census.
census_progress::census_progress(velmor_census_progress &record, bool exhaustive, observer &watch)
    : record_(record),
      line_(stderr_is_terminal(), watch.progress_delay()),
      estimate_pending_(exhaustive),
      sample_seconds_(seconds_of(watch.census_sample())),
      worth_saying_seconds_(seconds_of(watch.census_estimate_over())) {
    if (!line_.on_terminal() && !estimate_pending_) return;
    // Started in the constructor's body, when every member the thread uses has been initialized.
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        // One look is taken even if the stop comes at once. The wait gives up the mutex, and
        // returns true only when stopping_ is set; a timeout returns false and leads to the next
        // look.
        do
            look();
        while (!stop_.wait_for(lock, look_interval, [this] { return stopping_; }));
        line_.clear();
    });
}

census_progress::~census_progress() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex so that the change cannot fall between the thread's test of the flag
        // and its going to sleep, which would lose the notification.
        stopping_ = true;
    }
    stop_.notify_all();
    // Not joinable when the constructor had nothing to show and started no thread.
    if (thread_.joinable()) thread_.join();
}

void census_progress::look() {
    const uint32_t phase = load_progress(record_.phase);
    const uint64_t done = load_progress(record_.done), total = load_progress(record_.total);
    rate_.look(phase, done, line_.seconds());
    // The x-moves are the exhaustive census's work: their rate, once timed for the sample,
    // tells the whole census's time.
    if (estimate_pending_ && phase == VELMOR_CENSUS_PHASE_LINKS && total != 0 &&
        rate_.per_second() > 0 && rate_.timed() >= sample_seconds_) {
        // Cleared before the threshold is tested, so a census judged too short to mention is not
        // estimated again.
        estimate_pending_ = false;
        // The min keeps the subtraction at zero or above. With 2000 of 10000 done at 1000 a
        // second, 8 s are left; at 3 s on the clock the total compared and announced is 11 s.
        const double left = static_cast<double>(total - std::min(done, total)) / rate_.per_second();
        if (line_.seconds() + left > worth_saying_seconds_) say_estimate(line_.seconds() + left);
    } else if (estimate_pending_ && phase > VELMOR_CENSUS_PHASE_LINKS) {
        estimate_pending_ = false;  // done with its x-moves before the sample was taken
    }
    line_.draw_timed(describe_progress(record_, rate_));
}

void census_progress::say_estimate(double total_seconds) {
    // The progress line is removed first so that the estimate does not run into it; look() draws
    // it again right after.
    line_.clear();
    std::fprintf(stderr,
                 "velmor census: the exhaustive census will take about %s in all, following "
                 "%llu x-moves at %.2g a second\n",
                 duration_text(total_seconds).c_str(),
                 static_cast<unsigned long long>(load_progress(record_.total)), rate_.per_second());
    std::fflush(stderr);
}

}  // namespace velmor_cli
