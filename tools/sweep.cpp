// velmor sweep: one build per prime of a range, on several threads, with the lines printed in
// increasing p order as soon as every smaller prime is done.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "system.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {
namespace {

constexpr option_def options[] = {{"primes", 0, true}, {"jobs", 'j', true}, {"memory", 0, true}};

std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) {
    interrupted.store(true);
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the process at once
}

struct prime_range {
    int32_t lo, hi;
};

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

struct outcome {
    bool done = false;
    bool skipped = false;  // did not fit in memory, so it was not attempted
    std::string line;      // the stdout line, when the build succeeded
    std::string failure;   // the stderr message, when it did not
};

// Builds run on worker threads; each claims the next prime in increasing order and waits until
// its estimated peak fits beside the builds already running.
class sweep {
  public:
    sweep(const surface &s, std::vector<int32_t> primes, uint64_t memory_budget)
        : surface_(s),
          primes_(std::move(primes)),
          outcomes_(primes_.size()),
          budget_(memory_budget) {}

    void work() {
        std::unique_lock lock(mutex_);
        while (!stopping_ && next_ < primes_.size()) {
            const std::size_t index = next_++;
            const int32_t p = primes_[index];
            const uint64_t need = velmor::build_peak_bytes(p);
            if (need > budget_) {
                finish(index, {true, true, "",
                               "p = " + std::to_string(p) + " skipped: the build needs about " +
                                   velmor::detail::format_bytes(need) + " at its peak, more than the " +
                                   velmor::detail::format_bytes(budget_) +
                                   " of memory available (--memory sets the limit)"});
                continue;
            }
            changed_.wait(lock, [&] { return stopping_ || reserved_ + need <= budget_; });
            if (stopping_) return;
            reserved_ += need;
            lock.unlock();
            outcome result = build(p);
            lock.lock();
            reserved_ -= need;
            finish(index, std::move(result));
        }
    }

    enum class waited { ready, pending, interrupted };

    // Waits up to `patience` for the outcome of primes_[index].
    waited wait_for(std::size_t index, outcome &result, std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!outcomes_[index].done) {
            if (interrupted.load()) return waited::interrupted;
            // Short waits: a signal handler cannot notify a condition variable.
            if (changed_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline)
                return outcomes_[index].done ? waited::ready : waited::pending;
        }
        result = std::move(outcomes_[index]);
        return waited::ready;
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

    // How many primes are done so far in any order, and the sum of their p², for progress.
    std::pair<std::size_t, double> finished() {
        std::lock_guard lock(mutex_);
        return {finished_, finished_weight_};
    }

  private:
    void finish(std::size_t index, outcome result) {
        result.done = true;
        outcomes_[index] = std::move(result);
        ++finished_;
        finished_weight_ += double(primes_[index]) * primes_[index];
        changed_.notify_all();
    }

    outcome build(int32_t p) const {
        const double start = now_seconds();
        velmor_graph *record = nullptr;
        const velmor_status status =
            velmor_build(surface_.a, surface_.b, surface_.c, surface_.d, p, &record);
        const velmor::graph g(record);
        const double seconds = now_seconds() - start;
        if (status != VELMOR_OK)
            return {true, false, "",
                    velmor::detail::describe_build_failure(status, surface_.a, surface_.b, surface_.c,
                                                   surface_.d, p) +
                        " (" + velmor::status_name(status) + ")"};
        uint32_t largest = 0;
        for (const velmor_component &c : g.components())
            largest = std::max(largest, c.size);
        char line[128];
        std::snprintf(line, sizeof line, "%d\t%u\t%u\t%u\t%.3f\n", p, g.node_count(),
                      g.component_count(), largest, seconds);
        return {true, false, line, ""};
    }

