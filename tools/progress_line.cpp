/*
 * Draws one status line on stderr over itself and erases it, on the caller's thread through
 * progress_line or on a background thread through progress_thread. draw sets drawn_ and clear
 * resets it, so clearing twice writes nothing the second time. progress_thread starts its thread
 * in the constructor and joins it in the destructor, so the line it draws on must outlive it.
 */
#include "progress_line.hpp"

#include <algorithm>
#include <cstdio>

#include "cli.hpp"
#include "system.hpp"

namespace velmor_cli {
namespace {

constexpr std::chrono::milliseconds redraw_interval{200};

}  // namespace

std::string progress_bar(double share, int width) {
    // The cast cuts off the fraction, so a cell fills once its share is complete: 0.99 of 24 is
    // 23.76 and fills 23.
    const int filled = std::clamp(static_cast<int>(share * width), 0, width);
    std::string bar(static_cast<std::size_t>(width) + 2, '.');
    bar.front() = '[';
    bar.replace(1, static_cast<std::size_t>(filled), static_cast<std::size_t>(filled), '#');
    bar.back() = ']';
    return bar;
}

progress_line::progress_line(bool terminal, std::chrono::milliseconds delay)
    : terminal_(terminal),
      start_(now_seconds()),
      delay_(std::chrono::duration<double>(delay).count()) {}

double progress_line::seconds() const {
    return now_seconds() - start_;
}

void progress_line::draw(const std::string &text) {
    if (!terminal_ || seconds() < delay_) return;
    const std::string line = text.substr(0, terminal_columns() - 1);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void progress_line::draw_timed(const std::string &text) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s  ", seconds());
    draw(time + text);
}

void progress_line::clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

progress_thread::progress_thread(progress_line &line, std::function<std::string()> describe)
    : line_(line), describe_(std::move(describe)) {
    if (!line_.on_terminal()) return;
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        do
            line_.draw_timed(describe_());
        while (!stop_.wait_for(lock, redraw_interval, [this] { return stopping_; }));
        line_.clear();
    });
}

progress_thread::~progress_thread() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so the thread cannot test the flag, miss the notification and sleep
        // on for another interval.
        stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace velmor_cli
