// velmor spectrum, run as a child process: its values against libvelmor_spectral's own call in
// the text and the JSON, the choice of component, a component of one node, an iteration that
// does not converge, the density plot read back as a PNG and the file it replaces, Ctrl-C,
// progress on a terminal, and invalid arguments.
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tool_process.hpp"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace {

using namespace velmor_tool_test;

constexpr double two_sqrt2 = 2 * std::numbers::sqrt2;

// What `velmor spectrum` reports, read from its text or from its JSON.
struct spectrum_report {
    int64_t root = -1, n = -1;
    std::optional<double> lambda2, lambda2_bound, gap;
    double lambda_min = NAN, lambda_min_bound = NAN, two_sqrt2 = NAN;
    int64_t steps = -1, matvecs = -1;
    double seconds = NAN;
};

// The text's fields: the label in the first 21 columns, the value after them.
std::map<std::string, std::string> text_fields(const std::string &out) {
    std::map<std::string, std::string> fields;
    for (const std::string &line : lines_of(out)) {
        if (line.size() < 23) continue;
        std::string label = line.substr(0, 21);
        label.erase(label.find_last_not_of(' ') + 1);
        fields[label] = line.substr(22);
    }
    return fields;
}

// " 2.884851883012 +- 7.7e-13" as its value and bound.
std::pair<double, double> value_and_bound(const std::string &text) {
    double value = NAN, bound = NAN;
    EXPECT_EQ(std::sscanf(text.c_str(), "%lf +- %lf", &value, &bound), 2) << text;
    return {value, bound};
}

spectrum_report read_text(const std::string &out) {
    std::map<std::string, std::string> fields = text_fields(out);
    spectrum_report report;
    long long root = -1, n = -1, steps = -1, matvecs = -1;
    EXPECT_EQ(std::sscanf(fields["component"].c_str(), "root %lld, %lld of", &root, &n), 2) << out;
    report.root = root;
    report.n = n;
    if (!fields["lambda_2"].starts_with(" none")) {
        const auto [lambda2, bound] = value_and_bound(fields["lambda_2"]);
        report.lambda2 = lambda2;
        report.lambda2_bound = bound;
        const auto [gap, gap_bound] = value_and_bound(fields["3 - lambda_2"]);
        report.gap = gap;
        EXPECT_EQ(gap_bound, bound);
        const auto [above, above_bound] = value_and_bound(fields["lambda_2 - 2*sqrt(2)"]);
        EXPECT_NEAR(above, lambda2 - two_sqrt2, 2e-12);
    }
    std::tie(report.lambda_min, report.lambda_min_bound) = value_and_bound(fields["lambda_min"]);
    report.two_sqrt2 = std::stod(fields["2*sqrt(2)"]);
    EXPECT_EQ(std::sscanf(fields["lanczos"].c_str(), "%lld steps, %lld operator applications",
                          &steps, &matvecs),
              2)
        << out;
    report.steps = steps;
    report.matvecs = matvecs;
    report.seconds = std::stod(fields["time"]);
    EXPECT_TRUE(fields["peak memory"].find(" beside the graph)") != std::string::npos) << out;
    return report;
}

std::optional<double> number_or_null(const nlohmann::json &value) {
    if (value.is_null()) return std::nullopt;
    return value.get<double>();
}

spectrum_report read_json(const std::string &out) {
    const nlohmann::json doc = nlohmann::json::parse(out);
    // The keys every consumer may rely on, besides the ones read below.
    for (const char *key :
         {"a", "b", "c", "d", "p", "nodes", "status", "tol", "max_steps", "threads",
          "build_seconds", "spectral_peak_bytes", "peak_memory_bytes", "lambda2_minus_two_sqrt2"})
        EXPECT_TRUE(doc.contains(key)) << key;
    spectrum_report report;
    report.root = doc.at("root").get<int64_t>();
    report.n = doc.at("n").get<int64_t>();
    report.lambda2 = number_or_null(doc.at("lambda2"));
    report.lambda2_bound = number_or_null(doc.at("lambda2_bound"));
    report.gap = number_or_null(doc.at("spectral_gap"));
    report.lambda_min = doc.at("lambda_min").get<double>();
    report.lambda_min_bound = doc.at("lambda_min_bound").get<double>();
    report.two_sqrt2 = doc.at("two_sqrt2").get<double>();
    report.steps = doc.at("steps").get<int64_t>();
    report.matvecs = doc.at("matvecs").get<int64_t>();
    report.seconds = doc.at("seconds").get<double>();
    return report;
}

