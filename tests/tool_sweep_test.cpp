// velmor sweep, run as a child process: every line of a family against the single build of its
// surface, the same lines for any number of jobs, and no line lost to a race, a slow reader, a
// dying build process, a full memory budget or an interrupt.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_expectations.hpp"
#include "tool_process.hpp"
#include "velmor/census.h"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace {

using namespace velmor_tool_test;

// ---- sweep ---------------------------------------------------------------------------------

std::vector<int32_t> primes_between(int32_t lo, int32_t hi) {
    std::vector<int32_t> primes;
    for (int32_t n = std::max(lo, 2); n <= hi; ++n) {
        bool prime = true;
        for (int32_t q = 2; q * q <= n; ++q)
            prime = prime && n % q != 0;
        if (prime) primes.push_back(n);
    }
    return primes;
}

// ---- A family of surfaces as the test enumerates it, independently of the tool ------------

// The values a coefficient word stands for at p: "all", "LO..HI" or one value.
std::vector<int32_t> values_of(const std::string &word, int32_t p) {
    int64_t lo = 0, hi = p - 1;
    if (word != "all") {
        const std::size_t dots = word.find("..");
        lo = std::stoll(word.substr(0, dots));
        hi = dots == std::string::npos ? lo : std::stoll(word.substr(dots + 2));
    }
    std::vector<int32_t> values;
    for (int64_t v = lo; v <= hi; ++v)
        values.push_back(static_cast<int32_t>(v));
    return values;
}

// Every surface of the family in the order of its lines: p, then a, b, c, d, ascending.
std::vector<surface> family_of(const std::array<std::string, 4> &words, int32_t lo, int32_t hi) {
    std::vector<surface> family;
    for (int32_t p : primes_between(lo, hi))
        for (int32_t a : values_of(words[0], p))
            for (int32_t b : values_of(words[1], p))
                for (int32_t c : values_of(words[2], p))
                    for (int32_t d : values_of(words[3], p))
                        family.push_back({a, b, c, d, p});
    return family;
}

// What a line must say about a surface, from the library's graph: the fields before the
// seconds, and λ₂ and λ_min of the largest component (the first in root order among equals).
struct surface_summary {
    std::vector<std::string> fields;  // a b c d p nodes components largest second large
    std::map<uint32_t, uint32_t> histogram;
    uint32_t largest = 0;
    velmor_extremes extremes{};  // when largest > 1
    std::string block;           // through the symmetries: λ₂'s block and its multiplicity
    uint32_t multiplicity = 0;
    bool at_least = false;  // the multiplicity is a lower bound
};

surface_summary summary_of(const surface &s, bool spectrum, bool symmetry = false) {
    const velmor::graph g = s.build();
    const std::vector<velmor_component> sorted = by_size(g);
    uint32_t large = 0;
    for (const velmor_component &c : sorted)
        large += 100 * uint64_t{c.size} >= g.node_count() ? 1 : 0;
    surface_summary summary;
    summary.largest = sorted[0].size;
    for (int64_t field :
         {int64_t{s.a}, int64_t{s.b}, int64_t{s.c}, int64_t{s.d}, int64_t{s.p},
          int64_t{g.node_count()}, int64_t{g.component_count()}, int64_t{sorted[0].size},
          int64_t{sorted.size() > 1 ? sorted[1].size : 0}, int64_t{large}})
        summary.fields.push_back(std::to_string(field));
    summary.histogram = size_classes(g);
    if (spectrum && summary.largest > 1 && !symmetry)
        summary.extremes = velmor::spectral::extremes(g, sorted[0].root, {});
    if (spectrum && summary.largest > 1 && symmetry) {
        const velmor_symmetric_extremes b =
            velmor::spectral::symmetric_extremes(g, sorted[0].root, {});
        summary.extremes = b.extremes;
        summary.block = b.blocks[b.lambda2_block].label;
        summary.multiplicity = b.lambda2_multiplicity;
        summary.at_least = (b.blocks[b.lambda2_block].flags & VELMOR_BLOCK_LAMBDA2_AT_LEAST) != 0;
    }
    return summary;
}

