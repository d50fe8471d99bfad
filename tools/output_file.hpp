// A buffered output file that is either finished completely or removed: a failed or
// abandoned write never leaves a truncated file that looks complete.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmor_cli {

class output_file {
  public:
    // Throws velmor_cli::failure when the file cannot be created.
    explicit output_file(std::string path);
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file();  // removes the file unless finish() succeeded

    void write(std::string_view text) {
        if (buffer_.size() + text.size() > buffer_limit) flush();
        buffer_.append(text);
    }
    template <typename Integer>
    void write_number(Integer value) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }
    // Flushes and closes; throws velmor_cli::failure when any write failed.
    void finish();

    [[nodiscard]] const std::string &path() const { return path_; }

    // From now on Ctrl-C (SIGINT) or SIGTERM removes every output_file still being written
    // before the signal ends the process.
    static void remove_unfinished_on_interrupt();

  private:
    static constexpr std::size_t buffer_limit = std::size_t{1} << 20;
    void flush();
    [[noreturn]] void fail(const char *what);

    void track();
    void untrack();

    std::string path_;
    std::FILE *file_ = nullptr;
    int slot_ = -1;  // this file's entry among the files a signal removes
    std::string buffer_;
    bool finished_ = false;
};

}  // namespace velmor_cli
