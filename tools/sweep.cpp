// velmor sweep: one build per surface of a family, several at a time, with the lines printed in
// the family's order as soon as a surface and every one before it are done.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_process.hpp"
#include "cli.hpp"
#include "family.hpp"
#include "messages.hpp"
#include "sweep_line.hpp"
#include "system.hpp"
#include "velmor/census.h"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr option_def options[] = {
    {"primes", 0, true}, {"jobs", 'j', true},    {"memory", 0, true},
    {"format", 0, true}, {"spectrum", 0, false}, {"census", 0, false},
    {"build", 0, false}, {"yes", 0, false},      {"no-symmetry", 0, false}};
constexpr int32_t max_jobs = 1024;

// A family larger than this is built only with --yes.
constexpr uint64_t confirm_above = 1000000;

// How far the builds may run ahead of the printer, in surfaces: the lines waiting for an
// earlier one to finish are held in memory.
constexpr std::size_t max_ahead = 16384;

// A worker hands its build process consecutive surfaces of about this many nodes together
// (about 3 ms of building), so that small surfaces do not wait for a round trip each, and
// keeps the next batch waiting there while one is built. The two requests must fit in the
// socket's buffer, or the worker's send could wait on a process that waits to send a result.
constexpr uint64_t batch_nodes = 16384;
constexpr std::size_t batch_surfaces = 1024;
constexpr std::size_t batches_at_a_process = 2;

// How long the printer waits for the next line before it redraws the progress bar, and how
// often it looks at the interrupt flag meanwhile: a signal handler cannot notify a condition
// variable.
constexpr milliseconds redraw_interval{250};
constexpr milliseconds interrupt_poll{50};

std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) {
    interrupted.store(true);
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the process at once
}

// What became of one surface: its stdout line, or the stderr message saying why there is none.
struct outcome {
    enum class kind { built, skipped, failed };
    kind what;
    std::string text;
};

// Test-only: VELMOR_TEST_SWEEP_BUILD_DELAY_MS=N makes every build take N ms longer, as on a
// slower machine; tests use it to see the estimate of a large family follow the cost it
// measures. Users never set it.
void test_build_delay() {
    static const int delay = [] {
        const char *value = std::getenv("VELMOR_TEST_SWEEP_BUILD_DELAY_MS");
        return value != nullptr ? std::atoi(value) : 0;
    }();
    if (delay > 0) std::this_thread::sleep_for(milliseconds(delay));
}

outcome build_one(const surface_args &s, const line_settings &settings) noexcept {
    test_build_delay();
    try {
        return {outcome::kind::built, sweep_line(s, settings)};
    } catch (const velmor::spectral::error &e) {
        return {outcome::kind::failed, label(s) + ": largest component: " + e.description() + " (" +
                                           velmor::spectral::status_name(e.status()) + ")"};
    } catch (const velmor::error &e) {
        return {outcome::kind::failed, label(s) + ": " + library_failure(e)};
    } catch (const std::bad_alloc &) {
        return {outcome::kind::failed, label(s) + ": out of memory"};
    } catch (const std::exception &e) {
        return {outcome::kind::failed, label(s) + ": " + e.what()};
    }
}

// What a build process sends back: the outcome's kind as one digit, then its text.
// Test-only: VELMOR_TEST_SWEEP_KILL_AT=P makes the build process of p = P kill itself, as the
// kernel kills a process when memory runs out; users never set it.
std::string build_and_encode(const surface_args &s, const line_settings &settings) {
    if (const char *kill_at = std::getenv("VELMOR_TEST_SWEEP_KILL_AT");
        kill_at != nullptr && std::atoi(kill_at) == s.p)
        std::raise(SIGKILL);
    const outcome result = build_one(s, settings);
    return static_cast<char>('0' + static_cast<int>(result.what)) + result.text;
}