struct format {
    std::string name;
    std::vector<std::string> options;
    spectrum_report (*read)(const std::string &);
};
const format formats[] = {{"text", {}, read_text}, {"json", {"--json"}, read_json}};

// One large component, many small ones of sizes 2 to 128 (d = 4), negative and extreme
// coefficients.
const surface surfaces[] = {
    {0, 0, 0, 0, 101}, {0, 0, 0, 4, 31}, {1, 2, 3, -4, 53}, {-1, 7, INT32_MIN, 3, 13}};

// The same component's values from the tool on the full operator and from the library agree
// within their bounds; the steps and applications are the library's exactly, since its results do
// not depend on the thread count.
TEST(ToolSpectrum, ValuesAgreeWithTheLibraryInEveryFormat) {
    constexpr double tol = 1e-9;
    for (const format &f : formats) {
        SCOPED_TRACE(f.name);
        for (const surface &s : surfaces) {
            SCOPED_TRACE(s.p);
            const velmor::graph g = s.build();
            for (const velmor_component &c : g.components()) {
                if (c.size < 2) continue;
                SCOPED_TRACE(c.root);
                std::vector<std::string> rest = {
                    "--root", std::to_string(c.root), "--threads", "2", "--tol",
                    "1e-9",   "--no-symmetry"};
                rest.insert(rest.end(), f.options.begin(), f.options.end());
                const run_result r = run_tool(with("spectrum", s, rest));
                ASSERT_EQ(r.exit_code, 0) << r.err;
                EXPECT_TRUE(r.err.empty()) << "progress drawn on a pipe: " << r.err;
                const spectrum_report got = f.read(r.out);
                velmor::spectral::extremes_options options;
                options.tol = tol;
                const velmor_extremes want = velmor::spectral::extremes(g, c.root, options);
                EXPECT_EQ(got.root, c.root);
                EXPECT_EQ(got.n, c.size);
                ASSERT_TRUE(got.lambda2 && got.lambda2_bound && got.gap);
                EXPECT_LE(*got.lambda2_bound, tol);
                EXPECT_LE(got.lambda_min_bound, tol);
                // The text rounds to 12 decimals.
                const double printed = f.name == "text" ? 1e-12 : 0;
                EXPECT_NEAR(*got.lambda2, want.lambda2,
                            *got.lambda2_bound + want.lambda2_bound + printed);
                EXPECT_NEAR(got.lambda_min, want.lambda_min,
                            got.lambda_min_bound + want.lambda_min_bound + printed);
                EXPECT_NEAR(*got.gap, 3 - *got.lambda2, 2 * printed + 1e-15);
                EXPECT_NEAR(got.two_sqrt2, two_sqrt2, printed);
                EXPECT_EQ(got.steps, want.steps);
                EXPECT_EQ(got.matvecs, static_cast<int64_t>(want.matvecs));
                EXPECT_GE(got.seconds, 0.0);
            }
        }
    }
}

