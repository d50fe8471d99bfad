#include "output_file.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli.hpp"

namespace velmor_cli {
namespace {

// The paths of the files being written, for the signal handler: it may only read lock-free
// atomics and call async-signal-safe functions such as unlink.
std::atomic<const char *> unfinished[4];

extern "C" void remove_unfinished_and_die(int sig) {
    for (std::atomic<const char *> &slot : unfinished)
        if (const char *path = slot.load()) unlink(path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void output_file::remove_unfinished_on_interrupt() {
    std::signal(SIGINT, remove_unfinished_and_die);
    std::signal(SIGTERM, remove_unfinished_and_die);
}

void output_file::track() {
    for (int k = 0; k < static_cast<int>(std::size(unfinished)); ++k) {
        const char *expected = nullptr;
        if (unfinished[k].compare_exchange_strong(expected, path_.c_str())) {
            slot_ = k;
            return;
        }
    }
}

void output_file::untrack() {
    if (slot_ >= 0) unfinished[slot_].store(nullptr);
    slot_ = -1;
}

output_file::output_file(std::string path) : path_(std::move(path)) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) throw failure("cannot create " + path_ + ": " + std::strerror(errno));
    track();
    buffer_.reserve(buffer_limit);
}

output_file::~output_file() {
    if (finished_) return;
    untrack();
    if (file_ != nullptr) std::fclose(file_);
    std::remove(path_.c_str());
}

void output_file::flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
        fail("cannot write");
    buffer_.clear();
}

void output_file::finish() {
    flush();
    std::FILE *file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) fail("cannot write");
    untrack();
    finished_ = true;
}

void output_file::fail(const char *what) {
    throw failure(std::string(what) + " " + path_ + ": " + std::strerror(errno));
}

}  // namespace velmor_cli