std::string twelve_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12f", value);
    return text;
}

std::string header_for(bool spectrum, bool symmetry = false) {
    return std::string("a\tb\tc\td\tp\tnodes\tcomponents\tlargest\tsecond\tlarge\tseconds") +
           (spectrum ? "\tlambda2\tlambda2_bound\tlambda_min\tlambda_min_bound\tspectrum_seconds"
                     : "") +
           (spectrum && symmetry ? "\tlambda2_block\tlambda2_multiplicity" : "");
}

// A tsv line against the summary: the fields, then the seconds, then with --spectrum the values
// as the library computes them, their bounds and the seconds, and through the symmetries the
// block of λ₂ with its multiplicity. A component of one node, [3], has no λ₂ (nan) and λ_min 3.
void expect_tsv_line(const std::string &line, const surface_summary &want, bool spectrum,
                     bool symmetry = false) {
    const std::vector<std::string> fields = split(line, '\t');
    ASSERT_EQ(fields.size(), spectrum ? (symmetry ? 18u : 16u) : 11u) << line;
    if (spectrum && symmetry) {
        EXPECT_EQ(fields[16], want.largest == 1 ? "-" : want.block) << line;
        EXPECT_EQ(fields[17],
                  (want.at_least ? "at least " : "") + std::to_string(want.multiplicity))
            << line;
    }
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 10), want.fields) << line;
    EXPECT_GE(std::stod(fields[10]), 0.0) << line;
    if (!spectrum) return;
    if (want.largest == 1) {
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 11, fields.begin() + 15),
                  (std::vector<std::string>{"nan", "nan", "3.000000000000", "0.0e+00"}))
            << line;
    } else {
        EXPECT_EQ(fields[11], twelve_decimals(want.extremes.lambda2)) << line;
        EXPECT_EQ(fields[13], twelve_decimals(want.extremes.lambda_min)) << line;
        EXPECT_LE(std::stod(fields[12]), 1e-10) << line;
        EXPECT_LE(std::stod(fields[14]), 1e-10) << line;
    }
    EXPECT_GE(std::stod(fields[15]), 0.0) << line;
}

// A jsonl line against the summary: the same keys in the same order, the histogram as
// `velmor info` gives it, and null for a λ₂ that does not exist.
void expect_json_line(const std::string &line, const surface_summary &want, bool spectrum,
                      bool symmetry = false) {
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    std::vector<std::string> want_keys = split(header_for(spectrum, symmetry), '\t');
    want_keys.insert(want_keys.begin() + 11, "size_histogram");
    if (spectrum && symmetry) want_keys.push_back("lambda2_multiplicity_at_least");
    ASSERT_EQ(keys, want_keys) << line;
    for (std::size_t k = 0; k < want.fields.size(); ++k)
        EXPECT_EQ(std::to_string(object[want_keys[k]].get<int64_t>()), want.fields[k]) << line;
    EXPECT_GE(object["seconds"].get<double>(), 0.0);
    std::map<uint32_t, uint32_t> histogram;
    for (const auto &bin : object["size_histogram"]) {
        EXPECT_EQ(bin["max"].get<uint32_t>(), 2 * bin["min"].get<uint32_t>() - 1) << line;
        histogram[bin["min"].get<uint32_t>()] = bin["components"].get<uint32_t>();
    }
    EXPECT_EQ(histogram, want.histogram) << line;
    if (!spectrum) return;
    if (want.largest == 1) {
        EXPECT_TRUE(object["lambda2"].is_null()) << line;
        EXPECT_TRUE(object["lambda2_bound"].is_null()) << line;
        EXPECT_EQ(object["lambda_min"].get<double>(), 3.0) << line;
        EXPECT_EQ(object["lambda_min_bound"].get<double>(), 0.0) << line;
    } else {
        EXPECT_EQ(object["lambda2"].get<double>(), want.extremes.lambda2) << line;
        EXPECT_EQ(object["lambda2_bound"].get<double>(), want.extremes.lambda2_bound) << line;
        EXPECT_EQ(object["lambda_min"].get<double>(), want.extremes.lambda_min) << line;
        EXPECT_EQ(object["lambda_min_bound"].get<double>(), want.extremes.lambda_min_bound) << line;
    }
    if (!symmetry) return;
    if (want.largest == 1) {
        EXPECT_TRUE(object["lambda2_block"].is_null()) << line;
    } else {
        EXPECT_EQ(object["lambda2_block"].get<std::string>(), want.block) << line;
        EXPECT_EQ(object["lambda2_multiplicity"].get<uint32_t>(), want.multiplicity) << line;
        EXPECT_EQ(object["lambda2_multiplicity_at_least"].get<bool>(), want.at_least) << line;
    }
}