// --lambda2-only certifies λ₂ alone, through the blocks and on the full operator: the same λ₂
// within the bounds as both values, no λ_min, and no more applications.
TEST(ToolSpectrum, Lambda2OnlyCertifiesLambda2WithFewerApplications) {
    for (const surface &s : {surface{0, 0, 0, 0, 101}, surface{1, 2, 3, -4, 53}}) {
        for (const bool symmetry : {true, false}) {
            SCOPED_TRACE(testing::Message() << s.p << (symmetry ? " symmetric" : " full"));
            std::vector<std::string> rest = {"--json", "--tol", "1e-9", "--threads", "2"};
            if (!symmetry) rest.push_back("--no-symmetry");
            const run_result both = run_tool(with("spectrum", s, rest));
            rest.push_back("--lambda2-only");
            const run_result alone = run_tool(with("spectrum", s, rest));
            ASSERT_EQ(both.exit_code, 0) << both.err;
            ASSERT_EQ(alone.exit_code, 0) << alone.err;
            const nlohmann::json b = nlohmann::json::parse(both.out);
            const nlohmann::json a = nlohmann::json::parse(alone.out);
            EXPECT_TRUE(a["lambda2_only"].get<bool>());
            EXPECT_FALSE(b["lambda2_only"].get<bool>());
            EXPECT_TRUE(a["lambda_min"].is_null());
            EXPECT_TRUE(a["lambda_min_bound"].is_null());
            const double bound = a["lambda2_bound"].get<double>();
            EXPECT_LE(bound, 1e-9);
            EXPECT_NEAR(a["lambda2"].get<double>(), b["lambda2"].get<double>(),
                        bound + b["lambda2_bound"].get<double>());
            EXPECT_LE(a["matvecs"].get<uint64_t>(), b["matvecs"].get<uint64_t>());
            EXPECT_EQ(a.contains("symmetry"), symmetry);
        }
    }
}

// --basis-memory changes the full operator's applications, never the values.
TEST(ToolSpectrum, BasisMemoryChangesTheApplicationsOnly) {
    const surface s{0, 0, 0, 0, 101};
    const run_result none =
        run_tool(with("spectrum", s, {"--json", "--basis-memory", "0", "--no-symmetry"}));
    ASSERT_EQ(none.exit_code, 0) << none.err;
    const spectrum_report frugal = read_json(none.out);
    EXPECT_EQ(frugal.matvecs, 2 * frugal.steps + 2);
    for (const char *memory : {"64K", "1G", "auto"}) {
        SCOPED_TRACE(memory);
        const run_result r =
            run_tool(with("spectrum", s, {"--json", "--basis-memory", memory, "--no-symmetry"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const spectrum_report got = read_json(r.out);
        EXPECT_EQ(got.lambda2, frugal.lambda2);
        EXPECT_EQ(got.lambda2_bound, frugal.lambda2_bound);
        EXPECT_EQ(got.lambda_min, frugal.lambda_min);
        EXPECT_EQ(got.lambda_min_bound, frugal.lambda_min_bound);
        EXPECT_EQ(got.steps, frugal.steps);
        // 64K is less than a MiB, which keeps nothing; 1G keeps every vector.
        EXPECT_EQ(got.matvecs, std::string(memory) == "64K" ? frugal.matvecs : got.steps + 2);
    }
}

TEST(ToolSpectrum, LargestIsTheDefaultAndRootChoosesAComponent) {
    const surface s{0, 0, 0, 4, 53};
    const velmor::graph g = s.build();
    uint32_t largest = 0, size = 0;
    for (const velmor_component &c : g.components())
        if (c.size > size) std::tie(largest, size) = std::pair(c.root, c.size);
    uint32_t other = largest;
    for (const velmor_component &c : g.components())
        if (c.size >= 2 && c.size < size) other = c.root;
    ASSERT_NE(other, largest);
    const struct {
        std::vector<std::string> choice;
        uint32_t root;
        bool largest;
    } cases[] = {{{}, largest, true},
                 {{"--largest"}, largest, true},
                 {{"--root", std::to_string(other)}, other, false},
                 {{"--root", std::to_string(largest)}, largest, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice.empty() ? "default" : c.choice.back());
        std::vector<std::string> rest = c.choice;
        rest.push_back("--json");
        const run_result r = run_tool(with("spectrum", s, rest));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc.at("root").get<uint32_t>(), c.root);
        EXPECT_EQ(doc.at("n").get<uint32_t>(), g.component_of(c.root).size);
        EXPECT_EQ(doc.at("largest").get<bool>(), c.largest);
    }
}

// A component of one node has no λ₂: the tool reports its λ_min = 3, says why λ₂ is missing,
// exits with 1 and leaves an existing plot file as it was.
TEST(ToolSpectrum, ASingleNodeComponentReportsOnlyLambdaMin) {
    const surface s{0, 0, 0, 0, 2};  // node 0 is a component of its own
    const std::string message =
        "velmor spectrum: the component of root 0 has one node: its matrix is [3], with no "
        "eigenvalue below 3 (VELMOR_ERR_SINGLE_NODE)";
    for (const format &f : formats) {
        SCOPED_TRACE(f.name);
        scratch_dir dir;
        std::ofstream(dir.file("plot.png")) << "old plot";
        std::vector<std::string> rest = {"--root", "0", "--density", dir.file("plot.png")};
        rest.insert(rest.end(), f.options.begin(), f.options.end());
        const run_result r = run_tool(with("spectrum", s, rest));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_TRUE(contains(r.err, "no density plot written to " + dir.file("plot.png"))) << r.err;
        const spectrum_report got = f.read(r.out);
        EXPECT_EQ(got.root, 0);
        EXPECT_EQ(got.n, 1);
        EXPECT_FALSE(got.lambda2 || got.lambda2_bound || got.gap);
        EXPECT_EQ(got.lambda_min, 3.0);
        EXPECT_EQ(got.lambda_min_bound, 0.0);
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"plot.png"});
        EXPECT_EQ(slurp(dir.file("plot.png")), "old plot");
    }
    const run_result text = run_tool(with("spectrum", s, {"--root", "0"}));
    EXPECT_TRUE(contains(text.out, "lambda_2               none: one node")) << text.out;
    const nlohmann::json doc =
        nlohmann::json::parse(run_tool(with("spectrum", s, {"--root", "0", "--json"})).out);
    EXPECT_EQ(doc.at("status"), "VELMOR_ERR_SINGLE_NODE");
}

