#include "build_process.hpp"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "terminating_signals.hpp"

namespace velmor_cli {
namespace {

bool send_all(int fd, const void *data, std::size_t size) {
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // MSG_NOSIGNAL: a process that died is reported, not a SIGPIPE that ends the sweep.
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receive_all(int fd, void *data, std::size_t size) {
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The process keeps standard input, output and error and its own socket: a copy of another
// build process's socket would keep that process from seeing its end.
void close_all_but(int keep) {
    if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
}

// A request is a count and that many surfaces; each result goes back as soon as it is made, as
// its length and its bytes.
[[noreturn]] void serve(int fd, const build_process::work &build) {
    restore_default_actions();
    close_all_but(fd);
    std::vector<surface_args> batch;
    for (uint32_t count = 0; receive_all(fd, &count, sizeof count);) {
        batch.resize(count);
        if (!receive_all(fd, batch.data(), count * sizeof(surface_args))) break;
        std::string message;
        for (const surface_args &s : batch) {
            const std::string result = build(s);
            const auto length = static_cast<uint32_t>(result.size());
            message.assign(reinterpret_cast<const char *>(&length), sizeof length);
            message += result;
            if (!send_all(fd, message.data(), message.size())) _exit(exit_failure);
        }
    }
    _exit(exit_ok);  // the sweep closed its end
}

}  // namespace

build_process::build_process(work build) : build_(std::move(build)) {
    start();
}

build_process::~build_process() {
    if (pid_ > 0) (void)reap();
}

void build_process::start() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw failure(std::string("cannot start a build process: ") + std::strerror(errno));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        throw failure(std::string("cannot start a build process: ") + std::strerror(error));
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // it dies with the sweep, also when Ctrl-C ends it
        if (getppid() != parent) _exit(exit_failure);
        close(ends[0]);
        serve(ends[1], build_);
    }
    close(ends[1]);
    pid_ = pid;
    socket_ = ends[0];
}

void build_process::hang_up() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    received_.clear();
    taken_ = 0;
}

build_ending build_process::reap() {
    hang_up();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR)
        ;
    pid_ = -1;
    build_ending ending;
    if (WIFEXITED(status)) ending.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

bool build_process::send_batch(std::span<const surface_args> batch) {
    const auto count = static_cast<uint32_t>(batch.size());
    return send_all(socket_, &count, sizeof count) &&
           send_all(socket_, batch.data(), batch.size_bytes());
}

bool build_process::receive(void *data, std::size_t size) {
    char *bytes = static_cast<char *>(data);
    while (size > 0) {
        if (taken_ == received_.size()) {
            received_.resize(65536);
            taken_ = 0;
            ssize_t got = 0;
            while ((got = recv(socket_, received_.data(), received_.size(), 0)) < 0 &&
                   errno == EINTR)
                ;
            received_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            if (got <= 0) return false;
        }
        const std::size_t part = std::min(size, received_.size() - taken_);
        std::memcpy(bytes, received_.data() + taken_, part);
        taken_ += part;
        bytes += part;
        size -= part;
    }
    return true;
}

void build_process::send(std::span<const surface_args> batch) {
    if (pid_ < 0) start();
    const bool reached = send_batch(batch);
    sent_.push_back({std::vector<surface_args>(batch.begin(), batch.end()), reached});
}

void build_process::send_again() {
    std::span<const surface_args> rest = sent_.front().surfaces;
    sent_.front().reached = send_batch(rest.subspan(collected_));
    for (std::size_t k = 1; k < sent_.size(); ++k)
        sent_[k].reached = send_batch(sent_[k].surfaces);
}

void build_process::collect(const std::function<void(std::size_t, build_ending)> &done) {
    bool restarted = false;  // since the last result: a new process that died too is charged
    while (collected_ < sent_.front().surfaces.size()) {
        // Whatever the process sent before it died is still in the socket: read it first.
        build_ending ending;
        uint32_t length = 0;
        if (receive(&length, sizeof length)) {
            ending.output.resize(length);
            ending.delivered = receive(ending.output.data(), length);
        }
        if (ending.delivered) {
            done(collected_++, std::move(ending));
            restarted = false;
            continue;
        }
        // The process is dead. It died on this surface when it had the batch; one that died
        // before the batch reached it was building none of it, and its successor builds it.
        const build_ending death = reap();
        if (sent_.front().reached || restarted) done(collected_++, death);
        restarted = !sent_.front().reached;
        start();
        if (collected_ < sent_.front().surfaces.size() || sent_.size() > 1) send_again();
    }
    sent_.pop_front();
    collected_ = 0;
}

}  // namespace velmor_cli
