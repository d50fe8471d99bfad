#include "output_file.hpp"

#include <cerrno>
#include <cstring>

#include "cli.hpp"

namespace velmor_cli {

output_file::output_file(std::string path) : path_(std::move(path)) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) throw failure("cannot create " + path_ + ": " + std::strerror(errno));
    buffer_.reserve(buffer_limit);
}

output_file::~output_file() {
    if (finished_) return;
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
    finished_ = true;
}

void output_file::fail(const char *what) {
    throw failure(std::string(what) + " " + path_ + ": " + std::strerror(errno));
}

}  // namespace velmor_cli