// Steps run out before the bounds reach tol, or more steps could not lower them (rounding holds
// them above a tol this low), on the full operator: the last values are printed with their true
// bounds, which are the library's, and the exit status is 1.
TEST(ToolSpectrum, UnconvergedValuesArePrintedWithTheirBounds) {
    {
        const run_result r = run_tool({"spectrum", "0", "0", "0", "0", "31", "--tol", "2.5e-15"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err,
                             "above tol = 2.5e-15 for the values asked for, and more steps "
                             "would not lower them (the Krylov space is exhausted, or "
                             "rounding holds them there): raise tol "
                             "(VELMOR_ERR_NOT_CONVERGED)"))
            << r.err;
        EXPECT_TRUE(contains(r.out, "tol 2.5e-15 not reached")) << r.out;
    }
    const surface s{0, 0, 0, 0, 13};
    const velmor::graph g = s.build();
    velmor::spectral::extremes_options options;
    options.tol = 1e-14;
    options.max_steps = 40;
    std::optional<velmor_extremes> want;
    try {
        (void)velmor::spectral::extremes(g, 1, options);
    } catch (const velmor::spectral::error &e) {
        ASSERT_EQ(e.status(), VELMOR_ERR_NOT_CONVERGED);
        ASSERT_NE(e.values(), nullptr);
        want = *e.values();
    }
    ASSERT_TRUE(want);
    for (const format &f : formats) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> rest = {"--tol", "1e-14", "--max-steps", "40", "--no-symmetry"};
        rest.insert(rest.end(), f.options.begin(), f.options.end());
        const run_result r = run_tool(with("spectrum", s, rest));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err,
                             "velmor spectrum: the component of root 1 did not converge: 40 "
                             "Lanczos steps left bounds "))
            << r.err;
        EXPECT_TRUE(contains(r.err, ": raise max_steps or tol (VELMOR_ERR_NOT_CONVERGED)"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "(VELMOR_ERR_NOT_CONVERGED)")) << r.err;
        const spectrum_report got = f.read(r.out);
        EXPECT_EQ(got.steps, 40);
        ASSERT_TRUE(got.lambda2_bound);
        // The text prints bounds to two digits and values to 12 decimals; the JSON exactly.
        const double digits = f.name == "text" ? 0.05 : 0, decimals = f.name == "text" ? 1e-12 : 0;
        EXPECT_NEAR(*got.lambda2_bound, want->lambda2_bound, want->lambda2_bound * digits);
        EXPECT_NEAR(got.lambda_min_bound, want->lambda_min_bound, want->lambda_min_bound * digits);
        EXPECT_NEAR(*got.lambda2, want->lambda2, decimals);
        EXPECT_NEAR(got.lambda_min, want->lambda_min, decimals);
    }
}

