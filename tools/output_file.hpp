// Files the tool writes for the user, so that no data is ever destroyed: an existing file is
// either replaced whole or left untouched, and the tool removes only files it created itself.
//
// A regular file (a new one, an existing one, or the file a symlink leads to) is written to a
// temporary file in the same directory, which commit() renames over the target once every file
// of the set is complete. Anything else (a character device, a FIFO, a descriptor named through
// /proc such as /dev/stdout) is written in place and never removed; a descriptor named so that
// the process does not hold open for writing (a standard descriptor the caller closed) cannot
// be written.
#pragma once

#include <sys/stat.h>

#include <charconv>
#include <span>
#include <string>
#include <string_view>

#include "observer.hpp"

namespace velmor_cli {

class output_file {
  public:
    // Opens the target for writing, or its temporary file beside it. Throws velmor_cli::failure
    // when the target is a directory or cannot be written. `watch` is told of every write
    // before it is made (observer::before_writing).
    output_file(std::string path, observer &watch);
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file();  // removes the temporary file unless commit() renamed it

    void write(std::string_view text);
    template <typename Integer>
    void write_number(Integer value) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }
    // Flushes, syncs and closes; throws velmor_cli::failure when any write failed.
    void finish();

    [[nodiscard]] const std::string &path() const { return path_; }
    // The file a temporary file is renamed over, empty when written in place.
    [[nodiscard]] const std::string &target() const { return target_; }
    // Whether the target is the file standard output is open on (e.g. -o /dev/stdout).
    [[nodiscard]] bool is_standard_output() const;

    // From now on every signal whose default action ends the process (for_each_terminating_
    // signal) removes the temporary files still being written before it ends this one, where
    // the signal has its default action: one the process ignores from its start stays ignored.
    // SIGXFSZ from the kernel, at the process's file-size limit, ends nothing: the write fails
    // with EFBIG and says so.
    static void remove_unfinished_on_interrupt();

    // Whether writing `path` replaces a regular file (a new one, an existing one, or the one a
    // symlink leads to) through a temporary file, rather than writing a device, a FIFO or a
    // descriptor named through /proc in place.
    [[nodiscard]] static bool replaces_a_file(const std::string &path);
    // Whether writing `a` and writing `b` would write the same file: the same device and inode,
    // or the same name once symlinks and the directories are resolved.
    [[nodiscard]] static bool same_file(const std::string &a, const std::string &b);

  private:
    friend void commit(std::span<output_file *const> files);

    void flush();
    [[noreturn]] void fail(const std::string &what, int error) const;
    void create_temporary(const struct stat *existing);
    void open_in_place();

    std::string path_;       // as the user named it
    std::string target_;     // the name the temporary file replaces; empty when in place
    std::string temporary_;  // empty when written in place or once renamed
    int fd_ = -1;
    int slot_ = -1;     // the temporary file's entry among the files a signal removes
    dev_t device_ = 0;  // the open file, for is_standard_output
    ino_t inode_ = 0;
    std::string buffer_;
    bool finished_ = false;
    observer &watch_;
};

// Renames every finished file's temporary file over its target, with the terminating signals
// held off so that a set is never left half replaced by one. A file that cannot replace its
// target puts the files renamed before it back as they were, and the commit throws
// velmor_cli::failure naming it.
void commit(std::span<output_file *const> files);

}  // namespace velmor_cli
