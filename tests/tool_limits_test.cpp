// The velmor tool where researchers run it: inside a memory control group (a batch scheduler's
// or a container's), on fewer CPUs than the machine has, and with standard descriptors closed.
// Work that cannot fit in the group is refused before it starts, with the library's words and
// VELMOR_ERR_NOMEM, instead of the kernel ending the process without a word.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory_cgroup.hpp"
#include "tool_process.hpp"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace {

using namespace velmor_tool_test;

constexpr uint64_t MiB = uint64_t{1} << 20;

std::string bytes(uint64_t count) {
    return velmor::detail::format_bytes(count);
}

// A control group of `limit` bytes for the tool to run in, or a reason to skip.
std::unique_ptr<memory_cgroup> group_of(uint64_t limit, std::string &why_not) {
    return memory_cgroup::make(limit, true, why_not);
}

launch inside(const memory_cgroup &group, const std::string &directory = "") {
    launch how;
    how.cgroup_procs = group.procs();
    how.directory = directory;
    return how;
}

// The giant component of x² + y² + z² = xyz (mod p), p ≡ 3 mod 4: every node but (0, 0, 0).
uint32_t giant_size(int32_t p) {
    return velmor::graph::build(0, 0, 0, 0, p).components()[1].size;
}

// Each command refuses what its group cannot hold, before it starts: a build whose peak does
// not fit, a matrix that does not fit beside its graph, the eigenvalue iteration likewise.
// Before, the kernel ended the process (status 137) in the middle of the work.
TEST(ToolMemoryLimit, WhatCannotFitIsRefusedBeforeItStarts) {
    std::string why_not;
    const std::unique_ptr<memory_cgroup> group = group_of(256 * MiB, why_not);
    if (!group) GTEST_SKIP() << why_not;
    const std::string build_4001 = "out of memory: the build for p = 4001 needs about " +
                                   bytes(velmor::build_peak_bytes(4001)) + " at its peak, ";
    const uint32_t n = giant_size(2003);
    const std::string matrix_2003 = "out of memory: the matrix of the component with root 1 (" +
                                    std::to_string(n) + " nodes) needs about " +
                                    bytes(velmor::csr_export_peak_bytes(n, n + 1)) + ", ";
    const std::string lanczos_2003 =
        "out of memory: lambda_2 and lambda_min of the component of root 1 (" + std::to_string(n) +
        " nodes) need about " + bytes(velmor::spectral::extremes_peak_bytes(n, n + 1)) + ", ";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"info", "0", "0", "0", "0", "4001"}, "velmor info: " + build_4001},
        {{"components", "0", "0", "0", "0", "4001"}, "velmor components: " + build_4001},
        {{"export", "0", "0", "0", "0", "4001", "-o", "x.mtx"}, "velmor export: " + build_4001},
        {{"spectrum", "0", "0", "0", "0", "4001"}, "velmor spectrum: " + build_4001},
        {{"info", "0", "0", "0", "0", "2003"}, "velmor info: " + matrix_2003},
        {{"export", "0", "0", "0", "0", "2003", "-o", "x.mtx"}, "velmor export: " + matrix_2003},
        {{"spectrum", "0", "0", "0", "0", "2003", "--threads", "2"},
         "velmor spectrum: " + lanczos_2003},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[5]);
        scratch_dir dir;
        const run_result r = run_tool(c.args, inside(*group, dir.file("")));
        EXPECT_EQ(r.exit_code, 1) << "signal " << r.signal << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, " available (VELMOR_ERR_NOMEM)\n")) << r.err;
        EXPECT_TRUE(dir.listing().empty());
    }
}

// A sweep's default --memory is the room of its group: builds (--build: graphs, not censuses)
// wait for one another instead of being killed side by side, and with one job a build that
// cannot fit at all is skipped.
TEST(ToolMemoryLimit, ASweepFitsItsBuildsInTheGroup) {
    std::string why_not;
    const std::unique_ptr<memory_cgroup> group = group_of(300 * MiB, why_not);
    if (!group) GTEST_SKIP() << why_not;
    const run_result four =
        run_tool({"sweep", "0", "0", "0", "0..3", "--primes", "2003", "--jobs", "4", "--build"},
                 inside(*group));
    EXPECT_EQ(four.exit_code, 0) << four.err;
    EXPECT_EQ(lines_of(four.out).size(), 5u) << four.out;
    EXPECT_TRUE(contains(four.err, ": 4 built, 0 skipped, 0 failed")) << four.err;
    EXPECT_TRUE(contains(four.err, "ran at most 2 builds at once")) << four.err;

    const run_result one =
        run_tool({"sweep", "0", "0", "0", "0", "--primes", "4001", "--jobs", "1", "--build"},
                 inside(*group));
    EXPECT_EQ(one.exit_code, 1) << "signal " << one.signal << ": " << one.err;
    EXPECT_TRUE(contains(one.err,
                         "velmor sweep: p = 4001, (a, b, c, d) = (0, 0, 0, 0) skipped: "
                         "the build needs about " +
                             bytes(velmor::build_peak_bytes(4001)) + " at its peak"))
        << one.err;
    EXPECT_TRUE(contains(one.err, ": 0 built, 1 skipped, 0 failed")) << one.err;
}

// The automatic kept basis takes a quarter of what the group leaves, not of the machine's
// memory: here it keeps nothing and the call runs in a few megabytes.
TEST(ToolMemoryLimit, TheAutomaticBasisSizesItselfInTheGroup) {
    std::string why_not;
    const std::unique_ptr<memory_cgroup> group = group_of(128 * MiB, why_not);
    if (!group) GTEST_SKIP() << why_not;
    const run_result r = run_tool(
        {"spectrum", "0", "0", "0", "0", "211", "--threads", "4", "--json"}, inside(*group));
    ASSERT_EQ(r.exit_code, 0) << "signal " << r.signal << ": " << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("matvecs").get<uint64_t>(), 2 * doc.at("steps").get<uint64_t>() + 2);
    EXPECT_LT(doc.at("spectral_peak_bytes").get<uint64_t>(), 32 * MiB);
}

}  // namespace