// The line the sweep must print for a surface without --spectrum, without the seconds field.
std::string expected_line(const surface &s) {
    std::string line;
    for (const std::string &field : summary_of(s, false).fields)
        line += (line.empty() ? "" : "\t") + field;
    return line;
}

// What the summary says a family's lines came from when every one is printed, by the library's
// rule for which surfaces a sweep of this kind counts by their census: "N built", "N censuses"
// or "B built, C censuses".
std::string lines_from(const std::vector<surface> &family, uint32_t kind) {
    uint64_t built = 0, censuses = 0;
    for (const surface &s : family)
        ++(velmor_census_sweep_takes_census(s.p, kind) != 0 ? censuses : built);
    const std::string census_words =
        std::to_string(censuses) + (censuses == 1 ? " census" : " censuses");
    if (censuses == 0) return std::to_string(built) + " built";
    return built == 0 ? census_words : std::to_string(built) + " built, " + census_words;
}

std::string without_seconds(const std::string &line) {
    return line.substr(0, line.rfind('\t'));
}

std::vector<std::string> sweep_args(const std::array<std::string, 4> &words,
                                    const std::string &primes, const std::string &jobs,
                                    std::vector<std::string> rest = {}) {
    std::vector<std::string> args = {"sweep",    words[0], words[1], words[2], words[3],
                                     "--primes", primes,   "--jobs", jobs};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// Every line of a family sweep is what a single build of its surface gives, in the family's
// order: values, ranges and `all` for each coefficient, negative and 32-bit extreme values, both
// formats, with and without the spectrum (through the symmetries and on the whole component),
// from censuses (the default from p = 11 on, every surface with --census) and from graphs (every
// surface with --build). Each family is swept with two job counts.
TEST(ToolSweep, EveryLineOfAFamilyEqualsItsSingleBuild) {
    const struct {
        std::array<std::string, 4> words;
        int32_t lo, hi;
        std::vector<std::string> jobs;
        bool jsonl, spectrum;
        std::vector<std::string> source;  // --census, --build or nothing
        bool symmetry = false;
    } cases[] = {
        {{"0", "0", "all", "all"}, 2, 13, {"1", "4"}, false, false, {"--census"}},
        {{"-3..3", "all", "0", "1"}, 5, 13, {"2", "3"}, true, false, {"--census"}},
        {{"1", "2", "3", "all"}, 11, 31, {"1", "5"}, false, false, {"--build"}},
        {{"all", "all", "all", "all"}, 5, 7, {"1", "3"}, false, false, {}},
        {{"-3..3", "all", "2147483647", "-2147483648"}, 2, 13, {"1", "4"}, false, false, {}},
        {{"2147483645..2147483647", "-2147483648..-2147483646", "0", "all"},
         11,
         13,
         {"2", "16"},
         false,
         false,
         {}},
        {{"1", "2", "3", "4"}, 2, 150, {"1", "16"}, false, false, {}},
        {{"all", "0", "0", "-7"}, 5, 7, {"1", "3"}, true, false, {}},
        {{"0", "0", "0", "all"}, 2, 13, {"1", "3"}, false, true, {}},
        {{"0", "-1..1", "all", "1..2"}, 2, 11, {"2", "5"}, true, true, {}},
        {{"0", "0", "0", "all"}, 2, 13, {"1", "3"}, false, true, {}, true},
        {{"0", "-1..1", "all", "1..2"}, 2, 11, {"2", "5"}, true, true, {}, true},
    };
    for (const auto &c : cases) {
        const std::vector<surface> family = family_of(c.words, c.lo, c.hi);
        std::vector<surface_summary> want;
        bool single_node_largest = false;
        for (const surface &s : family) {
            want.push_back(summary_of(s, c.spectrum, c.symmetry));
            single_node_largest = single_node_largest || want.back().largest == 1;
        }
        if (c.spectrum) {
            EXPECT_TRUE(single_node_largest) << "the family covers that case";
        }
        std::vector<std::string> rest = c.source;
        if (c.jsonl) rest.insert(rest.end(), {"--format", "jsonl"});
        if (c.spectrum) rest.push_back("--spectrum");
        if (c.spectrum && !c.symmetry) rest.push_back("--no-symmetry");
        for (const std::string &jobs : c.jobs) {
            const std::vector<std::string> args =
                sweep_args(c.words, std::to_string(c.lo) + ".." + std::to_string(c.hi), jobs, rest);
            std::string command;
            for (const std::string &w : args)
                command += w + " ";
            SCOPED_TRACE(command);
            const run_result r = run_tool(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            std::vector<std::string> lines = lines_of(r.out);
            if (!c.jsonl) {
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines[0], header_for(c.spectrum, c.symmetry));
                lines.erase(lines.begin());
            }
            ASSERT_EQ(lines.size(), family.size()) << r.out;
            for (std::size_t k = 0; k < family.size(); ++k) {
                if (c.jsonl)
                    expect_json_line(lines[k], want[k], c.spectrum, c.symmetry);
                else
                    expect_tsv_line(lines[k], want[k], c.spectrum, c.symmetry);
            }
            const std::size_t primes = primes_between(c.lo, c.hi).size();
            const std::string count = std::to_string(family.size());
            // More jobs than the CPUs this process may run on are said first.
            std::string err = r.err;
            const std::string crowded = "velmor sweep: --jobs " + jobs + " is more than the ";
            EXPECT_EQ(err.starts_with(crowded), std::stoul(jobs) > velmor_spectral_available_cpus())
                << err;
            if (err.starts_with(crowded)) err.erase(0, err.find('\n') + 1);
            EXPECT_TRUE(err.starts_with("swept " + count + " surfaces at " +
                                        std::to_string(primes) + " primes from " +
                                        std::to_string(c.lo) + " to "))
                << err;
            const uint32_t kind = c.spectrum                  ? VELMOR_SWEEP_SPECTRUM
                                  : c.source.empty()          ? VELMOR_SWEEP_FASTEST
                                  : c.source[0] == "--census" ? VELMOR_SWEEP_CENSUS
                                                              : VELMOR_SWEEP_GRAPH;
            EXPECT_TRUE(err.ends_with(": " + lines_from(family, kind) + ", 0 skipped, 0 failed\n"))
                << err;
            EXPECT_FALSE(contains(r.err, "\r")) << "progress bar drawn on a pipe";
        }
    }
}

// Beyond velmor_build's largest modulus the lines come from censuses: for x² + y² + z² = xyz the
// origin and one component of p² + 3(−1/p)p nodes.
TEST(ToolSweep, CensusLinesReachBeyondTheBuildsModulus) {
    const run_result r = run_tool(sweep_args({"0", "0", "0", "0"}, "46330..46400", "3"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());
    const std::vector<int32_t> primes = primes_between(46330, 46400);
    ASSERT_EQ(lines.size(), primes.size());
    for (std::size_t k = 0; k < primes.size(); ++k) {
        const int64_t p = primes[k];
        const int64_t giant = p * p + 3 * (p % 4 == 1 ? 1 : -1) * p;
        const std::string want = "0\t0\t0\t0\t" + std::to_string(p) + "\t" +
                                 std::to_string(giant + 1) + "\t2\t" + std::to_string(giant) +
                                 "\t1\t1";
        EXPECT_EQ(without_seconds(lines[k]), want);
    }
}

// Every column but the times is the same whatever --jobs is, spectra included.
TEST(ToolSweep, TheLinesDoNotDependOnTheJobs) {
    const auto without_times = [](const std::string &out) {
        std::string kept;
        for (const std::string &line : lines_of(out)) {
            std::vector<std::string> fields = split(line, '\t');
            fields.erase(fields.begin() + 15);  // spectrum_seconds
            fields.erase(fields.begin() + 10);  // seconds
            for (const std::string &field : fields)
                kept += field + "\t";
            kept += "\n";
        }
        return kept;
    };
    std::vector<std::string> outputs;
    for (const char *jobs : {"1", "2", "7", "32"}) {
        const run_result r =
            run_tool(sweep_args({"0", "0", "all", "-1..1"}, "11..31", jobs, {"--spectrum"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        outputs.push_back(without_times(r.out));
    }
    EXPECT_EQ(lines_of(outputs[0]).size(), 1 + 3 * (11 + 13 + 17 + 19 + 23 + 29 + 31));
    for (std::size_t k = 1; k < outputs.size(); ++k)
        EXPECT_EQ(outputs[k], outputs[0]) << k;
}

// A finished build must reach its line even when its outcome lands at the very moment the
// printer's wait for it times out. The test-only hook VELMOR_TEST_SWEEP_DEADLINE_MS makes every
// outcome land there: each prime's line must still be printed, in order, and stderr must hold
// nothing but the summary. Two jobs, which every machine the suite runs on has CPUs for: more
// would add the note that the builds take turns.
TEST(ToolSweep, OutcomesLandingAtThePrintersDeadlineAreKept) {
    const std::array<std::string, 4> words = {"1", "2", "-3..-2", "4"};
    const std::vector<surface> family = family_of(words, 2, 400);
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const run_result r = run_tool(sweep_args(words, "2..400", jobs),
                                      with_hooks("VELMOR_TEST_SWEEP_DEADLINE_MS=2"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), family.size() + 1) << r.err;
        for (std::size_t k = 0; k < family.size(); ++k) {
            const std::vector<std::string> fields = split(lines[k + 1], '\t');
            ASSERT_EQ(fields.size(), 11u) << lines[k + 1];
            EXPECT_EQ(fields[2], std::to_string(family[k].c));
            EXPECT_EQ(fields[4], std::to_string(family[k].p));
        }
        std::vector<std::string> err = lines_of(r.err);
        // More jobs than the CPUs this process may run on are said first.
        if (std::stoul(jobs) > velmor_spectral_available_cpus() && !err.empty() &&
            err[0].starts_with(std::string("velmor sweep: --jobs ") + jobs + " is more than the "))
            err.erase(err.begin());
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_TRUE(err[0].starts_with("swept 156 surfaces at 78 primes from 2 to 397 in "))
            << r.err;
        EXPECT_TRUE(err[0].ends_with(": " + lines_from(family, VELMOR_SWEEP_FASTEST) +
                                     ", 0 skipped, 0 failed"))
            << r.err;
    }
}

// A reader that does not keep up holds the printer in its write; the builds go on until the
// lines waiting for it fill the sweep's window, then wait for the printer. Once the reader
// catches up, every line comes, in order.
TEST(ToolSweep, ASlowReaderLosesNoLine) {
    const std::array<std::string, 4> words = {"all", "all", "all", "0"};
    const std::vector<surface> family = family_of(words, 23, 29);
    child c(sweep_args(words, "23..29", "4"));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // time for far more than the window
    const run_result r = c.finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), family.size() + 1);
    for (std::size_t k = 0; k < family.size(); ++k) {
        const std::vector<std::string> fields = split(lines[k + 1], '\t');
        ASSERT_EQ(fields.size(), 11u) << lines[k + 1];
        const surface &s = family[k];
        ASSERT_EQ(
            std::vector<std::string>(fields.begin(), fields.begin() + 5),
            (std::vector<std::string>{std::to_string(s.a), std::to_string(s.b), std::to_string(s.c),
                                      std::to_string(s.d), std::to_string(s.p)}))
            << k;
    }
}

void expect_death_charged_to_p31(const std::vector<std::string> &env) {
    const std::array<std::string, 4> words = {"0", "0", "0", "4..5"};
    launch how;
    how.hooks = env;
    const run_result r = run_tool(sweep_args(words, "2..100", "2"), how);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<std::string> want = {header_for(false)};
    for (const surface &s : family_of(words, 2, 100))
        if (s.p != 31) want.push_back(expected_line(s));
    std::vector<std::string> got = lines_of(r.out);
    for (std::size_t k = 1; k < got.size(); ++k)
        got[k] = without_seconds(got[k]);
    EXPECT_EQ(got, want);
    for (const char *d : {"4", "5"})
        EXPECT_TRUE(contains(r.err, std::string("velmor sweep: p = 31, (a, b, c, d) = (0, 0, 0, ") +
                                        d + "): the build process was killed by signal 9"))
            << r.err;
    // Of the 48 lines, those of p = 2, 3 and 5 are builds'.
    EXPECT_TRUE(contains(r.err, ": 6 built, 42 censuses, 0 skipped, 2 failed")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3)
        << "two failures and the summary: " << r.err;
}

// With several jobs the builds run in processes of their own; one that dies (as the kernel kills
// a process when memory runs out) is that surface's failure, every result it sent before is
// kept, nothing is built twice, and the sweep goes on in a new one. The test-only hook
// VELMOR_TEST_SWEEP_KILL_AT=P kills the build process of every surface of p = P: here two in a
// row. VELMOR_TEST_SWEEP_PARENT_DELAY_MS slows the sweep before each batch it sends, so that a
// build process is dead, its last results waiting in its socket, by the time the sweep sends
// it the next batch: the death must still be charged to the surface it was building.
TEST(ToolSweep, ABuildProcessThatDiesIsThatSurfacesFailure) {
    for (const char *delay : {"0", "20"}) {
        SCOPED_TRACE(std::string("parent delay ") + delay + " ms");
        expect_death_charged_to_p31({"VELMOR_TEST_SWEEP_KILL_AT=31",
                                     std::string("VELMOR_TEST_SWEEP_PARENT_DELAY_MS=") + delay});
    }
}

// A sweep whose every line comes from a census speaks of censuses: on processes, not build
// processes, in its summary, its note on memory and its skips.
TEST(ToolSweep, ACensusSweepSpeaksOfCensuses) {
    const std::array<std::string, 4> words = {"0", "0", "0", "0..1"};
    const uint64_t peak = velmor_census_sweep_peak_bytes(1051, VELMOR_SWEEP_CENSUS);
    const run_result two = run_tool(sweep_args(
        words, "1000..1060", "4", {"--census", "--memory", std::to_string(peak * 5 / 2)}));
    EXPECT_EQ(two.exit_code, 0) << two.err;
    EXPECT_TRUE(contains(two.err, " s on 4 processes: 18 censuses, 0 skipped, 0 failed\n"))
        << two.err;
    EXPECT_TRUE(contains(two.err, "memory: a census of p = 1051 needs about " +
                                      velmor::detail::format_bytes(peak) + " at its peak"))
        << two.err;
    EXPECT_TRUE(contains(two.err, "allowed ran at most 2 censuses at once")) << two.err;
    EXPECT_FALSE(contains(two.err, "build")) << two.err;
    const run_result none = run_tool(sweep_args(words, "1009", "2", {"--census", "--memory", "1"}));
    EXPECT_EQ(none.exit_code, 1) << none.err;
    EXPECT_TRUE(contains(none.err,
                         "velmor sweep: p = 1009, (a, b, c, d) = (0, 0, 0, 0) skipped: "
                         "the census needs about"))
        << none.err;
    EXPECT_TRUE(contains(none.err, ": 0 censuses, 2 skipped, 0 failed")) << none.err;
}

// With room for small builds only (--build: graphs even where censuses are faster), the larger
// primes' surfaces are skipped and reported, not built; when the room holds fewer builds than
// --jobs, the summary says how many ran at once. With --spectrum a build also needs room for its
// graph beside the iteration, and is skipped where the build alone would fit.
TEST(ToolSweep, BuildsThatDoNotFitInMemoryAreSkipped) {
    // Room for the larger of the two builds, but not for both at once.
    const uint64_t one_build = velmor::build_peak_bytes(53) * 3 / 2;
    const uint64_t twice_103 = velmor::build_peak_bytes(103) * 2;
    const auto build_fits = [](uint64_t budget) {
        return [budget](int32_t p) { return velmor::build_peak_bytes(p) <= budget; };
    };
    const struct {
        std::string memory;
        std::vector<std::string> rest;
        int32_t lo, hi;
        std::function<bool(int32_t)> fits;
        std::vector<std::string> messages;  // each must appear on stderr
    } cases[] = {
        {"100K",
         {},
         2,
         60,
         build_fits(100 * 1024),
         {"more than the 100.0 KiB of memory available"}},
        {"1", {}, 2, 10, build_fits(1), {"more than the 1 byte of memory available"}},
        {"0", {}, 2, 10, build_fits(0), {"more than the 0 bytes of memory available"}},
        {std::to_string(one_build),
         {},
         50,
         60,
         build_fits(one_build),
         {"allowed ran at most 1 build at once (--memory sets the limit)"}},
        {std::to_string(twice_103), {}, 101, 103, build_fits(twice_103), {}},
        {std::to_string(twice_103),
         {"--spectrum"},
         101,
         103,
         [](int32_t) { return false; },
         {"more than the " + velmor::detail::format_bytes(twice_103) + " of memory available"}},
    };
    const std::array<std::string, 4> words = {"0", "0", "0", "0..1"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.memory);
        std::vector<std::string> rest = {"--memory", c.memory, "--build"};
        rest.insert(rest.end(), c.rest.begin(), c.rest.end());
        const run_result r = run_tool(
            sweep_args(words, std::to_string(c.lo) + ".." + std::to_string(c.hi), "4", rest));
        std::vector<std::string> want;
        std::size_t skipped = 0;
        for (const surface &s : family_of(words, c.lo, c.hi)) {
            if (c.fits(s.p)) {
                want.push_back(expected_line(s));
            } else {
                ++skipped;
                EXPECT_TRUE(contains(r.err, "velmor sweep: p = " + std::to_string(s.p) +
                                                ", (a, b, c, d) = (0, 0, 0, " +
                                                std::to_string(s.d) +
                                                ") skipped: the build needs about"))
                    << r.err;
            }
        }
        EXPECT_EQ(r.exit_code, skipped > 0 ? 1 : 0) << r.err;
        std::vector<std::string> got = lines_of(r.out);
        ASSERT_FALSE(got.empty());
        got.erase(got.begin());  // the header
        for (std::string &line : got)
            line = without_seconds(line);
        EXPECT_EQ(got, want);
        const std::string skipped_count = std::to_string(skipped) + " skipped,";
        EXPECT_TRUE(contains(r.err, " " + skipped_count)) << r.err;
        for (const std::string &message : c.messages)
            EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_FALSE(contains(r.err, "at most 0")) << r.err;
    }
}

// Ctrl-C ends the sweep with status 130 and only whole lines on stdout. The family, of more
// than a million surfaces, runs because of --yes.
TEST(ToolSweep, InterruptLeavesCompleteLines) {
    // The whole family would take minutes; the memory cap keeps a sweep that ignored the
    // signal from growing past 2 GiB.
    child c({"sweep", "all", "all", "all", "0", "--primes", "101..103", "--jobs", "2", "--memory",
             "2G", "--yes"});
    c.read_lines(3);  // the header and two surfaces
    c.signal(SIGINT);
    const run_result r = c.finish();
    EXPECT_EQ(r.exit_code, 130) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const std::vector<std::string> lines = lines_of(r.out);
    // The family begins with these, c turning faster than b.
    const std::vector<surface> first = family_of({"0", "0..1", "all", "0"}, 101, 101);
    ASSERT_LT(lines.size(), first.size() + 1);
    for (std::size_t k = 1; k < lines.size(); ++k)
        EXPECT_EQ(without_seconds(lines[k]), expected_line(first[k - 1]));
    EXPECT_TRUE(contains(
        r.err, "interrupted after " + std::to_string(lines.size() - 1) + " of 2123028 surfaces"))
        << r.err;
}

// A closed standard descriptor becomes no build process's socket. With standard output closed
// the sweep fails at its first write instead of sending its lines into a socket and waiting for
// ever; with standard error closed its messages (here about two killed builds) go nowhere
// instead of into a build process's requests, and every other line is printed.
TEST(ToolSweep, ClosedStandardDescriptorsAreNoBuildProcessesSockets) {
    const std::array<std::string, 4> words = {"0", "0", "0", "4..5"};
    launch no_stdout = with_hooks("VELMOR_TEST_SWEEP_KILL_AT=31");
    no_stdout.closed = {1};
    const run_result r = run_tool(sweep_args(words, "2..100", "3"), no_stdout);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "velmor sweep: cannot write to standard output: Bad file "
                         "descriptor; stopped after 0 of 50 surfaces (0 written)"))
        << r.err;

    std::vector<std::string> want = {header_for(false)};
    for (const surface &s : family_of(words, 2, 100))
        if (s.p != 31) want.push_back(expected_line(s));
    launch no_stderr = with_hooks("VELMOR_TEST_SWEEP_KILL_AT=31");
    no_stderr.closed = {2};
    const run_result quiet = run_tool(sweep_args(words, "2..100", "3"), no_stderr);
    EXPECT_EQ(quiet.exit_code, 1);
    std::vector<std::string> got = lines_of(quiet.out);
    for (std::size_t k = 1; k < got.size(); ++k)
        got[k] = without_seconds(got[k]);
    EXPECT_EQ(got, want);
}

