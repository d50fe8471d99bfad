// velmor distances, path and diameter against libvelmor_distance and the built graph: the JSON
// holds the library's answers, the default start is the largest component's first node, and
// failures are said with their sizes and exit status 1, bad arguments with status 2.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tool_process.hpp"
#include "velmor/census.hpp"
#include "velmor/distance.hpp"
#include "velmor/velmor.hpp"

namespace velmor_tool_test {
namespace {

// A nonzero exit is only recorded here, since EXPECT_EQ does not stop the function. Output that is
// not JSON then makes parse throw, which GoogleTest reports as a failure of the calling test.
nlohmann::json json_of(const std::vector<std::string> &args) {
    const run_result r = run_tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

TEST(ToolDistance, DistancesAreTheLibrarysFromTheLargestComponentsFirstNode) {
    for (const surface &s : {surface{0, 0, 0, 0, 101}, surface{0, 0, 0, 4, 31}}) {
        SCOPED_TRACE("p = " + std::to_string(s.p));
        const velmor::graph g = s.build();
        // largest_root gives an index into nodes(), and the same index serves component_of below.
        const velmor_node &first = g.nodes()[velmor::largest_root(g)];
        const nlohmann::json doc = json_of(with("distances", s, {"--json", "--threads", "2"}));
        EXPECT_EQ(doc["from"], nlohmann::json({first.x, first.y, first.z}));
        // No --from was passed above, so equal histograms also show that the tool searched from
        // this node.
        const velmor::distances_result r =
            velmor::distances(s.a, s.b, s.c, s.d, s.p, {first.x, first.y, first.z});
        EXPECT_EQ(doc["histogram"].get<std::vector<uint64_t>>(),
                  std::vector<uint64_t>(r.histogram().begin(), r.histogram().end()));
        EXPECT_EQ(doc["component_size"], g.component_of(velmor::largest_root(g)).size);
        EXPECT_EQ(doc["eccentricity"], r->eccentricity);
    }
    // --from and the bar chart.
    const run_result text =
        run_tool(with("distances", {0, 0, 0, 0, 101}, {"--from", "3", "3", "3"}));
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("eccentricity  16"), std::string::npos) << text.out;
    // The row for distance 13 is matched with its padding, so a change of column widths fails here
    // too.
    EXPECT_NE(text.out.find("      13            2490  " + std::string(50, '#')), std::string::npos)
        << text.out;
}

TEST(ToolDistance, PathAndDiameterSayWhatTheLibraryFound) {
    const nlohmann::json path =
        json_of({"path", "0", "0", "0", "0", "101", "3", "3", "3", "0", "1", "10", "--json"});
    EXPECT_EQ(path["length"], velmor::path(0, 0, 0, 0, 101, {3, 3, 3}, {0, 1, 10})->length);
    // A path of n moves visits n + 1 nodes. ASSERT guards the indexing below: the two ends differ,
    // so a right length is at least 1 and steps[1] exists.
    ASSERT_EQ(path["steps"].size(), path["length"].get<std::size_t>() + 1);
    // The start is reached by no move, so its entry is null.
    EXPECT_TRUE(path["steps"][0]["move"].is_null());
    EXPECT_EQ(path["steps"][1]["move"].get<std::string>().size(), 1u);

    // There are only 31³ = 29791 triples mod 31, so 100000 searches outnumber the nodes and the
    // two bounds are expected to meet.
    const nlohmann::json d = json_of({"diameter", "0", "0", "0", "0", "31", "--from", "3", "3", "3",
                                      "--searches", "100000", "--json"});
    EXPECT_EQ(d["exact"], true);
    EXPECT_EQ(d["lower"], d["upper"]);
}

TEST(ToolDistance, FailuresAndBadArguments) {
    struct failing {
        std::vector<std::string> args;
        int exit_code;
        const char *words;
    };
    // Mod 5, (0, 1, 3) is a solution because 0 + 1 + 9 = 10 ≡ 0 = xyz, but no path joins it to (0,
    // 0, 0), a component by itself. Mod 7, (1, 2, 3) is none: 14 ≡ 0 while xyz = 6.
    const failing cases[] = {
        {{"path", "0", "0", "0", "0", "5", "0", "0", "0", "0", "1", "3"},
         1,
         "no path: the nodes lie in components of sizes 1 and 40 (VELMOR_ERR_NO_PATH)"},
        {{"distances", "0", "0", "0", "0", "7", "--from", "1", "2", "3"}, 1, "is not a solution"},
        {{"distances", "0", "0", "0", "0", "9"}, 1, "p = 9 is not prime"},
        {{"path", "0", "0", "0", "0", "7", "0", "0", "0"}, 2, "expected A B C D P X1 Y1 Z1"},
        {{"diameter", "0", "0", "0", "0", "7", "--searches", "0"}, 2, "at least 1"},
    };
    for (const failing &f : cases) {
        SCOPED_TRACE(f.words);
        const run_result r = run_tool(f.args);
        EXPECT_EQ(r.exit_code, f.exit_code);
        EXPECT_NE(r.err.find(f.words), std::string::npos) << r.err;
        // The message goes to stderr alone, so a reader of stdout never gets a partial result in
        // these cases.
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
}  // namespace velmor_tool_test
