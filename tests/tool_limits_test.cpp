// The velmor tool where researchers run it: inside a memory control group (a batch scheduler's
// or a container's) and on fewer CPUs than the machine has. Work that cannot fit in the group
// is refused before it starts, with the library's words and VELMOR_ERR_NOMEM, instead of the
// kernel ending the process without a word; "every core" is the CPUs the process may use.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control_group.hpp"
#include "tool_process.hpp"
#include "velmor/census.h"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace {

using namespace velmor_tool_test;

constexpr uint64_t MiB = uint64_t{1} << 20;

std::string bytes(uint64_t count) {
    return velmor::detail::format_bytes(count);
}

// A control group of `limit` bytes for the tool to run in, or a reason to skip.
std::unique_ptr<control_group> group_of(uint64_t limit, std::string &why_not) {
    return control_group::memory(limit, true, why_not);
}

launch inside(const control_group &group, const std::string &directory = "") {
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
// not fit, a census whose bound does not, a matrix that does not fit beside its graph, the
// eigenvalue iteration likewise. Before, the kernel ended the process (status 137) in the
// middle of the work, and the census was never checked.
TEST(ToolMemoryLimit, WhatCannotFitIsRefusedBeforeItStarts) {
    std::string why_not;
    const std::unique_ptr<control_group> group = group_of(256 * MiB, why_not);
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
        {{"census", "0", "0", "0", "0", "999983", "--threads", "2"},
         "velmor census: out of memory: the census for p = 999983 needs about " +
             bytes(velmor_census_peak_bytes(999983)) + " at its peak, "},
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

// velmor info's matrix measurement is optional: one that does not fit beside the graph is
// skipped and said, and what was computed is printed. Before, nothing was printed (status 1).
TEST(ToolMemoryLimit, InfoReportsWhatItComputedWithoutAMatrixThatCannotFit) {
    std::string why_not;
    const std::unique_ptr<control_group> group = group_of(256 * MiB, why_not);
    if (!group) GTEST_SKIP() << why_not;
    const uint32_t n = giant_size(2003);
    const std::string skipped =
        "not measured: out of memory: the matrix of the component with "
        "root 1 (" +
        std::to_string(n) + " nodes) needs about " +
        bytes(velmor::csr_export_peak_bytes(n, n + 1)) + ", ";
    const run_result text = run_tool({"info", "0", "0", "0", "0", "2003"}, inside(*group));
    EXPECT_EQ(text.exit_code, 0) << "signal " << text.signal << ": " << text.err;
    EXPECT_TRUE(contains(text.out, "components   2\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "\nlargest component's matrix: " + skipped)) << text.out;
    EXPECT_TRUE(contains(text.err, "velmor info: the largest component's matrix was " + skipped))
        << text.err;
    const run_result json =
        run_tool({"info", "0", "0", "0", "0", "2003", "--json"}, inside(*group));
    EXPECT_EQ(json.exit_code, 0) << "signal " << json.signal << ": " << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc.at("nodes").get<uint64_t>(), uint64_t{n} + 1);
    EXPECT_TRUE(doc.at("largest_matrix")
                    .at("skipped")
                    .get<std::string>()
                    .starts_with("out of memory: the matrix of the component with root 1"));
}

// A sweep's default --memory is the room of its group: builds (--build: graphs, not censuses)
// wait for one another instead of being killed side by side, and with one job a build that
// cannot fit at all is skipped.
TEST(ToolMemoryLimit, ASweepFitsItsBuildsInTheGroup) {
    std::string why_not;
    const std::unique_ptr<control_group> group = group_of(300 * MiB, why_not);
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
// memory: here it keeps nothing and the call on the full operator runs in a few megabytes.
TEST(ToolMemoryLimit, TheAutomaticBasisSizesItselfInTheGroup) {
    std::string why_not;
    const std::unique_ptr<control_group> group = group_of(128 * MiB, why_not);
    if (!group) GTEST_SKIP() << why_not;
    const run_result r = run_tool(
        {"spectrum", "0", "0", "0", "0", "211", "--threads", "4", "--json", "--no-symmetry"},
        inside(*group));
    ASSERT_EQ(r.exit_code, 0) << "signal " << r.signal << ": " << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("matvecs").get<uint64_t>(), 2 * doc.at("steps").get<uint64_t>() + 2);
    EXPECT_LT(doc.at("spectral_peak_bytes").get<uint64_t>(), 32 * MiB);
}

// The first `count` CPUs this process may run on; fewer when it has fewer.
std::vector<int> some_cpus(int count) {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && int(cpus.size()) < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// What `velmor spectrum --json`, `velmor census --json` and a sweep's summary report about their
// threads and jobs on two CPUs, and what they say on stderr about a count above that.
struct cpu_use {
    int64_t spectrum_threads = -1;
    int64_t census_threads = -1;
    std::string spectrum_err, sweep_err, crowded_sweep_err, census_err;
};

cpu_use use_of_two_cpus(const launch &how) {
    cpu_use use;
    const run_result spectrum =
        run_tool({"spectrum", "0", "0", "0", "0", "151", "--tol", "1e-6", "--json"}, how);
    EXPECT_EQ(spectrum.exit_code, 0) << spectrum.err;
    use.spectrum_threads = nlohmann::json::parse(spectrum.out).at("threads").get<int64_t>();
    const run_result crowded =
        run_tool({"spectrum", "0", "0", "0", "0", "151", "--tol", "1e-6", "--threads", "4"}, how);
    EXPECT_EQ(crowded.exit_code, 0) << crowded.err;
    use.spectrum_err = crowded.err;
    const run_result sweep = run_tool({"sweep", "0", "0", "0", "0", "--primes", "2..50"}, how);
    EXPECT_EQ(sweep.exit_code, 0) << sweep.err;
    use.sweep_err = sweep.err;
    const run_result four =
        run_tool({"sweep", "0", "0", "0", "0", "--primes", "2..50", "--jobs", "4"}, how);
    EXPECT_EQ(four.exit_code, 0) << four.err;
    use.crowded_sweep_err = four.err;
    const run_result every_core = run_tool({"census", "0", "0", "0", "0", "151", "--json"}, how);
    EXPECT_EQ(every_core.exit_code, 0) << every_core.err;
    use.census_threads = nlohmann::json::parse(every_core.out).at("threads").get<int64_t>();
    const run_result census =
        run_tool({"census", "0", "0", "0", "0", "151", "--threads", "4"}, how);
    EXPECT_EQ(census.exit_code, 0) << census.err;
    use.census_err = census.err;
    return use;
}

void expect_two_cpus(const cpu_use &use) {
    EXPECT_EQ(use.spectrum_threads, 2);
    EXPECT_EQ(use.census_threads, 2);
    EXPECT_EQ(use.spectrum_err,
              "velmor spectrum: --threads 4 is more than the 2 CPUs this process may run on: 4 "
              "threads run and wait for one another, which slows the call\n");
    EXPECT_TRUE(use.sweep_err.starts_with("swept 15 surfaces at 15 primes from 2 to 47 in "))
        << use.sweep_err;
    EXPECT_TRUE(contains(use.sweep_err, " s on 2 processes: 3 built, 12 censuses"))
        << use.sweep_err;
    EXPECT_TRUE(use.crowded_sweep_err.starts_with(
        "velmor sweep: --jobs 4 is more than the 2 CPUs this process may run on: 4 builds run at "
        "once and take turns on them\n"))
        << use.crowded_sweep_err;
    EXPECT_EQ(use.census_err,
              "velmor census: --threads 4 is more than the 2 CPUs this process may run on: 4 "
              "threads run and wait for one another, which slows the call\n");
}

// "Every core" (spectrum's and census's --threads 0, the sweep's default --jobs) is the CPUs the
// process may run on: those of its affinity mask, as taskset sets it, and no more than a control
// group's CPU quota allows; a count above them is allowed and said. Before, the sweep ran a
// build process per CPU of the machine and called them threads, and the census counted the
// affinity mask alone.
TEST(ToolCpus, EveryCoreMeansTheCpusTheProcessMayRunOn) {
    const std::vector<int> cpus = some_cpus(2);
    if (cpus.size() < 2) GTEST_SKIP() << "this process may run on one CPU only";
    SCOPED_TRACE("an affinity mask of two CPUs");
    launch pinned;
    pinned.cpus = cpus;
    expect_two_cpus(use_of_two_cpus(pinned));
}

// Past the 256 threads the libraries run at most, the warning says how many run; a sweep's jobs
// count at most its surfaces. The text is libvelmor_census's, said alike by every command.
TEST(ToolCpus, MoreThanTheCpusSaysHowManyRun) {
    const std::string cpus = std::to_string(velmor_spectral_available_cpus());
    const std::string more = " is more than the " + cpus + " CPU" + (cpus == "1" ? "" : "s") +
                             " this process may run on: ";
    const run_result census = run_tool({"census", "0", "0", "0", "0", "101", "--threads", "1024"});
    EXPECT_EQ(census.exit_code, 0) << census.err;
    EXPECT_EQ(census.err, "velmor census: --threads 1024" + more +
                              "256 threads run and wait for one another, which slows the call\n");
    const run_result spectrum =
        run_tool({"spectrum", "0", "0", "0", "0", "53", "--threads", "1024", "--tol", "1e-6"});
    EXPECT_EQ(spectrum.exit_code, 0) << spectrum.err;
    EXPECT_EQ(spectrum.err, "velmor spectrum: --threads 1024" + more +
                                "256 threads run and wait for one another, which slows the call\n");
    const run_result sweep =
        run_tool({"sweep", "0", "0", "0", "0", "--primes", "2..6", "--jobs", "1024"});
    EXPECT_EQ(sweep.exit_code, 0) << sweep.err;
    EXPECT_EQ(contains(sweep.err, "velmor sweep: --jobs 1024" + more +
                                      "3 builds run at once and take turns on them\n"),
              velmor_spectral_available_cpus() < 3)
        << sweep.err;
}

TEST(ToolCpus, ACpuQuotaCountsAsTheCpusItAllows) {
    if (some_cpus(3).size() < 3) GTEST_SKIP() << "this process may run on two CPUs or fewer";
    std::string why_not;
    // 1.5 CPUs' time in every period: two CPUs, rounded up.
    const std::unique_ptr<control_group> group = control_group::cpu_quota(150000, 100000, why_not);
    if (!group) GTEST_SKIP() << why_not;
    launch quota;
    quota.cgroup_procs = group->procs();
    expect_two_cpus(use_of_two_cpus(quota));
}

}  // namespace
