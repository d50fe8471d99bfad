// velmor sweep: one build per surface of a list, several at a time, with the lines printed in
// the list's order as soon as a surface and every one before it are done. Today the list is one
// surface's coefficients at every prime of a range.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_process.hpp"
#include "cli.hpp"
#include "messages.hpp"
#include "system.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr option_def options[] = {{"primes", 0, true}, {"jobs", 'j', true}, {"memory", 0, true}};
constexpr int32_t max_jobs = 1024;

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

struct prime_range {
    int32_t lo, hi;
};

std::string range_text(prime_range range) {
    return std::to_string(range.lo) + ".." + std::to_string(range.hi);
}

prime_range parse_range(const std::string &text) {
    const std::size_t dots = text.find("..");
    const std::string lo = dots == std::string::npos ? text : text.substr(0, dots);
    const std::string hi = dots == std::string::npos ? text : text.substr(dots + 2);
    const int32_t from = parse_int32(lo, "--primes LO"), to = parse_int32(hi, "--primes HI");
    if (from < 2 || to > velmor::max_modulus || from > to)
        throw usage_error("--primes must be LO..HI with 2 <= LO <= HI <= " +
                          std::to_string(velmor::max_modulus) + ", not '" + text + "'");
    return {from, to};
}

std::vector<int32_t> primes_in(prime_range range) {
    std::vector<bool> composite(static_cast<std::size_t>(range.hi) + 1, false);
    std::vector<int32_t> primes;
    for (int64_t n = 2; n <= range.hi; ++n) {
        if (composite[static_cast<std::size_t>(n)]) continue;
        if (n >= range.lo) primes.push_back(static_cast<int32_t>(n));
        for (int64_t m = n * n; m <= range.hi; m += n)
            composite[static_cast<std::size_t>(m)] = true;
    }
    return primes;
}

// The surfaces of a sweep, in the order their lines are printed.
std::vector<surface_args> surfaces_at(const surface_args &coefficients,
                                      const std::vector<int32_t> &primes) {
    std::vector<surface_args> surfaces;
    surfaces.reserve(primes.size());
    for (int32_t p : primes)
        surfaces.push_back({coefficients.a, coefficients.b, coefficients.c, coefficients.d, p});
    return surfaces;
}

// How the sweep's messages name one of its surfaces.
std::string label(const surface_args &s) {
    return "p = " + std::to_string(s.p);
}

constexpr std::string_view header = "p\tnodes\tcomponents\tlargest\tseconds\n";

std::string line_for(const surface_args &s, const velmor::graph &g, double seconds) {
    uint32_t largest = 0;
    for (const velmor_component &c : g.components())
        largest = std::max(largest, c.size);
    char line[128];
    std::snprintf(line, sizeof line, "%d\t%u\t%u\t%u\t%.3f\n", s.p, g.node_count(),
                  g.component_count(), largest, seconds);
    return line;
}

// What became of one surface: its stdout line, or the stderr message saying why there is none.
struct outcome {
    enum class kind { built, skipped, failed };
    kind what;
    std::string text;
};

