// velmor census against velmor_build and libvelmor_census: its JSON and text hold the graph's
// counts, largest components and histogram wherever the graph can be built, the census's own
// beyond, in both modes; progress on a terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "tool_expectations.hpp"
#include "tool_process.hpp"
#include "velmor/census.hpp"
#include "velmor/velmor.hpp"

namespace velmor_tool_test {
namespace {

nlohmann::json census_json(const surface &s, std::vector<std::string> rest = {}) {
    rest.insert(rest.begin(), "--json");
    const run_result r = run_tool(with("census", s, rest));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

// The JSON's counts, largest components (by size, table order among equals) and histogram are
// the graph's; the census figures are present and plausible.
TEST(ToolCensus, JsonHoldsTheGraphsComponents) {
    const surface surfaces[] = {{0, 0, 0, 0, 2},
                                {0, 0, 0, 4, 31},
                                {-5, 7, 2147483647, 4, 101},
                                {0, 0, 0, 4, 1009},
                                {0, 0, 3, 10, 211}};
    for (const surface &s : surfaces)
        for (const std::vector<std::string> &mode :
             {std::vector<std::string>{}, {"--exhaustive", "--threads", "3"}}) {
            SCOPED_TRACE("p = " + std::to_string(s.p) + (mode.empty() ? "" : ", exhaustive"));
            const nlohmann::json doc = census_json(s, mode);
            const velmor::graph g = s.build();
            EXPECT_EQ(doc["a"], s.a);
            EXPECT_EQ(doc["p"], s.p);
            EXPECT_EQ(doc["nodes"], g.node_count());
            EXPECT_EQ(doc["components"], g.component_count());
            EXPECT_EQ(doc["method"],
                      mode.empty() && s.p > 2
                          ? (s.d == 4 || s.d == 10 ? doc["method"].get<std::string>() : "certified")
                          : "exhaustive");
            const std::vector<velmor_component> sorted = by_size(g);
            const nlohmann::json &largest = doc["largest_components"];
            ASSERT_EQ(largest.size(), std::min<std::size_t>(10, sorted.size()));
            for (std::size_t k = 0; k < largest.size(); ++k) {
                EXPECT_EQ(largest[k]["first"], sorted[k].root) << k;
                EXPECT_EQ(largest[k]["x"], sorted[k].root_node->x) << k;
                EXPECT_EQ(largest[k]["y"], sorted[k].root_node->y) << k;
                EXPECT_EQ(largest[k]["z"], sorted[k].root_node->z) << k;
                EXPECT_EQ(largest[k]["size"], sorted[k].size) << k;
            }
            std::map<uint32_t, uint32_t> histogram;
            for (const nlohmann::json &bin : doc["size_histogram"])
                histogram[bin["min"].get<uint32_t>()] = bin["components"].get<uint32_t>();
            EXPECT_EQ(histogram, size_classes(g));
            EXPECT_GE(doc["threads"].get<int>(), 1);
            EXPECT_GT(doc["census_peak_bytes"].get<uint64_t>(), 0u);
            EXPECT_GE(doc["peak_memory_bytes"].get<uint64_t>(),
                      doc["census_peak_bytes"].get<uint64_t>());
            EXPECT_GE(doc["x_moves_followed"].get<uint64_t>(), 1u);
        }
}

// Beyond the build's reach the text gives the census's figures: the Markoff surface at the
// largest prime below 10^5.
TEST(ToolCensus, TextBeyondTheBuildsModulus) {
    const run_result r = run_tool({"census", "0", "0", "0", "0", "99991", "--top", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const velmor::census_result c = velmor::census(0, 0, 0, 0, 99991, {.threads = 0});
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[0], "surface      x^2 + y^2 + z^2 = xyz + 0x + 0y + 0z + 0 (mod 99991)");
    EXPECT_EQ(lines[1], "nodes        " + std::to_string(c.node_count()));
    EXPECT_EQ(lines[2], "components   2");
    EXPECT_EQ(lines[3],
              "method       certified: sampled x-moves, every component but the "
              "largest proved closed");
    EXPECT_TRUE(lines[4].starts_with("x-moves      ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("time         ")) << lines[5];
    EXPECT_EQ(lines[7], "largest components (1 of 2):");
    const velmor_census_component giant = c.components()[1];
    char triple[64], row[128];
    std::snprintf(triple, sizeof triple, "(%u, %u, %u)", giant.x, giant.y, giant.z);
    std::snprintf(row, sizeof row, "%16llu  %-30s  %16llu",
                  static_cast<unsigned long long>(giant.first), triple,
                  static_cast<unsigned long long>(giant.size));
    EXPECT_EQ(lines[9], row);
    EXPECT_TRUE(contains(r.out, "component sizes:")) << r.out;  // 2 components, 1 listed
    EXPECT_TRUE(lines.back().starts_with("peak memory  ")) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// --top 0 lists no component: no list, no title, no table header, but the histogram of them
// all, in the census's text and in info's; the JSON's list is empty.
TEST(ToolCensus, TopZeroListsNoComponent) {
    for (const char *command : {"census", "info"}) {
        SCOPED_TRACE(command);
        const run_result r = run_tool({command, "1", "2", "3", "4", "5", "--top", "0"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(contains(r.out, "largest components")) << r.out;
        EXPECT_FALSE(contains(r.out, "(x, y, z)")) << r.out;
        EXPECT_TRUE(contains(r.out, "component sizes:\n")) << r.out;
        const run_result json =
            run_tool({command, "1", "2", "3", "4", "5", "--top", "0", "--json"});
        ASSERT_EQ(json.exit_code, 0) << json.err;
        const nlohmann::json doc = nlohmann::json::parse(json.out);
        EXPECT_TRUE(doc["largest_components"].is_array() && doc["largest_components"].empty())
            << json.out;
    }
}

// On a terminal the census shows its progress on stderr (the test-only hook
// VELMOR_TEST_PROGRESS_AFTER_MS=0 shows it at once); stdout stays clean.
TEST(ToolCensus, ProgressOnATerminal) {
    const terminal_run t =
        run_on_terminal({"census", "0", "0", "0", "0", "10007", "--exhaustive", "--threads", "1"},
                        with_hooks("VELMOR_TEST_PROGRESS_AFTER_MS=0"));
    EXPECT_EQ(t.result.exit_code, 0) << t.terminal;
    EXPECT_TRUE(contains(t.terminal, "census: following x-moves ")) << t.terminal;
    EXPECT_TRUE(contains(t.terminal, " of 100110029 nodes)")) << t.terminal;
    EXPECT_TRUE(contains(t.terminal, " left at ")) << t.terminal;  // once the rate is known
    EXPECT_TRUE(contains(t.terminal, " nodes/s (")) << t.terminal;
    EXPECT_FALSE(contains(t.result.out, "\r")) << t.result.out;
    EXPECT_TRUE(contains(t.result.out, "method       exhaustive")) << t.result.out;
}

double seconds_of_clock(const std::string &clock) {  // "1:05" or "2:35:17"
    double seconds = 0;
    for (const std::string &part : split(clock, ':'))
        seconds = seconds * 60 + std::stod(part);
    return seconds;
}

// An exhaustive census that will take longer than the threshold (a minute; the test-only hooks
// time its x-moves for 300 ms and lower the threshold) says how long before it goes on, on
// stderr whether or not it is a terminal, and its estimate is about the time it takes. A census
// expected to end sooner, and a certified one, say nothing.
TEST(ToolCensus, ALongExhaustiveCensusSaysItsEstimateFirst) {
    const std::vector<std::string> exhaustive = {
        "census", "0", "0", "0", "0", "10007", "--exhaustive", "--threads", "1"};
    launch timed;
    timed.hooks = {"VELMOR_TEST_CENSUS_SAMPLE_MS=300", "VELMOR_TEST_CENSUS_ESTIMATE_OVER_MS=0"};
    const run_result r = run_tool(exhaustive, timed);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    const std::string opening = "velmor census: the exhaustive census will take about ";
    const std::string closing = " (min:s) in all, following 100110029 x-moves at ";
    ASSERT_TRUE(err[0].starts_with(opening) && contains(err[0], closing)) << err[0];
    ASSERT_TRUE(err[0].ends_with(" a second")) << err[0];
    const double estimate =
        seconds_of_clock(err[0].substr(opening.size(), err[0].find(closing) - opening.size()));
    const std::string time_line = "time         ";
    const std::size_t at = r.out.find(time_line);
    ASSERT_NE(at, std::string::npos) << r.out;
    const double took = std::stod(r.out.substr(at + time_line.size()));
    EXPECT_LE(estimate, 4 * took + 1) << err[0] << "; took " << took << " s";
    EXPECT_GE(estimate, took / 4 - 1) << err[0] << "; took " << took << " s";

    const struct {
        std::vector<std::string> args;
        std::vector<std::string> hooks;
    } quiet_runs[] = {
        {exhaustive, {"VELMOR_TEST_CENSUS_SAMPLE_MS=300"}},
        {{"census", "0", "0", "0", "0", "10007"},
         {"VELMOR_TEST_CENSUS_SAMPLE_MS=0", "VELMOR_TEST_CENSUS_ESTIMATE_OVER_MS=0"}},
    };
    for (const auto &run : quiet_runs) {
        launch how;
        how.hooks = run.hooks;
        const run_result quiet = run_tool(run.args, how);
        EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
        EXPECT_TRUE(quiet.err.empty()) << run.hooks[0] << ": " << quiet.err;
    }
}

}  // namespace
}  // namespace velmor_tool_test