// By default the tool goes through the symmetries: its values and blocks are the library's
// symmetric call's, the text names the blocks of λ₂ and λ_min, and the JSON holds every block. A
// surface without symmetries gives the full operator's values either way.
TEST(ToolSpectrum, SymmetriesAreTheDefaultAndNoSymmetryComparesWithTheFullOperator) {
    for (const surface &s :
         {surface{0, 0, 0, 0, 101}, surface{2, 2, 2, 1, 61}, surface{1, 2, 3, -4, 53}}) {
        SCOPED_TRACE(s.p);
        const velmor::graph g = s.build();
        const run_result json = run_tool(with("spectrum", s, {"--json", "--tol", "1e-9"}));
        ASSERT_EQ(json.exit_code, 0) << json.err;
        const nlohmann::json doc = nlohmann::json::parse(json.out);
        velmor::spectral::extremes_options options;
        options.tol = 1e-9;
        options.threads = 0;
        const uint32_t root = doc.at("root").get<uint32_t>();
        const velmor_symmetric_extremes want =
            velmor::spectral::symmetric_extremes(g, root, options);
        EXPECT_EQ(doc.at("lambda2").get<double>(), want.extremes.lambda2);
        EXPECT_EQ(doc.at("lambda_min").get<double>(), want.extremes.lambda_min);
        EXPECT_EQ(doc.at("steps").get<uint32_t>(), want.extremes.steps);
        const nlohmann::json &symmetry = doc.at("symmetry");
        EXPECT_EQ(symmetry.at("group_order").get<uint32_t>(), want.group_order);
        EXPECT_EQ(symmetry.at("lambda2_block").get<std::string>(),
                  want.blocks[want.lambda2_block].label);
        EXPECT_EQ(symmetry.at("lambda2_multiplicity").get<uint32_t>(), want.lambda2_multiplicity);
        ASSERT_EQ(symmetry.at("blocks").size(), want.block_count);
        for (uint32_t k = 0; k < want.block_count; ++k) {
            EXPECT_EQ(symmetry.at("blocks")[k].at("block").get<std::string>(),
                      want.blocks[k].label);
            EXPECT_EQ(symmetry.at("blocks")[k].at("size").get<uint64_t>(), want.blocks[k].size);
        }
        const run_result text = run_tool(with("spectrum", s, {"--tol", "1e-9"}));
        ASSERT_EQ(text.exit_code, 0) << text.err;
        EXPECT_EQ(contains(text.out, "lambda_2 block"), want.group_order > 1) << text.out;
        if (want.group_order > 1) {
            EXPECT_TRUE(contains(text.out, std::string("lambda_2 block        ") +
                                               want.blocks[want.lambda2_block].label +
                                               " (dimension "))
                << text.out;
        }
        const run_result full =
            run_tool(with("spectrum", s, {"--json", "--tol", "1e-9", "--no-symmetry"}));
        ASSERT_EQ(full.exit_code, 0) << full.err;
        const nlohmann::json plain = nlohmann::json::parse(full.out);
        EXPECT_FALSE(plain.contains("symmetry"));
        const velmor_extremes whole = velmor::spectral::extremes(g, root, options);
        EXPECT_EQ(plain.at("lambda2").get<double>(), whole.lambda2);
        EXPECT_EQ(plain.at("steps").get<uint32_t>(), whole.steps);
        EXPECT_NEAR(doc.at("lambda2").get<double>(), whole.lambda2,
                    whole.lambda2_bound + want.extremes.lambda2_bound);
    }
}

