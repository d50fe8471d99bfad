// Huge moduli fail cleanly. A child process limits its address space to 2 GiB and asks for
// graphs that cannot fit: each build reports VELMOR_ERR_NOMEM with *out null and nothing left
// allocated (counted by the interposed allocator), and the same process then builds a small
// graph exactly as an unlimited process does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "counting_allocator.hpp"
#include "support.hpp"

namespace velmor_test {
namespace {

constexpr uint64_t kAddressSpaceLimit = UINT64_C(2) << 30;

struct huge_case {
    int32_t p;
    bool may_fit;  // whether a build needing less memory than this one could fit the limit
    const char *why;
};

// A build allocates its node array at the exact node count (about 32·p² bytes), then the row
// tables, the union-find over the rows' pieces and the x-move tables (at most 6 MiB) beside it;
// the finished graph alone costs about 32·p² bytes. The primes below ask for more than the limit
// at different allocations, down to primes whose graph alone exceeds it, which no way of
// building can bring under it.
const huge_case kCases[] = {
    {46337, false, "the largest accepted prime: its graph alone is about 64 GiB"},
    {8209, false, "the smallest prime whose finished graph, about 32·p² bytes, exceeds 2 GiB"},
    {8179, true, "the node array fits; the tables beside it may not"},
    {5003, true, "about 0.8 GB: fits, and must then be sound"},
};

struct small_graph {
    uint32_t node_count, component_count;
    std::vector<unsigned char> nodes;
    std::vector<std::pair<uint32_t, uint32_t>> components;
    bool operator==(const small_graph &) const = default;
};

small_graph small_graph_of(const velmor_graph *g) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(g->nodes);
    small_graph s{g->node_count,
                  g->component_count,
                  {bytes, bytes + sizeof(velmor_node) * g->node_count},
                  {}};
    for (uint32_t k = 0; k < g->component_count; ++k)
        s.components.emplace_back(g->components[k].root, g->components[k].size);
    return s;
}

// A graph that did fit: every node on the surface's moves, sizes adding up.
std::string check_sound(const velmor_graph *g) {
    uint64_t total = 0;
    for (uint32_t k = 0; k < g->component_count; ++k)
        total += g->components[k].size;
    if (total != g->node_count) return "component sizes do not add up to the node count";
    for (uint32_t i = 0; i < g->node_count; ++i) {
        for (int m = 0; m < 3; ++m) {
            const uint32_t j = g->nodes[i].neighbor[m];
            if (j >= g->node_count || g->nodes[j].neighbor[m] != i)
                return "a move is not involutive";
        }
    }
    return "";
}

// Runs in the child after the limit is set; returns an empty string or the first failure.
std::string run_under_limit(const small_graph &want_small) {
    for (const huge_case &c : kCases) {
        const std::string where = "p = " + std::to_string(c.p) + " (" + c.why + "): ";
        const heap::usage before = heap::outstanding();
        velmor_graph sentinel{};
        velmor_graph *g = &sentinel;
        const velmor_status st = velmor_build(0, 0, 0, 0, c.p, &g);
        if (st == VELMOR_OK && c.may_fit) {
            // A build that fits must be sound and release everything.
            const std::string fault = check_sound(g);
            velmor_free(g);
            if (!fault.empty()) return where + fault;
            if (!(heap::outstanding() == before)) return where + "the graph leaked after free";
            continue;
        }
        if (st != VELMOR_ERR_NOMEM) return where + "status " + std::to_string(st);
        if (g != nullptr) return where + "*out is not null after the failure";
        const heap::usage after = heap::outstanding();
        if (after.blocks != before.blocks || after.bytes != before.bytes) {
            return where + std::to_string(after.blocks - before.blocks) + " blocks, " +
                   std::to_string(after.bytes - before.bytes) + " bytes left allocated";
        }
    }
    velmor_graph *g = nullptr;
    if (velmor_build(0, 0, 0, 4, 101, &g) != VELMOR_OK) return "the small build failed after them";
    const bool same = small_graph_of(g) == want_small;
    velmor_free(g);
    return same ? "" : "the small graph differs from the one built without a limit";
}

TEST(HugeModulus, FailsCleanlyUnderAnAddressSpaceLimit) {
    graph_ptr small = build({0, 0, 0, 4}, 101);
    ASSERT_TRUE(small);
    const small_graph want_small = small_graph_of(small.get());

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
        std::string result =
            setrlimit(RLIMIT_AS, &limit) == 0 ? run_under_limit(want_small) : "setrlimit failed";
        if (result.empty()) result = "ok";
        const ssize_t written = write(fds[1], result.data(), result.size());
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string result;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the child died: signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace velmor_test
