// The one line on stderr that says how far a long run has come: drawn over itself on a
// terminal, cut to the terminal's width (a line that wrapped would be cleared only in part),
// and cleared before anything else is written there. velmor sweep draws its bar on it between
// lines, velmor spectrum and velmor census what their library calls report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmor_cli {

// "[#######.........]": a share done, from 0 to 1, in a bar of `width` characters.
[[nodiscard]] std::string progress_bar(double share, int width = 24);

// A field of a library's progress record, which the library writes from its own threads.
template <class T>
[[nodiscard]] T load_progress(T &field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

class progress_line {
  public:
    // Draws only on a terminal, and only once `delay` has passed since the line was made: a
    // call that ends sooner shows nothing.
    progress_line(bool terminal, std::chrono::milliseconds delay);
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;
    ~progress_line() { clear(); }

    void draw(const std::string &text);
    // "12.3 s  " before the text: the time since the line was made.
    void draw_timed(const std::string &text);
    void clear();

    [[nodiscard]] double seconds() const;
    // Whether anything is ever drawn: stderr is a terminal.
    [[nodiscard]] bool on_terminal() const { return terminal_; }

  private:
    bool terminal_;
    double start_;
    double delay_;
    bool drawn_ = false;
};

// Keeps a progress line up to date from a thread of its own while the caller's thread runs a
// call: draw_timed(describe()) every 200 ms until destroyed, when the line is on a terminal.
// describe() must only read state written atomically.
class progress_thread {
  public:
    progress_thread(progress_line &line, std::function<std::string()> describe);
    progress_thread(const progress_thread &) = delete;
    progress_thread &operator=(const progress_thread &) = delete;
    ~progress_thread();

  private:
    progress_line &line_;
    std::function<std::string()> describe_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmor_cli
