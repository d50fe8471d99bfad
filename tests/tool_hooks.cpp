// The velmor tool with the tests' observer: the same commands as the shipping program
// (velmor_cli's run_tool), steered at the moments the tool tests are about. The tests start it
// as they start the tool, with the settings below in its environment:
//
//   VELMOR_TEST_SWEEP_KILL_AT=P         a build process that is to build a surface of p = P
//                                       kills itself, as the kernel kills a process when memory
//                                       runs out
//   VELMOR_TEST_SWEEP_BUILD_DELAY_MS=N  every build takes N ms longer, as on a slower machine
//   VELMOR_TEST_SWEEP_PARENT_DELAY_MS=N a worker waits N ms before it sends a batch to its build
//                                       process, as a sweep slowed by a busy machine does: a
//                                       process that died on the batch before has then sent
//                                       every result it made before the sweep finds it dead
//   VELMOR_TEST_SWEEP_DEADLINE_MS=N     the printer waits N ms at a time, and a worker that has
//                                       finished a build keeps the sweep's lock until just past
//                                       the end of the printer's current wait before it records
//                                       the outcome: every outcome lands between the printer's
//                                       timeout and its next look
//   VELMOR_TEST_PROGRESS_AFTER_MS=N     progress shows after N ms instead of a second
//   VELMOR_TEST_CENSUS_SAMPLE_MS=N      an exhaustive census's x-moves are timed for N ms
//                                       instead of a second before its estimate is made
//   VELMOR_TEST_CENSUS_ESTIMATE_OVER_MS=N
//                                       the estimate is said from N ms on instead of a minute
//   VELMOR_TEST_WRITE_STOP=BYTES:WHAT   the write that would take the output files past BYTES
//                                       bytes (over all of them, in the order they are written)
//                                       fails as on a full disk (enospc), raises a signal there
//                                       (sighup, sigint, sigquit, sigpipe, sigterm, sigusr1,
//                                       sigusr2, sigalrm, or any by number: signal24), or stops
//                                       the process there once (sigstop), the write going ahead
//                                       when it is continued
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "observer.hpp"
#include "tool.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::optional<long long> setting(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::atoll(value);
}

void sleep_ms(std::optional<long long> ms) {
    if (ms && *ms > 0) std::this_thread::sleep_for(milliseconds(*ms));
}

// BYTES:WHAT of VELMOR_TEST_WRITE_STOP.
class write_stop {
  public:
    write_stop() {
        const char *value = std::getenv("VELMOR_TEST_WRITE_STOP");
        if (value == nullptr) return;
        char *end = nullptr;
        limit_ = std::strtoull(value, &end, 10);
        active_ = *end == ':';
        if (!active_) return;
        constexpr std::pair<const char *, int> names[] = {
            {"sighup", SIGHUP},   {"sigint", SIGINT},   {"sigquit", SIGQUIT},
            {"sigpipe", SIGPIPE}, {"sigterm", SIGTERM}, {"sigusr1", SIGUSR1},
            {"sigusr2", SIGUSR2}, {"sigalrm", SIGALRM}, {"sigstop", SIGSTOP}};
        for (const auto &[name, number] : names)
            if (std::strcmp(end + 1, name) == 0) signal_ = number;
        if (std::strncmp(end + 1, "signal", 6) == 0) signal_ = std::atoi(end + 7);
    }

    int before_writing(std::size_t bytes) {
        if (!active_ || written_ + bytes <= limit_) {
            written_ += bytes;
            return 0;
        }
        if (signal_ != 0) std::raise(signal_);
        // A signal the process ignores lets the write go ahead, as it would without the hook.
        if (signal_ != SIGSTOP && !ignored(signal_)) return ENOSPC;
        active_ = false;
        written_ += bytes;
        return 0;
    }

  private:
    static bool ignored(int sig) {
        struct sigaction current {};
        return sig != 0 && sigaction(sig, nullptr, &current) == 0 &&
               (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    }

    bool active_ = false;
    int signal_ = 0;
    uint64_t limit_ = 0, written_ = 0;
};

class test_observer : public velmor_cli::observer {
  public:
    milliseconds progress_delay() override {
        const std::optional<long long> after = setting("VELMOR_TEST_PROGRESS_AFTER_MS");
        return after ? milliseconds(*after) : observer::progress_delay();
    }

    milliseconds census_sample() override {
        const std::optional<long long> sample = setting("VELMOR_TEST_CENSUS_SAMPLE_MS");
        return sample ? milliseconds(*sample) : observer::census_sample();
    }

    milliseconds census_estimate_over() override {
        const std::optional<long long> over = setting("VELMOR_TEST_CENSUS_ESTIMATE_OVER_MS");
        return over ? milliseconds(*over) : observer::census_estimate_over();
    }

    int before_writing(std::size_t bytes) override { return stop_.before_writing(bytes); }

    void before_building(const velmor_cli::surface_args &) override { sleep_ms(build_delay_); }

    void build_process_builds(const velmor_cli::surface_args &s) override {
        if (kill_at_ && *kill_at_ == s.p) std::raise(SIGKILL);
    }

    void before_sending_batch() override { sleep_ms(parent_delay_); }

    milliseconds printer_patience() override {
        return deadline_ms_ ? milliseconds(std::max(1LL, *deadline_ms_))
                            : observer::printer_patience();
    }

    void printer_waits_until(steady_clock::time_point deadline) override {
        if (deadline_ms_) printer_deadline_.store(deadline.time_since_epoch().count());
    }

    void before_recording() override {
        if (!deadline_ms_) return;
        const steady_clock::time_point deadline{steady_clock::duration(printer_deadline_.load())};
        if (deadline > steady_clock::now())
            std::this_thread::sleep_until(deadline + milliseconds(1));
    }

  private:
    const std::optional<long long> kill_at_ = setting("VELMOR_TEST_SWEEP_KILL_AT");
    const std::optional<long long> build_delay_ = setting("VELMOR_TEST_SWEEP_BUILD_DELAY_MS");
    const std::optional<long long> parent_delay_ = setting("VELMOR_TEST_SWEEP_PARENT_DELAY_MS");
    const std::optional<long long> deadline_ms_ = setting("VELMOR_TEST_SWEEP_DEADLINE_MS");
    std::atomic<steady_clock::rep> printer_deadline_{0};
    write_stop stop_;
};

}  // namespace

int main(int argc, char **argv) {
    test_observer watch;
    return velmor_cli::run_tool(argc, argv, watch);
}
