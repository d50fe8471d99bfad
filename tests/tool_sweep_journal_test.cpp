// velmor sweep --output FILE: a sweep killed at random moments and started again ends with the
// lines of one that ran through; a journal of other arguments, a file that is no journal and a
// journal with a bad line in its middle are refused and left as they are; a torn end is cut
// off. velmor sweep --plot: the map of a two-coefficient family, and the families it refuses.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tool_process.hpp"

namespace {

using namespace velmor_tool_test;

// A journal's lines with the seconds a surface took left out: a tsv line's last field, a JSON
// line's "seconds".
std::vector<std::string> without_seconds(const std::string &journal) {
    std::vector<std::string> lines = lines_of(journal);
    for (std::string &line : lines) {
        if (line.starts_with("{")) {
            nlohmann::ordered_json object = nlohmann::ordered_json::parse(line, nullptr, false);
            if (object.is_object()) object.erase("seconds");
            line = object.dump();
        } else if (!line.starts_with("#") && line.find('\t') != std::string::npos) {
            line = line.substr(0, line.rfind('\t'));
        }
    }
    return lines;
}

std::vector<std::string> sweep_into(const std::string &file, const std::string &format,
                                    const std::string &jobs) {
    return {"sweep",    "0",    "0",      "0..9", "all",      "--primes", "23..31",
            "--format", format, "--jobs", jobs,   "--output", file};
}

// Every run is killed with SIGKILL at a random moment: once the journal holds a random number
// of lines (some runs before the first), and a random fraction of a millisecond later, with the
// builds slowed to a millisecond each so that the moments fall before, between and during the
// writes of the lines. The journal must end as the uninterrupted run's.
void expect_kills_leave_the_uninterrupted_lines(const std::string &format, unsigned seed) {
    const scratch_dir dir;
    const std::string reference = dir.file("reference"), resumed = dir.file("resumed");
    const run_result whole = run_tool(sweep_into(reference, format, "3"));
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::vector<std::string> want = without_seconds(slurp(reference));
    const std::size_t opening = format == "tsv" ? 2 : 1;
    ASSERT_EQ(want.size(), opening + 10 * (23 + 29 + 31));

    std::mt19937 random(seed);
    std::vector<std::size_t> targets(20);
    std::uniform_int_distribution<std::size_t> target(0, want.size() - 1);
    for (std::size_t &t : targets)
        t = target(random);
    std::sort(targets.begin(), targets.end());
    std::uniform_int_distribution<int> extra_us(0, 1500);
    int killed = 0;
    for (std::size_t run = 0; run < targets.size(); ++run) {
        child c(sweep_into(resumed, format, "3"), with_hooks("VELMOR_TEST_SWEEP_BUILD_DELAY_MS=1"));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lines_of(slurp(resumed)).size() < targets[run] &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::microseconds(extra_us(random)));
        c.signal(SIGKILL);
        const run_result r = c.finish();
        if (r.signal == SIGKILL)
            ++killed;
        else
            ASSERT_EQ(r.exit_code, 0) << r.err;
        // What a kill leaves is always a beginning of the uninterrupted lines, or their
        // beginning and a torn line.
        const std::vector<std::string> got = without_seconds(slurp(resumed));
        ASSERT_LE(got.size(), want.size());
        for (std::size_t k = 0; k + 1 < got.size(); ++k)
            ASSERT_EQ(got[k], want[k]) << "run " << run << ", line " << k + 1;
    }
    // Nearly every run is killed before it ends.
    EXPECT_GE(killed, 15);
    const run_result last = run_tool(sweep_into(resumed, format, "2"));
    ASSERT_EQ(last.exit_code, 0) << last.err;
    EXPECT_EQ(without_seconds(slurp(resumed)), want);
    EXPECT_TRUE(contains(last.err, "skipped as already done in " + resumed)) << last.err;
    // Once done, a run finds every surface there and appends nothing.
    const std::string before = slurp(resumed);
    const run_result again = run_tool(sweep_into(resumed, format, "2"));
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(slurp(resumed), before);
    EXPECT_TRUE(contains(again.err, "0 censuses, 0 skipped, 0 failed; 830 skipped as already done"))
        << again.err;
}

TEST(ToolSweepJournal, KilledRunsResumedEndAsTheUninterruptedRunTsv) {
    expect_kills_leave_the_uninterrupted_lines("tsv", 30);
}

TEST(ToolSweepJournal, KilledRunsResumedEndAsTheUninterruptedRunJsonl) {
    expect_kills_leave_the_uninterrupted_lines("jsonl", 31);
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ToolSweepJournal, WhatIsNoJournalOfThisSweepIsRefusedAndLeftAsItIs) {
    const scratch_dir dir;
    const std::string journal = dir.file("journal");
    ASSERT_EQ(run_tool(sweep_into(journal, "tsv", "2")).exit_code, 0);
    const std::string full = slurp(journal);
    const std::vector<std::string> lines = lines_of(full);
    const std::size_t third = full.find(lines[4]);  // the third surface's line

    struct refused_case {
        const char *name;
        std::string content;            // the file before the run
        std::vector<std::string> args;  // the run
        const char *message;
    };
    std::vector<std::string> other_primes = sweep_into(journal, "tsv", "2");
    other_primes[6] = "23..37";
    std::vector<std::string> other_census = sweep_into(journal, "tsv", "2");
    other_census.push_back("--census");
    const std::string bad_middle =
        full.substr(0, third) + "0\t0\t0\t2\tgarbage\n" + full.substr(third + lines[4].size() + 1);
    const refused_case cases[] = {
        {"other primes", full, other_primes, "is the journal of another sweep"},
        {"other kind", full, other_census, "is the journal of another sweep"},
        {"other format", full, sweep_into(journal, "jsonl", "2"),
         "is the journal of another sweep"},
        {"not a journal", "p\tnodes\n101\t10505\n", sweep_into(journal, "tsv", "2"),
         "exists and is not the journal of a velmor sweep"},
        {"a bad line in the middle", bad_middle, sweep_into(journal, "tsv", "2"),
         "holds at line 5 what is not a line of this sweep, with whole lines after it"},
    };
    for (const refused_case &c : cases) {
        write_file(journal, c.content);
        const run_result r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "it is left as it is")) << c.name << ": " << r.err;
        EXPECT_EQ(slurp(journal), c.content) << c.name;
    }
}

