// libvelmor inside a memory control group whose out-of-memory killer is disabled: there the
// kernel refuses to back pages past the limit instead of ending the process, and a write to
// them would wait for ever. A build or an export that meets the limit must come back with
// VELMOR_ERR_NOMEM and everything released, so that the same process goes on to build and
// export what does fit.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "control_group.hpp"
#include "velmor/velmor.h"
#include "velmor/velmor.hpp"

namespace {

using velmor_tool_test::control_group;
using velmor_tool_test::enter_cgroup;

// What the child found, as its exit status: 0 when every expectation held, else the number of
// the first that failed.
int limited_child(const char *procs) {
    if (!enter_cgroup(procs)) return 10;
    // The node array of p = 4001 (512 MB) cannot be backed within the limit.
    velmor_graph *g = reinterpret_cast<velmor_graph *>(1);
    if (velmor_build(0, 0, 0, 0, 4001, &g) != VELMOR_ERR_NOMEM) return 1;
    if (g != nullptr) return 2;
    // What the refused build took is back: p = 1499 fits (72 MB at its peak), and its giant
    // component's matrix beside it (99 MB, whose first array alone passes the limit) does not.
    if (velmor_build(0, 0, 0, 0, 1499, &g) != VELMOR_OK) return 3;
    const velmor_component *table = velmor_components(g);
    uint32_t giant = 0, single = 0;
    for (uint32_t k = 0; k < velmor_component_count(g); ++k)
        (table[k].size > 1 ? giant : single) = table[k].root;
    velmor_csr *m = reinterpret_cast<velmor_csr *>(1);
    if (velmor_component_csr(g, giant, &m) != VELMOR_ERR_NOMEM) return 4;
    if (m != nullptr) return 5;
    // What the refused export took is back too: at the limit, a page this process then wrote
    // would wait for ever.
    if (velmor_component_csr(g, single, &m) != VELMOR_OK || m->n != 1) return 6;
    velmor_csr_free(m);
    velmor_free(g);
    if (velmor_build(0, 0, 0, 0, 1499, &g) != VELMOR_OK) return 7;
    velmor_free(g);
    return 0;
}

// The child's exit status, or -1 when it has not ended within a minute (it waits for memory).
int wait_for(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(MemoryLimit, PagesTheKernelRefusesAreOutOfMemoryWithEverythingReleased) {
    std::string why_not;
    const std::unique_ptr<control_group> group =
        control_group::memory(uint64_t{100} << 20, false, why_not);
    if (!group) GTEST_SKIP() << why_not;
    const std::string procs = group->procs();
    const pid_t pid = fork();
    if (pid == 0) _exit(limited_child(procs.c_str()));
    ASSERT_GT(pid, 0);
    const int status = wait_for(pid);
    if (status == -1) kill(pid, SIGKILL);  // after the group's limit is lifted it would finish
    EXPECT_EQ(status, 0) << "the first expectation that failed in the child, -1 for a child "
                            "that waited for memory, 100 + a signal that ended it";
    if (status == -1) waitpid(pid, nullptr, 0);
}

}  // namespace
