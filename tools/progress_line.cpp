#include "progress_line.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli.hpp"
#include "system.hpp"

namespace velmor_cli {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds redraw_interval{200};

// How long a call runs before its progress is shown; test runs shorten it with
// VELMOR_TEST_PROGRESS_AFTER_MS.
milliseconds progress_delay() {
    const char *value = std::getenv("VELMOR_TEST_PROGRESS_AFTER_MS");
    return milliseconds(value != nullptr ? std::atoi(value) : 1000);
}

}  // namespace

progress_line::progress_line(bool terminal, std::function<std::string()> describe)
    : describe_(std::move(describe)) {
    if (terminal) thread_ = std::thread([this] { draw_until_stopped(); });
}

progress_line::~progress_line() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

void progress_line::draw_until_stopped() {
    const double start = now_seconds();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_.wait_for(lock, progress_delay(), [this] { return stopping_; })) return;
    bool drawn = false;
    do {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s  ", now_seconds() - start);
        // One line, or the next redraw would clear only its last part.
        const std::string line = (seconds + describe_()).substr(0, terminal_columns() - 1);
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        drawn = true;
    } while (!stop_.wait_for(lock, redraw_interval, [this] { return stopping_; }));
    if (drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

}  // namespace velmor_cli