outcome build_one(const surface_args &s) noexcept {
    try {
        const double start = now_seconds();
        const velmor::graph g = velmor::graph::build(s.a, s.b, s.c, s.d, s.p);
        return {outcome::kind::built, line_for(s, g, now_seconds() - start)};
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
std::string build_and_encode(const surface_args &s) {
    if (const char *kill_at = std::getenv("VELMOR_TEST_SWEEP_KILL_AT");
        kill_at != nullptr && std::atoi(kill_at) == s.p)
        std::raise(SIGKILL);
    const outcome result = build_one(s);
    return static_cast<char>('0' + static_cast<int>(result.what)) + result.text;
}

outcome build_in(build_process &process, const surface_args &s) noexcept {
    try {
        const build_ending ending = process.run(s);
        const int kind = ending.output.empty() ? -1 : ending.output[0] - '0';
        if (ending.delivered && kind >= 0 && kind <= static_cast<int>(outcome::kind::failed))
            return {static_cast<outcome::kind>(kind), ending.output.substr(1)};
        if (ending.signal != 0)
            return {
                outcome::kind::failed,
                label(s) + ": the build process was killed by signal " +
                    std::to_string(ending.signal) + " (" + strsignal(ending.signal) + ")" +
                    (ending.signal == SIGKILL ? ", as the kernel does when memory runs out" : "")};
        return {outcome::kind::failed, label(s) + ": the build process ended with exit status " +
                                           std::to_string(ending.exit_status) + " and no result"};
    } catch (const std::exception &e) {
        return {outcome::kind::failed, label(s) + ": " + e.what()};
    }
}

outcome skipped_for_memory(const surface_args &s, uint64_t need, uint64_t budget) {
    return {outcome::kind::skipped, label(s) + " skipped: the build needs about " +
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

// Builds run on worker threads; each claims the next surface in order and waits until its
// estimated peak fits beside the builds already running. The printer takes the outcomes one by
// one in the same order.
class sweep {
  public:
    sweep(std::vector<surface_args> surfaces, uint64_t memory_budget, deadline_hook &hook)
        : surfaces_(std::move(surfaces)),
          outcomes_(surfaces_.size()),
          budget_(memory_budget),
          hook_(hook) {}

    // A worker thread: its builds run in `process`, or on the thread itself when it is null.
    void work(build_process *process) {
        std::unique_lock lock(mutex_);
        while (!stopping_ && next_ < surfaces_.size()) {
            const std::size_t index = next_++;
            const surface_args &s = surfaces_[index];
            const uint64_t need = velmor::build_peak_bytes(s.p);
            if (need > budget_) {
                record(index, skipped_for_memory(s, need, budget_));
                continue;
            }
            changed_.wait(lock, [&] { return stopping_ || reserved_ + need <= budget_; });
            if (stopping_) return;
            reserved_ += need;
            lock.unlock();
            outcome result = process != nullptr ? build_in(*process, s) : build_one(s);
            lock.lock();
            hook_.hold_until_printer_deadline();
            reserved_ -= need;
            record(index, std::move(result));
        }
    }

    // The outcome of surfaces_[index] once it is recorded, waiting at most `patience`; nothing
    // when it is not ready by then or the sweep was interrupted. An outcome is handed out once.
    std::optional<outcome> take(std::size_t index, milliseconds patience) {
        std::unique_lock lock(mutex_);
        const steady_clock::time_point deadline = steady_clock::now() + patience;
        hook_.printer_waits_until(deadline);
        while (!outcomes_[index] && !interrupted.load() && steady_clock::now() < deadline)
            changed_.wait_until(lock, std::min(deadline, steady_clock::now() + interrupt_poll));
        std::optional<outcome> result = std::exchange(outcomes_[index], std::nullopt);
        return result;
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

    // How many surfaces are done so far in any order, and the sum of their p², for progress.
    std::pair<std::size_t, double> finished() {
        std::lock_guard lock(mutex_);
        return {finished_, finished_weight_};
    }

  private:
    void record(std::size_t index, outcome result) {
        outcomes_[index] = std::move(result);
        ++finished_;
        finished_weight_ += double(surfaces_[index].p) * surfaces_[index].p;
        changed_.notify_all();
    }

    const std::vector<surface_args> surfaces_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<outcome>> outcomes_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    double finished_weight_ = 0;
    uint64_t reserved_ = 0;
    const uint64_t budget_;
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

// "[#########...............] 120/1000 primes  35.2 primes/s  ETA 1:05", drawn over itself on
// a terminal. A build costs about p², so the ETA weighs each surface by p².
class progress_bar {
  public:
    progress_bar(const std::vector<surface_args> &surfaces, bool enabled)
        : enabled_(enabled), total_(surfaces.size()), start_(now_seconds()) {
        for (const surface_args &s : surfaces)
            total_weight_ += double(s.p) * s.p;
    }

    void draw(std::pair<std::size_t, double> finished) {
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
        std::fprintf(stderr, "\r\033[K[%s%s] %zu/%zu primes  %.1f primes/s  ETA %s",
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(), count,
                     total_, elapsed > 0 ? static_cast<double>(count) / elapsed : 0.0, eta.c_str());
        std::fflush(stderr);
    }

    void clear() {
        if (!enabled_) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

  private:
    bool enabled_;
    std::size_t total_;
    double start_;
    double total_weight_ = 0;
};

// One write per line, flushed, so that whatever stops the sweep leaves only whole lines. Returns
// the errno of a failed write, 0 when the line reached standard output.
int write_line(std::string_view line) {
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

// Ends the process at once: builds still running belong to surfaces that will never be
// printed, so there is nothing to wait for.
[[noreturn]] void stop_now(int exit_code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
}

struct tally {
    std::size_t built = 0, skipped = 0, failed = 0;
    [[nodiscard]] std::size_t taken() const { return built + skipped + failed; }
};

uint32_t parse_jobs(const arguments &args) {
    if (!args.has("jobs")) return std::max(1u, std::thread::hardware_concurrency());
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

void print_memory_note(const std::vector<surface_args> &surfaces, uint64_t budget,
                       std::size_t threads) {
    if (surfaces.empty()) return;
    const surface_args &widest = surfaces.back();
    const uint64_t need = velmor::build_peak_bytes(widest.p);
    const uint64_t fit = need == 0 ? threads : budget / need;
    // No room for one build is reported line by line as skips; this note is for fewer than
    // --jobs at a time.
    if (fit == 0 || fit >= threads) return;
    std::fprintf(stderr,
                 "memory: a build of %s needs about %s at its peak, so the %s allowed ran at most "
                 "%s at once (--memory sets the limit)\n",
                 label(widest).c_str(), format_bytes(need).c_str(), format_bytes(budget).c_str(),
                 count_of(fit, "build", "builds").c_str());
}

int run(const arguments &args) {
    const std::vector<std::string> &words = args.positional();
    if (words.size() != 4)
        throw usage_error("expected the four numbers A B C D, got " + std::to_string(words.size()) +
                          " arguments");
    const surface_args coefficients{parse_int32(words[0], "A"), parse_int32(words[1], "B"),
                                    parse_int32(words[2], "C"), parse_int32(words[3], "D"), 0};
    if (!args.has("primes")) throw usage_error("missing --primes LO..HI");
    const prime_range range = parse_range(*args.value("primes"));
    const uint32_t jobs = parse_jobs(args);
    const uint64_t budget = args.has("memory") ? parse_bytes(*args.value("memory"), "--memory")
                                               : available_memory_bytes();
    const std::vector<int32_t> primes = primes_in(range);
    if (primes.empty()) throw usage_error("--primes " + range_text(range) + " holds no prime");

    const std::vector<surface_args> surfaces = surfaces_at(coefficients, primes);
    const std::size_t threads = std::min<std::size_t>(jobs, surfaces.size());
    deadline_hook hook;
    sweep work(surfaces, budget, hook);
    progress_bar progress(surfaces, stderr_is_terminal());
    // Forked while this process has one thread: see build_process.hpp. With one job there is
    // nothing to contend with.
    std::vector<std::unique_ptr<build_process>> processes;
    if (threads > 1)
        for (std::size_t k = 0; k < threads; ++k)
            processes.push_back(std::make_unique<build_process>(build_and_encode));

    interrupted.store(false);
    std::signal(SIGINT, on_interrupt);
    const double start = now_seconds();
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < threads; ++k)
        workers.emplace_back([&work, process = processes.empty() ? nullptr : processes[k].get()] {
            work.work(process);
        });

    tally count;
    int write_error = write_line(header);
    while (write_error == 0 && count.taken() < surfaces.size()) {
        std::optional<outcome> result;
        while (!(result = work.take(count.taken(), hook.patience())) && !interrupted.load())
            progress.draw(work.finished());
        if (!result) break;
        progress.clear();
        switch (result->what) {
            case outcome::kind::built:
                write_error = write_line(result->text);
                if (write_error == 0) ++count.built;
                break;
            case outcome::kind::skipped:
                ++count.skipped;
                std::fprintf(stderr, "velmor sweep: %s\n", result->text.c_str());
                break;
            case outcome::kind::failed:
                ++count.failed;
                std::fprintf(stderr, "velmor sweep: %s\n", result->text.c_str());
                break;
        }
        progress.draw(work.finished());
    }
    const double seconds = now_seconds() - start;
    progress.clear();

    if (write_error != 0) {
        std::fprintf(stderr,
                     "velmor sweep: cannot write to standard output: %s; stopped after %zu of %s "
                     "(%zu written)\n",
                     std::strerror(write_error), count.taken(),
                     count_of(surfaces.size(), "prime", "primes").c_str(), count.built);
        stop_now(exit_failure);
    }
    if (count.taken() < surfaces.size()) {
        std::fprintf(stderr, "velmor sweep: interrupted after %zu of %s (%.2f s)\n", count.taken(),
                     count_of(surfaces.size(), "prime", "primes").c_str(), seconds);
        stop_now(exit_interrupted);
    }
    std::signal(SIGINT, SIG_DFL);
    work.stop();
    for (std::thread &t : workers)
        t.join();

    std::fprintf(
        stderr, "swept %s from %d to %d in %.2f s on %s: %zu built, %zu skipped, %zu failed\n",
        count_of(surfaces.size(), "prime", "primes").c_str(), range.lo, range.hi, seconds,
        count_of(threads, "thread", "threads").c_str(), count.built, count.skipped, count.failed);
    print_memory_note(surfaces, budget, threads);
    return count.failed == 0 && count.skipped == 0 ? exit_ok : exit_failure;
}

}  // namespace

const command &sweep_command() {
    static const command cmd{
        "sweep",
        "sweep A B C D --primes LO..HI [--jobs N] [--memory BYTES]",
        "build the surface for every prime in a range, several builds at a time",
        "Builds x^2 + y^2 + z^2 = xyz + Ax + By + Cz + D (mod p) for every prime p from LO to HI\n"
        "and prints one tab-separated line per prime, in increasing p order, as soon as it and\n"
        "every smaller prime are done: p, nodes, components, largest component size, seconds.\n"
        "A header line comes first; a summary goes to stderr at the end, and a progress bar with\n"
        "rate and ETA while running when stderr is a terminal.\n"
        "\n"
        "  --primes LO..HI   the range, 2 <= LO <= HI <= 46337 (a single P means P..P); a range\n"
        "                    without a prime is invalid\n"
        "  --jobs N          builds at a time, 1 to 1024 (default: the number of cores); with\n"
        "                    more than one, each runs in a process of its own\n"
        "  --memory BYTES    memory the builds may use together, e.g. 8G (default: MemAvailable\n"
        "                    from /proc/meminfo). A build of p needs about 32 p^2 bytes; builds\n"
        "                    wait until theirs fits, and a prime whose build alone does not fit\n"
        "                    is skipped and reported\n"
        "\n"
        "Ctrl-C stops the sweep: the lines printed so far are complete, and the exit status is\n"
        "130. The exit status is 1 when any prime failed or was skipped, or when standard output\n"
        "cannot be written (the sweep stops there), and 2 for invalid arguments.\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
