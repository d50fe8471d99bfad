// One line on stderr saying how far a long call has come: redrawn by a thread of its own while
// the call runs on the caller's thread, shown only when stderr is a terminal and only once the
// call has run for a second, and cleared when the line goes out of scope.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmor_cli {

class progress_line {
  public:
    // describe() is called from the line's thread; it must only read atomically written state.
    progress_line(bool terminal, std::function<std::string()> describe);
    ~progress_line();
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;

  private:
    void draw_until_stopped();

    std::function<std::string()> describe_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmor_cli