// The outcome of s from how its build process ended.
outcome outcome_of(const surface_args &s, const build_ending &ending) {
    const int kind = ending.output.empty() ? -1 : ending.output[0] - '0';
    if (ending.delivered && kind >= 0 && kind <= static_cast<int>(outcome::kind::failed))
        return {static_cast<outcome::kind>(kind), ending.output.substr(1)};
    if (ending.signal != 0)
        return {outcome::kind::failed,
                label(s) + ": the build process was killed by signal " +
                    std::to_string(ending.signal) + " (" + strsignal(ending.signal) + ")" +
                    (ending.signal == SIGKILL ? ", as the kernel does when memory runs out" : "")};
    return {outcome::kind::failed, label(s) + ": the build process ended with exit status " +
                                       std::to_string(ending.exit_status) + " and no result"};
}

outcome skipped_for_memory(const surface_args &s, const line_settings &settings, uint64_t need,
                           uint64_t budget) {
    const char *what = uses_census(s.p, settings) ? "census" : "build";
    return {outcome::kind::skipped, label(s) + " skipped: the " + what + " needs about " +
                                        format_bytes(need) + " at its peak, more than the " +
                                        format_bytes(budget) +
                                        " of memory available (--memory sets the limit)"};
}

// Test-only: with VELMOR_TEST_SWEEP_DEADLINE_MS=N in the environment the printer waits N ms at a
// time, and a worker that has finished a build keeps the sweep's lock until just past the end
// of the printer's current wait before it records the outcome. Every outcome then lands between
// the printer's timeout and its next look, the moment a timed wait must not lose it at. Tests
// use it to make that race happen on every line; users never set it.
class deadline_hook {
  public:
    deadline_hook() {
        if (const char *value = std::getenv("VELMOR_TEST_SWEEP_DEADLINE_MS"))
            patience_ = milliseconds(std::max(1, std::atoi(value)));
    }

    [[nodiscard]] milliseconds patience() const { return patience_.value_or(redraw_interval); }

    void printer_waits_until(steady_clock::time_point deadline) {
        if (patience_) printer_deadline_.store(deadline.time_since_epoch().count());
    }

    // Called with the sweep's lock held.
    void hold_until_printer_deadline() const {
        if (!patience_) return;
        const steady_clock::time_point deadline{steady_clock::duration(printer_deadline_.load())};
        if (deadline > steady_clock::now())
            std::this_thread::sleep_until(deadline + milliseconds(1));
    }

  private:
    std::optional<milliseconds> patience_;
    std::atomic<steady_clock::rep> printer_deadline_{0};
};

// Test-only: VELMOR_TEST_SWEEP_PARENT_DELAY_MS=N makes a worker wait N ms before it sends a
// batch to its build process, as a sweep slowed by a busy machine does. A build process that
// dies on the batch before has then sent every result it made before the sweep finds it dead,
// the moment at which those results must not be lost. Tests use it to make that race likely;
// users never set it.
void test_parent_delay() {
    static const int delay = [] {
        const char *value = std::getenv("VELMOR_TEST_SWEEP_PARENT_DELAY_MS");
        return value != nullptr ? std::atoi(value) : 0;
    }();
    if (delay > 0) std::this_thread::sleep_for(milliseconds(delay));
}

// What the printer gets when it asks for the next outcome.
enum class next_state { ready, waiting, finished };

// Builds run on worker threads; each claims the next surfaces of the family in order, a batch
// of about batch_nodes nodes (a surface of more is a batch of its own), and waits until the
// largest estimated peak among them fits beside the builds already running. The printer takes
// the outcomes in the same order. Only the outcomes between the printer and the newest claim
// are held, at most max_ahead of them.
class sweep {
  public:
    sweep(const family &surfaces, uint64_t memory_budget, const line_settings &settings,
          deadline_hook &hook)
        : cursor_(surfaces), budget_(memory_budget), settings_(settings), hook_(hook) {}

    // Right after `process` is forked, before any worker thread starts: hands it the first
    // batches of worker `worker`, so that it builds while the next processes are forked.
    void start(build_process &process, std::size_t worker) {
        std::unique_lock lock(mutex_);
        if (started_.size() <= worker) started_.resize(worker + 1);
        (void)top_up(lock, &process, started_[worker], false);
    }