    surface surface_;
    std::vector<int32_t> primes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<outcome> outcomes_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    double finished_weight_ = 0;
    uint64_t reserved_ = 0;
    const uint64_t budget_;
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
// a terminal. A build costs about p², so the ETA weighs each prime by p².
class progress_bar {
  public:
    progress_bar(const std::vector<int32_t> &primes, bool enabled)
        : enabled_(enabled), total_(primes.size()), start_(now_seconds()) {
        for (int32_t p : primes)
            total_weight_ += double(p) * p;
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

void write_line(const std::string &line) {
    // One write per line, flushed, so that whatever stops the sweep leaves only whole lines.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int run(const arguments &args) {
    const std::vector<std::string> &words = args.positional();
    if (words.size() != 4)
        throw usage_error("expected the four numbers A B C D, got " + std::to_string(words.size()) +
                          " arguments");
    const surface s{parse_int32(words[0], "A"), parse_int32(words[1], "B"),
                    parse_int32(words[2], "C"), parse_int32(words[3], "D"), 0};
    if (!args.has("primes")) throw usage_error("missing --primes LO..HI");
    const prime_range range = parse_range(*args.value("primes"));
    const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    const uint32_t jobs = args.has("jobs") ? parse_uint32(*args.value("jobs"), "--jobs") : cores;
    if (jobs < 1 || jobs > 1024) throw usage_error("--jobs must be from 1 to 1024");
    const uint64_t budget = args.has("memory") ? parse_bytes(*args.value("memory"), "--memory")
                                               : available_memory_bytes();

    const std::vector<int32_t> primes = primes_in(range);
    const std::size_t threads = std::min<std::size_t>(jobs, primes.size());
    sweep work(s, primes, budget);
    progress_bar progress(primes, stderr_is_terminal());

    interrupted.store(false);
    std::signal(SIGINT, on_interrupt);
    const double start = now_seconds();
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < threads; ++k)
        workers.emplace_back([&work] { work.work(); });

    write_line("p\tnodes\tcomponents\tlargest\tseconds\n");
    std::size_t printed = 0, failed = 0, skipped = 0;
    for (; printed < primes.size(); ++printed) {
        outcome result;
        sweep::waited state;
        while ((state = work.wait_for(printed, result, std::chrono::milliseconds(250))) ==
               sweep::waited::pending)
            progress.draw(work.finished());
        if (state == sweep::waited::interrupted) break;
        progress.clear();
        if (!result.line.empty()) {
            write_line(result.line);
        } else {
            ++(result.skipped ? skipped : failed);
            std::fprintf(stderr, "velmor sweep: %s\n", result.failure.c_str());
        }
        progress.draw(work.finished());
    }
    const double seconds = now_seconds() - start;
    progress.clear();

    const uint64_t widest = primes.empty() ? 0 : velmor::build_peak_bytes(primes.back());
    const uint64_t fit = widest == 0 ? threads : budget / widest;
    if (printed < primes.size()) {
        std::fprintf(stderr, "velmor sweep: interrupted after %zu of %zu primes (%.2f s)\n",
                     printed, primes.size(), seconds);
        // Builds still running belong to primes that will never be printed; do not wait.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exit_interrupted);
    }
    std::signal(SIGINT, SIG_DFL);
    work.stop();
    for (std::thread &t : workers)
        t.join();

    std::fprintf(stderr,
                 "swept %zu primes from %d to %d in %.2f s on %zu threads: %zu built, %zu skipped, "
                 "%zu failed\n",
                 primes.size(), range.lo, range.hi, seconds, threads,
                 primes.size() - failed - skipped, skipped, failed);
    if (fit < threads)
        std::fprintf(
            stderr,
            "memory: a build of p = %d needs about %s at its peak; %s allowed %llu at once\n",
            primes.back(), velmor::detail::format_bytes(widest).c_str(),
            velmor::detail::format_bytes(budget).c_str(), static_cast<unsigned long long>(fit));
    return failed == 0 && skipped == 0 ? exit_ok : exit_failure;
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
        "  --primes LO..HI   the range, 2 <= LO <= HI <= 46337 (a single P means P..P)\n"
        "  --jobs N          builds at a time, each on its own thread (default: the number of\n"
        "                    cores)\n"
        "  --memory BYTES    memory the builds may use together, e.g. 8G (default: MemAvailable\n"
        "                    from /proc/meminfo). A build of p needs about 32.3 p^2 bytes; builds\n"
        "                    wait until theirs fits, and a prime whose build alone does not fit\n"
        "                    is skipped and reported\n"
        "\n"
        "Ctrl-C stops the sweep: the lines printed so far are complete, and the exit status is\n"
        "130. The exit status is 1 when any prime failed or was skipped.\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