TEST(ToolSweepJournal, ATornEndIsCutOffAndTheRestAppended) {
    const scratch_dir dir;
    const std::string journal = dir.file("journal"), reference = dir.file("reference");
    ASSERT_EQ(run_tool(sweep_into(reference, "tsv", "2")).exit_code, 0);
    const std::string full = slurp(reference);
    const std::vector<std::string> want = without_seconds(full);
    // A whole header with a torn column line, a torn data line, one of NUL bytes as a power
    // cut may leave, and nothing at all.
    const std::size_t second_line = full.find('\n') + 1;
    const std::size_t tenth = full.find(lines_of(full)[11]);
    const std::string starts[] = {"", full.substr(0, second_line + 5), full.substr(0, tenth + 7),
                                  full.substr(0, tenth) + std::string(40, '\0')};
    for (const std::string &start : starts) {
        write_file(journal, start);
        const run_result r = run_tool(sweep_into(journal, "tsv", "2"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(without_seconds(slurp(journal)), want) << start.size() << " bytes before";
        if (start.size() > tenth) {
            EXPECT_TRUE(contains(r.err, "cut off")) << r.err;
        }
    }
}

// A surface whose build process died has no line; the next run tries it again and appends its
// line after the others, so that every surface has exactly one.
TEST(ToolSweepJournal, AFailedSurfaceIsTriedAgain) {
    const scratch_dir dir;
    const std::string journal = dir.file("journal"), reference = dir.file("reference");
    ASSERT_EQ(run_tool(sweep_into(reference, "tsv", "2")).exit_code, 0);
    const run_result failing =
        run_tool(sweep_into(journal, "tsv", "2"), with_hooks("VELMOR_TEST_SWEEP_KILL_AT=29"));
    EXPECT_EQ(failing.exit_code, 1) << failing.err;
    EXPECT_TRUE(contains(failing.err, ", 0 skipped, 290 failed")) << failing.err;
    const run_result again = run_tool(sweep_into(journal, "tsv", "2"));
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(contains(again.err,
                         ": 290 censuses, 0 skipped, 0 failed; 540 skipped as already "
                         "done"))
        << again.err;
    std::vector<std::string> want = without_seconds(slurp(reference));
    // The lines of p = 29 come last.
    std::stable_partition(want.begin() + 2, want.end(),
                          [](const std::string &line) { return split(line, '\t')[4] != "29"; });
    EXPECT_EQ(without_seconds(slurp(journal)), want);
}

TEST(ToolSweepJournal, TwoSweepsCannotShareAJournal) {
    const scratch_dir dir;
    const std::string journal = dir.file("journal");
    child first(sweep_into(journal, "tsv", "2"), with_hooks("VELMOR_TEST_SWEEP_BUILD_DELAY_MS=5"));
    // The first has the journal once its opening is there.
    for (int k = 0; k < 200 && lines_of(slurp(journal)).size() < 3; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const run_result second = run_tool(sweep_into(journal, "tsv", "2"));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(contains(second.err, "is in use by another sweep")) << second.err;
    first.signal(SIGKILL);
    (void)first.finish();
}

TEST(ToolSweepPlot, AMapOfTwoCoefficientsAndTheFamiliesItRefuses) {
    const scratch_dir dir;
    const std::string png = dir.file("map.png");
    write_file(png, "old");
    const run_result r =
        run_tool({"sweep", "0", "0", "all", "all", "--primes", "31", "--plot", png});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "C across, D up at p = 31: 961 of 961 cells")) << r.err;
    EXPECT_TRUE(slurp(png).starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(dir.listing().size(), 1u);  // no temporary file left beside it
    struct refused_case {
        std::vector<std::string> args;
        const char *message;
    };
    const refused_case cases[] = {
        {{"sweep", "0", "0", "all", "all", "--primes", "29..31", "--plot", png},
         "--plot maps a family at one prime"},
        {{"sweep", "0", "0..1", "all", "all", "--primes", "31", "--plot", png},
         "3 of A B C D take several here"},
        {{"sweep", "0", "0", "0", "all", "--primes", "31", "--plot", png},
         "1 of A B C D take several here"},
        {{"sweep", "0", "0", "all", "all", "--primes", "31", "--plot", png, "--plot-by", "hue"},
         "--plot-by must be share, components or large"},
        {{"sweep", "0", "0", "all", "all", "--primes", "31", "--plot-by", "large"},
         "--plot-by applies to --plot"},
    };
    const std::string drawn = slurp(png);
    for (const refused_case &c : cases) {
        const run_result refused = run_tool(c.args);
        EXPECT_EQ(refused.exit_code, 2) << refused.err;
        EXPECT_TRUE(contains(refused.err, c.message)) << refused.err;
        EXPECT_EQ(slurp(png), drawn);
    }
}

}  // namespace