    // A worker thread: its builds run in `process`, or on the thread itself when it is null.
    void work(build_process *process, std::size_t worker) {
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
            hook_.hold_until_printer_deadline();
            for (std::size_t k = 0; k < outcomes.size(); ++k)
                record(oldest.first + k, oldest.batch[k], std::move(outcomes[k]));
            reserved_ -= oldest.need;
            changed_.notify_all();
            mine.pop_front();
        }
    }

    // The outcomes next in order once the first of them is recorded, waiting at most
    // `patience`: `ready` with every consecutive one recorded, `waiting` when the first is not
    // ready by then or the sweep was interrupted, `finished` after the last one.
    next_state take(milliseconds patience, std::vector<outcome> &taken) {
        std::unique_lock lock(mutex_);
        const steady_clock::time_point deadline = steady_clock::now() + patience;
        hook_.printer_waits_until(deadline);
        const auto ready = [&] { return !outcomes_.empty() && outcomes_.front().has_value(); };
        while (!ready() && !(exhausted_ && outcomes_.empty()) && !interrupted.load() &&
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

    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

    // How many surfaces are done so far in any order, and the sum of their p², for progress.
    std::pair<uint64_t, double> finished() {
        std::lock_guard lock(mutex_);
        return {finished_, finished_weight_};
    }

  private:
    // A batch of consecutive surfaces, from index `first` on, claimed by one worker.
    struct claimed {
        std::vector<surface_args> batch;
        uint64_t first = 0;
        uint64_t need = 0;  // the largest peak among them
        bool reserved = false;
    };

    // With the lock held: claims batches until the worker holds as many as its process keeps
    // (one when it builds on its own thread), and reserves memory for them in order, sending
    // each to the process. The oldest waits until its peak fits when `wait` is set; the others
    // go along only if they fit now, so that no worker waits for memory while it holds some.
    // False when the sweep stops.
    bool top_up(std::unique_lock<std::mutex> &lock, build_process *process,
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
                test_parent_delay();
                const bool sent = send(*process, c);
                lock.lock();
                if (!sent) return false;
            }
        }
        return !stopping_;
    }

    std::vector<outcome> build_here(const claimed &c) const {
        std::vector<outcome> outcomes;
        for (const surface_args &s : c.batch)
            outcomes.push_back(build_one(s, settings_));
        return outcomes;
    }

    // Without the lock. False when no build process could be started: the batch and every
    // surface claimed after it are then recorded as failed and the sweep stops.
    bool send(build_process &process, const claimed &c) {
        try {
            process.send(c.batch);
            return true;
        } catch (const std::exception &e) {
            fail_and_stop(e.what());
            return false;
        }
    }

    // The outcomes of the batch sent first, each recorded as soon as it is back. Without the
    // lock; returns the ones left to record (none).
    std::vector<outcome> collect(build_process &process, const claimed &c) {
        try {
            process.collect([&](std::size_t k, build_ending ending) {
                const std::lock_guard lock(mutex_);
                hook_.hold_until_printer_deadline();
                record(c.first + k, c.batch[k], outcome_of(c.batch[k], ending));
            });
        } catch (const std::exception &e) {
            fail_and_stop(e.what());
        }
        return {};
    }

    // Every surface claimed and not yet recorded fails with the reason, and no more is claimed.
    void fail_and_stop(const std::string &reason) {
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
    // surface. Surfaces that cannot fit in the budget on their own are recorded as skipped on
    // the way. An empty batch when the family is exhausted or no room is left ahead.
    uint64_t claim(std::vector<surface_args> &batch, uint64_t &need) {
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
    void record(uint64_t index, const surface_args &s, outcome result) {
        outcomes_[index - first_] = std::move(result);
        ++finished_;
        finished_weight_ += double(s.p) * s.p;
        if (index == first_) changed_.notify_all();
    }

    family::cursor cursor_;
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
    deadline_hook &hook_;
    bool stopping_ = false;
};

std::string clock_text(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// "[#########...............] 120/1000 surfaces  35.2 surfaces/s  ETA 1:05", drawn over itself
// on a terminal. A build costs about p², so the ETA weighs each surface by p².
class progress_bar {
  public:
    progress_bar(const family &surfaces, bool enabled)
        : enabled_(enabled),
          total_(surfaces.size()),
          total_weight_(surfaces.weight()),
          start_(now_seconds()) {}

    void draw(std::pair<uint64_t, double> finished) {
        if (!enabled_) return;
        const auto [count, weight] = finished;
        const double elapsed = now_seconds() - start_;
        constexpr int width = 24;
        const int filled =
            total_weight_ > 0 ? static_cast<int>(width * weight / total_weight_) : width;
        // The first builds are too small to predict the large ones from.
        std::string eta = "--:--";
        if (weight > 0 && elapsed >= 1.0)
            eta = clock_text(elapsed * (total_weight_ - weight) / weight);
        std::fprintf(stderr, "\r\033[K[%s%s] %llu/%llu surfaces  %.1f surfaces/s  ETA %s",
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(),
                     static_cast<unsigned long long>(count),
                     static_cast<unsigned long long>(total_),
                     elapsed > 0 ? static_cast<double>(count) / elapsed : 0.0, eta.c_str());
        std::fflush(stderr);
    }

    void clear() {
        if (!enabled_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

  private:
    bool enabled_;
    uint64_t total_;
    double total_weight_;
    double start_;
};

// Standard output takes whole lines, written straight to the descriptor: Ctrl-C interrupts no
// write (the handler restarts it), so whatever stops the sweep leaves only whole lines, and a
// failed write tells how far it got. Returns the errno of a failed write, 0 on success, and
// sets `written` to the bytes that reached the output.
int write_all(std::string_view text, std::size_t &written) {
    written = 0;
    while (written < text.size()) {
        const ssize_t done = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done < 0 ? errno : EIO;
        written += static_cast<std::size_t>(done);
    }
    return 0;
}

// Ends the process at once: builds still running belong to surfaces that will never be
// printed, so there is nothing to wait for.
[[noreturn]] void stop_now(int exit_code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
}

struct tally {
    uint64_t built = 0, skipped = 0, failed = 0;
    [[nodiscard]] uint64_t taken() const { return built + skipped + failed; }
};

// Prints outcomes in order: the lines of built surfaces together, in one write for each run of
// them, and a message on stderr for each surface skipped or failed. Counts the lines that
// reached standard output. Returns the errno of a failed write, 0 on success.
class printer {
  public:
    int print(std::vector<outcome> &outcomes, tally &count) {
        for (outcome &result : outcomes) {
            if (result.what == outcome::kind::built) {
                lines_ += result.text;
                ++pending_;
                continue;
            }
            if (const int error = flush(count)) return error;
            ++(result.what == outcome::kind::skipped ? count.skipped : count.failed);
            std::fprintf(stderr, "velmor sweep: %s\n", result.text.c_str());
        }
        return flush(count);
    }

  private:
    int flush(tally &count) {
        std::size_t written = 0;
        const int error = write_all(lines_, written);
        count.built +=
            error == 0
                ? pending_
                : static_cast<uint64_t>(std::count(lines_.begin(), lines_.begin() + written, '\n'));
        lines_.clear();
        pending_ = 0;
        return error;
    }

    std::string lines_;
    uint64_t pending_ = 0;
};

uint32_t parse_jobs(const arguments &args) {
    if (!args.has("jobs")) return available_cpus();
    const std::string text = *args.value("jobs");
    const std::string range = "--jobs must be from 1 to " + std::to_string(max_jobs);
    int32_t jobs = 0;
    try {
        jobs = parse_int32(text, "--jobs");
    } catch (const usage_error &) {
        throw usage_error(range + ", not '" + text + "'");
    }
    if (jobs < 1 || jobs > max_jobs) throw usage_error(range + ", not '" + text + "'");
    return static_cast<uint32_t>(jobs);
}

line_settings parse_line_settings(const arguments &args) {
    line_settings settings;
    const std::string format = args.value("format").value_or("tsv");
    if (format == "jsonl")
        settings.format = line_format::jsonl;
    else if (format != "tsv")
        throw usage_error("--format must be tsv or jsonl, not '" + format + "'");
    settings.spectrum = args.has("spectrum");
    settings.census = args.has("census");
    settings.build = args.has("build");
    if (settings.census && settings.spectrum)
        throw usage_error("--census and --spectrum exclude each other: a spectrum needs the graph");
    if (settings.census && settings.build)
        throw usage_error("--census and --build exclude each other");
    settings.symmetry = !args.has("no-symmetry");
    if (args.has("no-symmetry") && !settings.spectrum)
        throw usage_error("--no-symmetry applies to --spectrum, which is not given");
    return settings;
}

family parse_family(const arguments &args, const line_settings &settings) {
    const std::vector<std::string> &words = args.positional();
    if (words.size() != 4)
        throw usage_error("expected the four coefficients A B C D, got " +
                          std::to_string(words.size()) + " arguments");
    const std::array<coefficient_values, 4> coefficients = {
        parse_coefficient(words[0], "A"), parse_coefficient(words[1], "B"),
        parse_coefficient(words[2], "C"), parse_coefficient(words[3], "D")};
    if (!args.has("primes")) throw usage_error("missing --primes LO..HI");
    // Lines that come from censuses reach further than builds.
    const bool graphs = settings.spectrum || settings.build;
    const prime_range range = parse_primes(
        *args.value("primes"), graphs ? velmor::max_modulus : VELMOR_CENSUS_MAX_MODULUS);
    std::vector<int32_t> primes = primes_in(range);
    if (primes.empty())
        throw usage_error("--primes " + std::to_string(range.lo) + ".." + std::to_string(range.hi) +
                          " holds no prime");
    return family(coefficients, std::move(primes));
}

std::string count_text(uint64_t count) {
    return count == UINT64_MAX ? "more than " + std::to_string(count) : std::to_string(count);
}

// "204 surfaces at 2 primes from 101 to 103"
std::string family_text(const family &surfaces) {
    const std::vector<int32_t> &primes = surfaces.primes();
    return count_text(surfaces.size()) + (surfaces.size() == 1 ? " surface" : " surfaces") +
           " at " + count_of(primes.size(), "prime", "primes") + " from " +
           std::to_string(primes.front()) + " to " + std::to_string(primes.back());
}

// "4:55 (min:s)", "2:35:17 (h:min:s)", "3.2e+08 years"
std::string estimate_text(double seconds) {
    constexpr double year = 365.25 * 86400;
    if (seconds >= year) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2g years", seconds / year);
        return text;
    }
    return clock_text(seconds) + (seconds >= 3600 ? " (h:min:s)" : " (min:s)");
}

// The seconds one job takes per surface of `surfaces` (one prime), measured on this thread by
// building its first ones, as many as `most` or as fit in `budget` seconds, through the same
// path as the sweep's own lines.
double seconds_per_surface(const family &surfaces, const line_settings &settings, uint64_t most,
                           double budget) {
    family::cursor next(surfaces);
    const double start = now_seconds();
    uint64_t built = 0;
    double elapsed = 0;
    for (std::optional<surface_args> s; built < most && elapsed < budget && (s = next.next());) {
        (void)build_one(*s, settings);
        ++built;
        elapsed = now_seconds() - start;
    }
    return built > 0 ? elapsed / static_cast<double>(built) : 0.0;
}

// The wall time per surface of a real sweep of about `count` of the family's first surfaces at
// p on `jobs` jobs: this program, run on them with its lines discarded. It measures what one
// build alone does not: the builds side by side and every line passing through one process.
// Nothing when the sweep cannot be run.
std::optional<double> sampled_seconds_per_surface(const family &surfaces, int32_t p,
                                                  const line_settings &settings, uint32_t jobs,
                                                  uint64_t count) {
    const std::array<std::string, 4> words = surfaces.first_words(p, count);
    std::vector<std::string> args = {
        "velmor", "sweep",    words[0],          words[1], words[2],
        words[3], "--primes", std::to_string(p), "--jobs", std::to_string(jobs),
        "--yes"};
    if (settings.spectrum) args.push_back("--spectrum");
    std::vector<char *> argv;
    for (std::string &word : args)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const family sample(std::array<coefficient_values, 4>{parse_coefficient(words[0], "A"),
                                                          parse_coefficient(words[1], "B"),
                                                          parse_coefficient(words[2], "C"),
                                                          parse_coefficient(words[3], "D")},
                        {p});
    const double start = now_seconds();
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127 || sample.size() == 0) return std::nullopt;
    return (now_seconds() - start) / static_cast<double>(sample.size());
}

// What building the whole family takes on `jobs` jobs, from rates measured here: a real sweep
// of its first surfaces at the smallest prime (where a sweep of tiny surfaces spends its time
// on everything but the builds), and the time one build takes there and at a larger prime, the
// difference growing as p² (p³ with the spectrum, whose steps grow with the component) and
// shared by the jobs for the primes in between and beyond. The larger prime is the family's
// largest up to p = 1009 (101 with the spectrum) that fits in a quarter of the memory
// available, else that bound itself with the family's coefficients; where even the smallest
// prime does not fit, p = 101 stands for it.
double measured_estimate(const family &surfaces, const line_settings &settings, uint32_t jobs) {
    const uint64_t memory = available_memory_bytes() / 4;
    const auto fits = [&](int32_t p) { return sweep_peak_bytes(p, settings) <= memory; };
    const int32_t most = settings.spectrum ? 101 : 1009;
    int32_t smallest = surfaces.primes().front();
    if (!fits(smallest)) smallest = std::min(smallest, 101);
    int32_t reference = std::min(most, std::max(smallest, surfaces.primes().back()));
    for (const int32_t p : surfaces.primes())
        if (p <= most && fits(p)) reference = std::max(smallest, p);
    if (!fits(reference)) reference = smallest;
    const double small = seconds_per_surface(surfaces.at_prime(smallest), settings, 20000, 0.1);
    const double large = reference > smallest
                             ? seconds_per_surface(surfaces.at_prime(reference), settings, 3, 0.3)
                             : small;
    const uint32_t sharing = std::max(1u, std::min(jobs, available_cpus()));
    // A sample of about 0.3 s of one job's work, enough to see the sweep's own costs.
    const uint64_t count =
        small > 0 ? static_cast<uint64_t>(std::clamp(0.3 * sharing / small, 16.0, 1e6)) : 16;
    const double wall = sampled_seconds_per_surface(surfaces, smallest, settings, jobs, count)
                            .value_or(small / sharing);
    const double power = settings.spectrum ? 3.0 : 2.0;
    const double base = std::pow(static_cast<double>(smallest), power);
    const double span = std::pow(static_cast<double>(reference), power) - base;
    double seconds = 0;
    for (const int32_t p : surfaces.primes()) {
        const double growth =
            span > 0 ? std::max(0.0, std::pow(static_cast<double>(p), power) - base) / span : 0.0;
        seconds += static_cast<double>(surfaces.surfaces_at(p)) *
                   (wall + std::max(0.0, large - small) * growth / sharing);
    }
    return seconds;
}

void confirm_size(const family &surfaces, const line_settings &settings, uint32_t jobs,
                  bool confirmed) {
    if (confirmed || surfaces.size() <= confirm_above) return;
    throw usage_error("the family " + surfaces.coefficients_text() + " holds " +
                      family_text(surfaces) + ", more than " + std::to_string(confirm_above) +
                      ": about " + estimate_text(measured_estimate(surfaces, settings, jobs)) +
                      " on " + count_of(jobs, "job", "jobs") +
                      " (measured on its first surfaces); add --yes to build them all");
}

void print_memory_note(const family &surfaces, const line_settings &settings, uint64_t budget,
                       std::size_t threads) {
    const int32_t widest = surfaces.primes().back();
    const uint64_t need = sweep_peak_bytes(widest, settings);
    const uint64_t fit = need == 0 ? threads : budget / need;
    // No room for one build is reported line by line as skips; this note is for fewer than
    // --jobs at a time.
    if (fit == 0 || fit >= threads) return;
    std::fprintf(stderr,
                 "memory: a build of p = %d needs about %s at its peak, so the %s allowed ran at "
                 "most %s at once (--memory sets the limit)\n",
                 widest, format_bytes(need).c_str(), format_bytes(budget).c_str(),
                 count_of(fit, "build", "builds").c_str());
}

int run(const arguments &args) {
    const line_settings settings = parse_line_settings(args);
    const family surfaces = parse_family(args, settings);
    const uint32_t jobs = parse_jobs(args);
    if (const uint32_t cpus = available_cpus(); jobs > cpus)
        std::fprintf(stderr,
                     "velmor sweep: --jobs %u is more than the %s this process may run on: the "
                     "builds take turns on them\n",
                     jobs, count_of(cpus, "CPU", "CPUs").c_str());
    const uint64_t budget = args.has("memory")
                                ? parse_bytes(*args.value("memory"), "--memory")
                                : velmor_census_sweep_budget(VELMOR_SWEEP_SHARE_OWN_PROCESSES);
    confirm_size(surfaces, settings, jobs, args.has("yes"));

    const std::size_t threads = static_cast<std::size_t>(std::min<uint64_t>(jobs, surfaces.size()));
    deadline_hook hook;
    sweep work(surfaces, budget, settings, hook);
    progress_bar progress(surfaces, stderr_is_terminal());
    const double start = now_seconds();
    // Forked while this process has one thread: see build_process.hpp. With one job there is
    // nothing to contend with.
    std::vector<std::unique_ptr<build_process>> processes;
    if (threads > 1)
        for (std::size_t k = 0; k < threads; ++k) {
            processes.push_back(std::make_unique<build_process>(
                [&settings](const surface_args &s) { return build_and_encode(s, settings); }));
            work.start(*processes.back(), k);
        }

    interrupted.store(false);
    std::signal(SIGINT, on_interrupt);
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < threads; ++k)
        workers.emplace_back(
            [&work, k, process = processes.empty() ? nullptr : processes[k].get()] {
                work.work(process, k);
            });

    tally count;
    std::size_t header_written = 0;
    int write_error = write_all(sweep_header(settings), header_written);
    printer out;
    std::vector<outcome> taken;
    next_state state = next_state::waiting;
    while (write_error == 0 && state != next_state::finished) {
        taken.clear();
        while ((state = work.take(hook.patience(), taken)) == next_state::waiting &&
               !interrupted.load())
            progress.draw(work.finished());
        if (state != next_state::ready) break;
        progress.clear();
        write_error = out.print(taken, count);
        progress.draw(work.finished());
    }
    const double seconds = now_seconds() - start;
    progress.clear();

    const std::string total =
        count_text(surfaces.size()) + (surfaces.size() == 1 ? " surface" : " surfaces");
    if (write_error != 0) {
        std::fprintf(stderr,
                     "velmor sweep: cannot write to standard output: %s; stopped after %llu of %s "
                     "(%llu written)\n",
                     std::strerror(write_error), static_cast<unsigned long long>(count.taken()),
                     total.c_str(), static_cast<unsigned long long>(count.built));
        stop_now(exit_failure);
    }
    if (state != next_state::finished) {
        std::fprintf(stderr, "velmor sweep: interrupted after %llu of %s (%.2f s)\n",
                     static_cast<unsigned long long>(count.taken()), total.c_str(), seconds);
        stop_now(exit_interrupted);
    }
    std::signal(SIGINT, SIG_DFL);
    work.stop();
    for (std::thread &t : workers)
        t.join();
    for (const std::unique_ptr<build_process> &process : processes)
        process->hang_up();
    processes.clear();

    // One job builds on a thread of this process, more in build processes of their own.
    const std::string builders =
        threads > 1 ? count_of(threads, "build process", "build processes") : "1 thread";
    std::fprintf(stderr, "swept %s in %.2f s on %s: %llu built, %llu skipped, %llu failed\n",
                 family_text(surfaces).c_str(), seconds, builders.c_str(),
                 static_cast<unsigned long long>(count.built),
                 static_cast<unsigned long long>(count.skipped),
                 static_cast<unsigned long long>(count.failed));
    print_memory_note(surfaces, settings, budget, threads);
    return count.failed == 0 && count.skipped == 0 ? exit_ok : exit_failure;
}

}  // namespace