// The time a family too large to build without --yes is said to take comes from what its first
// surfaces took here, not from figures of another machine: with every build made a millisecond
// longer (the test-only hook VELMOR_TEST_SWEEP_BUILD_DELAY_MS), a million surfaces on four jobs
// take at least 250 s, and the estimate says so. Before, it said about 0:01 whatever the cost.
// The upper bound leaves room for a sanitized build on a loaded machine, where a millisecond's
// sleep and the build itself take several times as long (2041 s has been seen under ASan).
TEST(ToolSweep, TheEstimateOfALargeFamilyIsMeasured) {
    const run_result r =
        run_tool({"sweep", "0..1000000", "0", "0", "0", "--primes", "5", "--jobs", "4"},
                 with_hooks("VELMOR_TEST_SWEEP_BUILD_DELAY_MS=1"));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    const std::string before = "more than 1000000: about ";
    const std::size_t at = r.err.find(before);
    ASSERT_NE(at, std::string::npos) << r.err;
    long minutes = -1, seconds = -1;
    ASSERT_EQ(std::sscanf(r.err.c_str() + at + before.size(), "%ld:%ld (min:s) on 4 jobs", &minutes,
                          &seconds),
              2)
        << r.err;
    EXPECT_GE(60 * minutes + seconds, 250) << r.err;
    EXPECT_LE(60 * minutes + seconds, 8000) << r.err;
    EXPECT_TRUE(contains(r.err,
                         " on 4 jobs (measured on its first surfaces); add --yes to sweep "
                         "them all"))
        << r.err;
}

// On a terminal the sweep draws a progress bar on stderr; stdout stays clean.
TEST(ToolSweep, ProgressBarOnATerminal) {
    const terminal_run run =
        run_on_terminal({"sweep", "0", "0", "0", "0", "--primes", "2..200", "--jobs", "2"});
    const run_result &r = run.result;
    const std::string &terminal = run.terminal;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(terminal, "surfaces/s")) << terminal;
    EXPECT_TRUE(contains(terminal, "ETA")) << terminal;
    EXPECT_TRUE(contains(terminal, "swept 46 surfaces at 46 primes")) << terminal;
    EXPECT_EQ(lines_of(r.out).size(), 47u);
    EXPECT_FALSE(contains(r.out, "ETA"));
}

}  // namespace
