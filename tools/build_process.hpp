// The processes a sweep with several jobs builds in: one per worker thread, forked before the
// threads start. Builds in one process contend for its address space's lock (page faults and
// blocks returned to the system wait for one another across threads); a process of its own
// gives each build what an independent process has, without starting a program per build.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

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

    // Runs `build` for s in the process. A process that dies on it is replaced by a new one.
    build_ending run(const surface_args &s);

  private:
    void start();
    build_ending reap();

    work build_;
    pid_t pid_ = -1;
    int socket_ = -1;  // requests out, results in
};

}  // namespace velmor_cli