// The multiplicities say what the library certified: the Cayley cubic d = 4 at p = 29 holds
// λ₂ twice and λ_min four times inside blocks of dimension 1, each exact, in blocks of distinct
// names; a component without symmetries counts its simple λ₂ exactly too; a one-orbit block's
// zero prints without a sign.
TEST(ToolSpectrum, MultiplicitiesSayWhetherTheyAreExact) {
    const run_result text = run_tool({"spectrum", "0", "0", "0", "4", "29", "--root", "3"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "of the group of order 4, multiplicity 2\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "of the group of order 4, multiplicity 4\n")) << text.out;
    const run_result json =
        run_tool({"spectrum", "0", "0", "0", "4", "29", "--root", "3", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const nlohmann::json symmetry = nlohmann::json::parse(json.out).at("symmetry");
    EXPECT_EQ(symmetry.at("lambda2_multiplicity").get<uint32_t>(), 2u);
    EXPECT_FALSE(symmetry.at("lambda2_multiplicity_at_least").get<bool>());
    EXPECT_EQ(symmetry.at("lambda_min_multiplicity").get<uint32_t>(), 4u);
    EXPECT_FALSE(symmetry.at("lambda_min_multiplicity_at_least").get<bool>());
    std::set<std::string> names;
    for (const auto &block : symmetry.at("blocks"))
        EXPECT_TRUE(names.insert(block.at("block").get<std::string>()).second) << json.out;

    const run_result plain = run_tool({"spectrum", "1", "2", "3", "4", "53", "--json"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const nlohmann::json one = nlohmann::json::parse(plain.out).at("symmetry");
    EXPECT_EQ(one.at("group_order").get<uint32_t>(), 1u);
    EXPECT_EQ(one.at("lambda2_multiplicity").get<uint32_t>(), 1u);
    EXPECT_FALSE(one.at("lambda2_multiplicity_at_least").get<bool>());

    const run_result orbit =
        run_tool({"spectrum", "0", "0", "0", "4", "13", "--root", "27", "--json"});
    ASSERT_EQ(orbit.exit_code, 0) << orbit.err;
    EXPECT_FALSE(contains(orbit.out, "-0.0")) << orbit.out;
    EXPECT_TRUE(contains(orbit.out, "\"top\": 0.0,")) << orbit.out;
}

struct surface_deleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};

// The plot read back by cairo's own PNG reader: a 1000 × 620 image in which the density's fill
// and the red Kesten–McKay curve both cover a part.
void expect_density_plot(const std::string &path) {
    const std::string bytes = slurp(path);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::unique_ptr<cairo_surface_t, surface_deleter> image(
        cairo_image_surface_create_from_png(path.c_str()));
    ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
    const int width = cairo_image_surface_get_width(image.get());
    const int height = cairo_image_surface_get_height(image.get());
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 620);
    const unsigned char *data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    int64_t fill = 0, red = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, data + y * stride + 4 * x, 4);
            const int r = (pixel >> 16) & 0xff, gr = (pixel >> 8) & 0xff, b = pixel & 0xff;
            fill += b > 200 && r < 180 && gr > 170 && gr < 210;
            red += r > 170 && gr < 80 && b < 80;
        }
    EXPECT_GT(fill, width * height / 10) << "the density's fill";
    EXPECT_GT(red, 1000) << "the Kesten-McKay curve";
}

TEST(ToolSpectrum, DensityPlotReplacesAnExistingFileWhole) {
    const surface s{0, 0, 0, 0, 101};
    scratch_dir dir;
    const std::string plot = dir.file("plot.png");
    std::ofstream(plot) << "an old plot, longer than nothing";
    ASSERT_EQ(chmod(plot.c_str(), 0640), 0);
    const run_result r = run_tool(with("spectrum", s, {"--threads", "2", "--density", plot}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "wrote " + plot + ": 512 moments, 8 probes, 2048 applications"))
        << r.out;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"plot.png"});
    struct stat st {};
    ASSERT_EQ(stat(plot.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    expect_density_plot(plot);

    const run_result json = run_tool(
        with("spectrum", s, {"--json", "--density", dir.file("new.png"), "--threads", "2"}));
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const nlohmann::json density = nlohmann::json::parse(json.out).at("density");
    EXPECT_EQ(density.at("file"), dir.file("new.png"));
    EXPECT_EQ(density.at("moments"), 512);
    EXPECT_EQ(density.at("matvecs"), 2048);
    expect_density_plot(dir.file("new.png"));
}

// With standard output closed (`>&-`) the plot's temporary file does not take its place: the
// plot replaces the old file whole, holding the PNG and nothing of the report, whose failed
// write is reported.
TEST(ToolSpectrum, AClosedStandardOutputLeavesThePlotWhole) {
    scratch_dir dir;
    const std::string plot = dir.file("target.png");
    std::ofstream(plot) << "an old plot";
    launch how;
    how.closed = {1};
    const run_result r =
        run_tool({"spectrum", "0", "0", "0", "0", "101", "--threads", "2", "--density", plot}, how);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "velmor spectrum: cannot write to standard output: Bad file "
                         "descriptor"))
        << r.err;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"target.png"});
    expect_density_plot(plot);
}

