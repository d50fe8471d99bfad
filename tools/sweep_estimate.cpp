#include "sweep_estimate.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "messages.hpp"
#include "sweep_outcome.hpp"
#include "sweep_progress.hpp"
#include "system.hpp"

namespace velmor_cli {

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

namespace {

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
                           double budget, observer &watch) {
    family::cursor next(surfaces);
    const double start = now_seconds();
    uint64_t built = 0;
    double elapsed = 0;
    for (std::optional<surface_args> s; built < most && elapsed < budget && (s = next.next());) {
        (void)build_one(*s, settings, watch);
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
    // The same kind of sweep as the one measured for.
    if (settings.spectrum) args.push_back("--spectrum");
    if (settings.spectrum && !settings.symmetry) args.push_back("--no-symmetry");
    if (settings.census) args.push_back("--census");
    if (settings.build) args.push_back("--build");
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
double measured_estimate(const family &surfaces, const line_settings &settings, uint32_t jobs,
                         observer &watch) {
    const uint64_t memory = available_memory_bytes() / 4;
    const auto fits = [&](int32_t p) { return sweep_peak_bytes(p, settings) <= memory; };
    const int32_t most = settings.spectrum ? 101 : 1009;
    int32_t smallest = surfaces.primes().front();
    if (!fits(smallest)) smallest = std::min(smallest, 101);
    int32_t reference = std::min(most, std::max(smallest, surfaces.primes().back()));
    for (const int32_t p : surfaces.primes())
        if (p <= most && fits(p)) reference = std::max(smallest, p);
    if (!fits(reference)) reference = smallest;
    const double small =
        seconds_per_surface(surfaces.at_prime(smallest), settings, 20000, 0.1, watch);
    const double large = reference > smallest ? seconds_per_surface(surfaces.at_prime(reference),
                                                                    settings, 3, 0.3, watch)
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

}  // namespace

void confirm_size(const family &surfaces, const line_settings &settings, uint32_t jobs,
                  bool confirmed, observer &watch) {
    if (confirmed || surfaces.size() <= confirm_above) return;
    throw usage_error("the family " + surfaces.coefficients_text() + " holds " +
                      family_text(surfaces) + ", more than " + std::to_string(confirm_above) +
                      ": about " +
                      estimate_text(measured_estimate(surfaces, settings, jobs, watch)) + " on " +
                      count_of(jobs, "job", "jobs") +
                      " (measured on its first surfaces); add --yes to sweep them all");
}

}  // namespace velmor_cli
