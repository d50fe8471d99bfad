// The processes a sweep with several jobs builds in: one per worker thread, forked before the
// threads start. Builds in one process contend for its address space's lock (page faults and
// blocks returned to the system wait for one another across threads); a process of its own
// gives each build what an independent process has, without starting a program per build.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli.hpp"

namespace velmor_cli {

// How a build in a build process ended.
struct build_ending {
    std::string output;  // what the work returned, when the process delivered it
    bool delivered = false;
    int exit_status = -1;  // otherwise: how the process ended (-1 when a signal ended it)
    int signal = 0;
};

class build_process {
  public:
    using work = std::function<std::string(const surface_args &)>;

    // Forks the process; `build` runs in it for each surface. Throws velmor_cli::failure.
    explicit build_process(work build);
    build_process(const build_process &) = delete;
    build_process &operator=(const build_process &) = delete;
    ~build_process();  // ends the process and waits for it

    // Tells the process that no more work comes, without waiting for it to end: hanging up on
    // every process before destroying any lets them all end at the same time.
    void hang_up();

    // Hands a batch of surfaces to the process, which runs `build` for each, one after another
    // and after the batches sent before. Their results come back through collect.
    void send(std::span<const surface_args> batch);

    // Takes the results of the oldest batch sent and not yet collected, calling done(k, ending)
    // for its surface k as soon as that result is back. A process that dies on a surface is
    // replaced by a new one, which goes on with the next and with the batches sent after.
    // Throws velmor_cli::failure when no process can be started.
    void collect(const std::function<void(std::size_t, build_ending)> &done);

  private:
    void start();
    build_ending reap();
    // Sends a new process what the dead one had not done: the rest of the oldest batch and
    // every batch after it.
    void send_again();
    bool send_batch(std::span<const surface_args> batch);
    bool receive(void *data, std::size_t size);

    work build_;
    pid_t pid_ = -1;
    int socket_ = -1;  // requests out, results in
    // What the socket has delivered and receive has not yet handed out: one recv takes every
    // result that is there.
    std::string received_;
    std::size_t taken_ = 0;
    // The batches sent and not yet collected, oldest first, and how many surfaces of the oldest
    // are collected. A batch that did not reach the process (it was dead already) was being
    // built by none, so its first surface is not to blame for the death.
    struct sent_batch {
        std::vector<surface_args> surfaces;
        bool reached;
    };
    std::deque<sent_batch> sent_;
    std::size_t collected_ = 0;
};

}  // namespace velmor_cli