// A plot that cannot be written fails before the work: nothing is printed or created.
TEST(ToolSpectrum, AnUnwritablePlotFailsFirst) {
    scratch_dir dir;
    const run_result r = run_tool(
        {"spectrum", "0", "0", "0", "0", "101", "--density", dir.file("missing/plot.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "velmor spectrum: cannot create " + dir.file("missing/plot.png")))
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(dir.listing().empty());
}

// Ctrl-C during a long run ends it with status 130 and leaves the plot file as it was, with no
// temporary file beside it. The signal comes once the temporary file exists, while the work
// (p = 1009 on one thread, then its density) still has seconds to go.
TEST(ToolSpectrum, InterruptExits130AndLeavesThePlotFile) {
    scratch_dir dir;
    const std::string plot = dir.file("plot.png");
    std::ofstream(plot) << "old plot";
    child c({"spectrum", "0", "0", "0", "0", "1009", "--threads", "1", "--density", plot});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dir.listing().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(dir.listing().size(), 2u) << "no temporary file appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.signal(SIGINT);
    const run_result r = c.finish();
    EXPECT_EQ(r.exit_code, 130) << "signal " << r.signal << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "velmor spectrum: interrupted")) << r.err;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"plot.png"});
    EXPECT_EQ(slurp(plot), "old plot");
}

// Every other catchable signal that ends a process, sent while the plot is being written (the
// test-only hook VELMOR_TEST_WRITE_STOP raises it at a chosen byte), also removes the plot's
// temporary file and leaves the old plot; Ctrl-C is the test above's.
TEST(ToolSpectrum, EverySignalLeavesThePlotFileAsItWas) {
    for (const auto &[name, number] :
         std::vector<std::pair<std::string, int>>{{"sighup", SIGHUP},
                                                  {"sigquit", SIGQUIT},
                                                  {"sigpipe", SIGPIPE},
                                                  {"sigterm", SIGTERM},
                                                  {"sigusr1", SIGUSR1},
                                                  {"sigusr2", SIGUSR2},
                                                  {"sigalrm", SIGALRM}}) {
        SCOPED_TRACE(name);
        scratch_dir dir;
        const std::string plot = dir.file("plot.png");
        std::ofstream(plot) << "old plot";
        launch how = with_hooks("VELMOR_TEST_WRITE_STOP=1000:" + name);
        how.no_core_dump = true;
        const run_result r = run_tool(
            {"spectrum", "0", "0", "0", "0", "53", "--threads", "2", "--density", plot}, how);
        EXPECT_EQ(r.signal, number) << "exit " << r.exit_code << ": " << r.err;
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"plot.png"});
        EXPECT_EQ(slurp(plot), "old plot");
    }
}

// On a terminal the running calls show their progress on stderr (the test-only hook
// VELMOR_TEST_PROGRESS_AFTER_MS=0 shows it at once instead of after a second); stdout stays
// clean. The full operator, since the blocks' runs at this p end before the first redraw.
TEST(ToolSpectrum, ProgressOnATerminal) {
    scratch_dir dir;
    const terminal_run t = run_on_terminal({"spectrum", "0", "0", "0", "0", "307", "--threads", "1",
                                            "--no-symmetry", "--density", dir.file("plot.png")},
                                           with_hooks("VELMOR_TEST_PROGRESS_AFTER_MS=0"));
    EXPECT_EQ(t.result.exit_code, 0) << t.terminal;
    EXPECT_TRUE(contains(t.terminal, "Lanczos step ")) << t.terminal;
    EXPECT_TRUE(contains(t.terminal, "density of states: [")) << t.terminal;
    EXPECT_TRUE(contains(t.terminal, " applications of A")) << t.terminal;
    EXPECT_FALSE(contains(t.result.out, "\r")) << t.result.out;
    EXPECT_TRUE(contains(t.result.out, "lambda_2 ")) << t.result.out;
}