const command &sweep_command() {
    static const command cmd{
        "sweep",
        "sweep A B C D --primes LO..HI [--format tsv|jsonl] [--spectrum [--no-symmetry] | "
        "--census | --build] [--jobs N] "
        "[--memory BYTES] [--yes]",
        "build a family of surfaces over a range of primes, several builds at a time",
        "Builds x^2 + y^2 + z^2 = xyz + Ax + By + Cz + D (mod p) for every prime p from LO to HI\n"
        "and every choice of the coefficients. Each of A, B, C, D is a 32-bit integer, a range\n"
        "LO..HI of them, or all: every residue 0..p-1 at each p. One line per surface, in the\n"
        "order p, then A, B, C, D, each ascending, printed as soon as it and every line before\n"
        "it are done. A tsv line holds, tab-separated:\n"
        "\n"
        "  a b c d p       the surface, the coefficients as given\n"
        "  nodes           solutions (x, y, z)\n"
        "  components      connected components\n"
        "  largest second  the largest and second-largest component sizes (second is 0 when\n"
        "                  there is one component)\n"
        "  large           components with at least 1 % of the nodes\n"
        "  seconds         the wall time of the build, or of the census\n"
        "\n"
        "and with --spectrum, for the largest component (the first in root order among equals):\n"
        "\n"
        "  lambda2 lambda2_bound          its largest eigenvalue below 3, and an error bound\n"
        "  lambda_min lambda_min_bound    its smallest eigenvalue, and an error bound\n"
        "  spectrum_seconds               the wall time of finding both\n"
        "  lambda2_block                  the irreducible representation of the surface's\n"
        "                                 symmetry group whose block holds lambda2 (A1, the\n"
        "                                 trivial one, for a surface without symmetries)\n"
        "  lambda2_multiplicity           its multiplicity\n"
        "\n"
        "A largest component of one node has no lambda2 (its columns hold nan) and lambda_min 3,\n"
        "its only eigenvalue. A tsv header line comes first. With --format jsonl each line is\n"
        "instead one JSON object with these keys (null for nan) and \"size_histogram\": the\n"
        "component sizes by powers of two, as in 'velmor info --json'. A summary goes to stderr\n"
        "at the end, and a progress bar with rate and ETA while running when stderr is a\n"
        "terminal.\n"
        "\n"
        "Without --spectrum the figures of a surface of p >= 7 come from its certified census\n"
        "(libvelmor_census, as 'velmor census' takes it), which is exact, needs no graph and\n"
        "takes less time than the build from there on; they equal the build's.\n"
        "\n"
        "  --primes LO..HI   the range, 2 <= LO <= HI <= 16777213, or 46337 with --spectrum or\n"
        "                    --build (a single P means P..P); a range without a prime is invalid\n"
        "  --format F        tsv (default) or jsonl\n"
        "  --spectrum        add lambda2 and lambda_min of each largest component, to a bound\n"
        "                    of 1e-10, on one thread per build, through the symmetries of\n"
        "                    the surface (as velmor spectrum)\n"
        "  --no-symmetry     with --spectrum: on the whole component, without the two block\n"
        "                    columns, to compare\n"
        "  --census          take the census of every surface, the smallest p too; not with\n"
        "                    --spectrum\n"
        "  --build           build the graph of every surface, even where its census would be\n"
        "                    faster\n"
        "  --jobs N          builds at a time, 1 to 1024 (default: the CPUs this process may\n"
        "                    run on: its affinity mask, within a control group's CPU quota);\n"
        "                    with more than one, each job builds in a process of its own\n"
        "  --memory BYTES    memory the builds may use together, e.g. 8G (default: the memory\n"
        "                    available to the process: MemAvailable, within the room its\n"
        "                    control groups' limits leave). A build of p needs about 32 p^2\n"
        "                    bytes at its peak, with --spectrum about 100 p^2 + 16 MiB;\n"
        "                    builds wait until theirs fits beside the running ones, and a\n"
        "                    surface whose build alone does not fit is skipped and reported\n"
        "  --yes             build a family of more than 1000000 surfaces; without it such a\n"
        "                    family is refused with its size and an estimated time\n"
        "\n"
        "Ctrl-C stops the sweep: the lines printed so far are complete, and the exit status is\n"
        "130. The exit status is 1 when any surface failed or was skipped, or when standard\n"
        "output cannot be written (the sweep stops there), and 2 for invalid arguments.\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
