// velmor-mpi spectrum, started with mpirun on 1 to 4 ranks, against libvelmor_spectral's own
// calls on one process: the same values within the bounds, on surfaces with and without
// symmetries; the same values bit for bit for the same number of ranks; one message and a
// bounded end when a rank dies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_process.hpp"
#include "velmor/census.h"
#include "velmor/spectral.h"
#include "velmor/velmor.h"

namespace {

using velmor_tool_test::run_result;
using velmor_tool_test::run_tool;

// Seconds any one mpirun may take before the test calls it a hang.
constexpr const char *kLimit = "120";

struct surface_case {
    int32_t a, b, c, d, p;
    bool symmetry;
};

// With the 24 symmetries, with 4 and 2 of them, with none, and the whole operator of a
// symmetric surface.
const surface_case kCases[] = {
    {0, 0, 0, 1, 307, true}, {0, 0, 0, 0, 101, true}, {1, 0, 0, 2, 103, true},
    {2, 2, 0, 3, 199, true}, {1, 2, 3, 5, 107, true}, {0, 0, 0, 2, 211, false},
};

std::vector<std::string> surface_words(const surface_case &s) {
    std::vector<std::string> w = {std::to_string(s.a), std::to_string(s.b), std::to_string(s.c),
                                  std::to_string(s.d), std::to_string(s.p)};
    if (!s.symmetry) w.push_back("--no-symmetry");
    return w;
}

// mpirun -np ranks velmor-mpi spectrum WORDS, within kLimit seconds; as root only where the
// tests run as root, which Open MPI otherwise refuses.
run_result mpi_spectrum(int ranks, const std::vector<std::string> &words,
                        const std::string &wrapper = "") {
    std::vector<std::string> args = {kLimit, VELMOR_MPIEXEC, "--oversubscribe"};
    if (geteuid() == 0) args.push_back("--allow-run-as-root");
    args.insert(args.end(), {"-np", std::to_string(ranks)});
    if (!wrapper.empty()) args.insert(args.end(), {"sh", "-c", wrapper, "sh"});
    args.insert(args.end(), {VELMOR_MPI_TOOL, "spectrum"});
    args.insert(args.end(), words.begin(), words.end());
    return run_tool(args);
}

nlohmann::json json_of(const run_result &r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

// The one-process call: through the census and the symmetries, or on the whole component of
// the graph.
struct reference {
    double lambda2, lambda2_bound, lambda_min, lambda_min_bound;
    uint32_t group_order;
};

reference one_process(const surface_case &s) {
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    o.threads = 2;
    if (!s.symmetry) {
        velmor_graph *g = nullptr;
        EXPECT_EQ(velmor_build(s.a, s.b, s.c, s.d, s.p, &g), VELMOR_OK);
        uint32_t root = 0;
        for (uint32_t k = 1; k < g->component_count; ++k)
            if (g->components[k].size > g->components[root].size) root = k;
        velmor_extremes e{};
        EXPECT_EQ(velmor_spectral_extremes(g, g->components[root].root, &o, &e), VELMOR_OK);
        velmor_free(g);
        return {e.lambda2, e.lambda2_bound, e.lambda_min, e.lambda_min_bound, 1};
    }
    velmor_census_options co;
    velmor_census_defaults(&co);
    co.flags = VELMOR_CENSUS_KEEP_MEMBERSHIP;
    velmor_census *census = nullptr;
    EXPECT_EQ(velmor_census_run(s.a, s.b, s.c, s.d, s.p, &co, &census), VELMOR_OK);
    uint64_t largest = 0;
    for (uint64_t k = 1; k < census->component_count; ++k)
        if (census->components[k].size > census->components[largest].size) largest = k;
    velmor_symmetric_extremes b{};
    EXPECT_EQ(velmor_spectral_census_symmetric_extremes(census, largest, &o, &b), VELMOR_OK);
    velmor_census_free(census);
    return {b.extremes.lambda2, b.extremes.lambda2_bound, b.extremes.lambda_min,
            b.extremes.lambda_min_bound, b.group_order};
}

TEST(MpiSpectrum, EveryRankCountEqualsOneProcessWithinTheBounds) {
    for (const surface_case &s : kCases) {
        const reference r = one_process(s);
        for (int ranks = 1; ranks <= 4; ++ranks) {
            SCOPED_TRACE("surface " + std::to_string(s.a) + " " + std::to_string(s.b) + " " +
                         std::to_string(s.c) + " " + std::to_string(s.d) + " mod " +
                         std::to_string(s.p) + (s.symmetry ? "" : " --no-symmetry") + ", " +
                         std::to_string(ranks) + " ranks");
            std::vector<std::string> words = surface_words(s);
            words.insert(words.end(), {"--threads", "1", "--json"});
            const nlohmann::json j = json_of(mpi_spectrum(ranks, words));
            ASSERT_EQ(j["status"], "VELMOR_OK");
            EXPECT_EQ(j["ranks"], ranks);
            const double tol = j["tol"];
            EXPECT_LE(double(j["lambda2_bound"]), tol);
            EXPECT_LE(double(j["lambda_min_bound"]), tol);
            EXPECT_LE(std::fabs(double(j["lambda2"]) - r.lambda2),
                      double(j["lambda2_bound"]) + r.lambda2_bound);
            EXPECT_LE(std::fabs(double(j["lambda_min"]) - r.lambda_min),
                      double(j["lambda_min_bound"]) + r.lambda_min_bound);
            EXPECT_EQ(j["symmetry"]["group_order"], s.symmetry ? r.group_order : 1u);
        }
    }
}

TEST(MpiSpectrum, TheSameRankCountGivesTheSameValuesWhateverTheThreads) {
    const surface_case s = kCases[0];
    std::vector<std::string> words = surface_words(s);
    words.push_back("--json");
    std::vector<std::string> one = words, two = words;
    one.insert(one.end(), {"--threads", "1"});
    two.insert(two.end(), {"--threads", "2"});
    const nlohmann::json a = json_of(mpi_spectrum(3, one)), b = json_of(mpi_spectrum(3, two));
    for (const char *field :
         {"lambda2", "lambda2_bound", "lambda_min", "lambda_min_bound", "steps", "matvecs"})
        EXPECT_EQ(a[field], b[field]) << field;
    EXPECT_EQ(a["symmetry"]["blocks"], b["symmetry"]["blocks"]);
}

TEST(MpiSpectrum, OnlyRankZeroSpeaks) {
    const run_result text = mpi_spectrum(3, {"0", "0", "0", "1", "101"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(velmor_tool_test::split(text.out, '\n').size(), 12u) << text.out;
    EXPECT_NE(text.out.find("3 ranks x 1 thread"), std::string::npos) << text.out;
    const run_result refused = mpi_spectrum(2, {"0", "0", "0", "1", "101", "--density", "x.png"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    // Once, from rank 0; mpirun adds its own lines about the exit status.
    const std::string said =
        "velmor-mpi spectrum: velmor-mpi spectrum draws no density plot; "
        "velmor spectrum --density does\n";
    const std::size_t first = refused.err.find(said);
    ASSERT_NE(first, std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find(said, first + 1), std::string::npos) << refused.err;
}

// A rank killed while the others wait for it in the iteration: every rank ends, well before the
// limit, and no report is printed.
TEST(MpiSpectrum, ADeadRankEndsEveryRank) {
    const std::string kill_rank_one =
        "if [ \"${OMPI_COMM_WORLD_RANK:-0}\" = 1 ]; then (sleep 1; kill -9 $$) & fi; exec \"$@\"";
    const run_result r = mpi_spectrum(
        2, {"0", "0", "0", "1", "1009", "--no-symmetry", "--tol", "1e-14", "--threads", "1"},
        kill_rank_one);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.exit_code, 124) << "mpirun did not end within the limit";
    EXPECT_EQ(r.out, "");
}

}  // namespace
