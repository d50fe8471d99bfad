// run_limited LIMIT COMMAND...: runs COMMAND inside a memory control group of its own limited to
// LIMIT bytes (a number with an optional K, M or G), removes the group, and exits with the
// command's status, or 128 + the signal that ended it. Exits 77 with the reason on stderr where
// no group can be made (not root, no memory controller), for tests to skip on.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "control_group.hpp"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_limited LIMIT COMMAND...\n");
        return 2;
    }
    char *end = nullptr;
    uint64_t limit = std::strtoull(argv[1], &end, 10);
    const std::string unit = end;
    if (unit == "K" || unit == "M" || unit == "G") {
        limit <<= unit == "K" ? 10 : unit == "M" ? 20 : 30;
    } else if (!unit.empty()) {
        std::fprintf(stderr, "run_limited: LIMIT must be a byte count such as 256M\n");
        return 2;
    }
    std::string why_not;
    const std::unique_ptr<velmor_tool_test::control_group> group =
        velmor_tool_test::control_group::memory(limit, true, why_not);
    if (!group) {
        std::fprintf(stderr, "run_limited: %s\n", why_not.c_str());
        return 77;
    }
    const std::string procs = group->procs();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!velmor_tool_test::enter_cgroup(procs.c_str())) _exit(126);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