TEST(ToolSpectrum, InvalidArgumentsAndLibraryFailures) {
    const struct {
        std::vector<std::string> args;  // after "spectrum"
        int exit_code;
        std::string message;
    } cases[] = {
        {{"0", "0", "0", "0", "2", "--root", "5"},
         1,
         "velmor spectrum: root 5 is not a node: the graph has 5 nodes (VELMOR_ERR_INVALID)"},
        {{"0", "0", "0", "0", "2", "--root", "3"},
         1,
         "velmor spectrum: root 3 is not a component root: node 3 belongs to the component with "
         "root 1 (VELMOR_ERR_INVALID)"},
        {{"0", "0", "0", "0", "9"},
         1,
         "velmor spectrum: p = 9 is not prime (VELMOR_ERR_NOT_PRIME)"},
        {{"0", "0", "0", "0"}, 2, "expected the five numbers A B C D P, got 4 arguments"},
        {{"0", "0", "0", "0", "5", "--root", "1", "--largest"},
         2,
         "give either --root R or --largest, not both"},
        {{"0", "0", "0", "0", "5", "--root", "-1"},
         2,
         "--root must be an integer from 0 to 4294967295, not '-1'"},
        {{"0", "0", "0", "0", "5", "--tol", "0"},
         2,
         "--tol must be a positive number such as 1e-8, not '0'"},
        {{"0", "0", "0", "0", "5", "--tol", "-1e-8"}, 2, "--tol must be a positive number"},
        {{"0", "0", "0", "0", "5", "--tol", "nan"}, 2, "--tol must be a positive number"},
        {{"0", "0", "0", "0", "5", "--tol", "inf"}, 2, "--tol must be a positive number"},
        {{"0", "0", "0", "0", "5", "--tol", "1e-300"},
         2,
         "--tol must be at least 2e-15, the least bound rounding lets lambda_2 and lambda_min "
         "reach, not '1e-300'"},
        {{"0", "0", "0", "0", "5", "--tol", "1e-8x"}, 2, "not '1e-8x'"},
        {{"0", "0", "0", "0", "5", "--tol", ""}, 2, "--tol must be a positive number"},
        {{"0", "0", "0", "0", "5", "--tol"}, 2, "option --tol needs a value"},
        {{"0", "0", "0", "0", "5", "--threads", "-1"},
         2,
         "--threads must be from 0 (every core) to 1024, not '-1'"},
        {{"0", "0", "0", "0", "5", "--threads", "1025"}, 2, "to 1024, not '1025'"},
        {{"0", "0", "0", "0", "5", "--threads", "two"}, 2, "to 1024, not 'two'"},
        {{"0", "0", "0", "0", "5", "--threads", "1.5"}, 2, "to 1024, not '1.5'"},
        {{"0", "0", "0", "0", "5", "--max-steps", "0"},
         2,
         "--max-steps must be an integer from 1 to 4294967295, not '0'"},
        {{"0", "0", "0", "0", "5", "--max-steps", "many"}, 2, "to 4294967295, not 'many'"},
        {{"0", "0", "0", "0", "5", "--basis-memory", "7X"},
         2,
         "--basis-memory must be auto or a byte count such as 512M or 4G, not '7X'"},
        {{"0", "0", "0", "0", "5", "--basis-memory", "-1"}, 2, "not '-1'"},
        {{"0", "0", "0", "0", "5", "--density", ""}, 2, "--density needs a file name"},
        {{"0", "0", "0", "0", "5", "--json=yes"}, 2, "option --json takes no value"},
        {{"0", "0", "0", "0", "5", "--plot", "x.png"}, 2, "unknown option '--plot'"},
        {{"0", "0", "0", "0", "5", "--lambda2-only", "--density", "x.png"},
         2,
         "--density draws the line of lambda_min, which --lambda2-only does not certify"},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const std::string &w : c.args)
            joined += w + " ";
        SCOPED_TRACE(joined);
        scratch_dir dir;
        std::vector<std::string> args = {"spectrum"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_tool(args, in_directory(dir.file("")));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        if (c.exit_code == 2) {
            EXPECT_TRUE(contains(r.err, "usage: velmor spectrum A B C D P [--root R | --largest]"))
                << r.err;
        }
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(dir.listing().empty());
    }
}

}  // namespace
