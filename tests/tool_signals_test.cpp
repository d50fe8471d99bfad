// The velmor tool and the signals that end a process: each one whose default action ends it
// removes the temporary files the tool is writing, and leaves the user's files as they were;
// one the process ignores from its start (nohup's SIGHUP, the SIGINT a script's background
// command ignores) stays ignored; a file-size limit is a write that fails, said as such; and an
// output reached through a closed standard descriptor, or a report to a closed standard output,
// fails before any file is replaced. The signals are found by their default actions, in
// children of this test, not listed by hand.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_process.hpp"

namespace {

using namespace velmor_tool_test;

// Whether `sig` with its default action ends a process: a child raises it and is watched.
bool ends_a_process(int sig) {
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (::signal(sig, SIG_DFL) == SIG_ERR) _exit(0);  // one the C library keeps to itself
        sigset_t just{};
        sigemptyset(&just);
        sigaddset(&just, sig);
        sigprocmask(SIG_UNBLOCK, &just, nullptr);
        raise(sig);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// Every signal a process can catch whose default action ends it.
const std::vector<int> &terminating_signals() {
    static const std::vector<int> found = [] {
        std::vector<int> signals;
        for (int sig = 1; sig <= SIGRTMAX; ++sig)
            if (sig != SIGKILL && ends_a_process(sig)) signals.push_back(sig);
        return signals;
    }();
    return found;
}

std::string name_of(int sig) {
    return std::to_string(sig) + " (" + strsignal(sig) + ")";
}

// The old files a run must leave as they were.
void write_old_files(const scratch_dir &dir) {
    std::ofstream(dir.file("keep.mtx")) << "old matrix\n";
    std::ofstream(dir.file("keep.nodes.tsv")) << "old nodes\n";
    std::ofstream(dir.file("plot.png")) << "old plot\n";
}

void expect_old_files(const scratch_dir &dir) {
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"keep.mtx", "keep.nodes.tsv", "plot.png"}));
    EXPECT_EQ(slurp(dir.file("keep.mtx")), "old matrix\n");
    EXPECT_EQ(slurp(dir.file("keep.nodes.tsv")), "old nodes\n");
    EXPECT_EQ(slurp(dir.file("plot.png")), "old plot\n");
}

const std::vector<std::string> export_args = {"export", "0", "0", "0", "4", "31", "-o", "keep.mtx"};
const std::vector<std::string> spectrum_args = {"spectrum",  "0", "0",         "0",       "0", "53",
                                                "--threads", "2", "--density", "plot.png"};

// Raised half-way through the files (the test-only hook VELMOR_TEST_WRITE_STOP), every such
// signal ends the export and the plotting spectrum as it says, and the old files stay (Ctrl-C,
// which ends the spectrum with status 130 instead, is ToolSpectrum's). Before, only
// eight of them removed the temporary files: SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR, SIGIO
// and the real-time signals left them beside the targets.
TEST(ToolSignals, EveryTerminatingSignalLeavesTheFilesAsTheyWere) {
    ASSERT_GT(terminating_signals().size(), 40u) << "the real-time signals end a process too";
    for (const int sig : terminating_signals()) {
        for (const auto *args : {&export_args, &spectrum_args}) {
            if (args == &spectrum_args && sig == SIGINT) continue;  // its own test's
            SCOPED_TRACE((*args)[0] + ", signal " + name_of(sig));
            scratch_dir dir;
            write_old_files(dir);
            launch how = with_hooks("VELMOR_TEST_WRITE_STOP=200:signal" + std::to_string(sig));
            how.directory = dir.file("");
            how.no_core_dump = true;
            const run_result r = run_tool(*args, how);
            EXPECT_EQ(r.signal, sig) << "exit " << r.exit_code << ": " << r.err;
            expect_old_files(dir);
        }
    }
}

// The same signals ignored from the start, as nohup ignores SIGHUP: the export goes on and
// replaces the files. Before, the tool's handlers replaced SIG_IGN and the signal ended it.
TEST(ToolSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    for (const int sig : terminating_signals()) {
        SCOPED_TRACE("signal " + name_of(sig));
        scratch_dir dir;
        write_old_files(dir);
        launch how = with_hooks("VELMOR_TEST_WRITE_STOP=200:signal" + std::to_string(sig));
        how.directory = dir.file("");
        how.ignored = {sig};
        const run_result r = run_tool(export_args, how);
        EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << ": " << r.err;
        EXPECT_EQ(dir.listing(),
                  (std::vector<std::string>{"keep.mtx", "keep.nodes.tsv", "plot.png"}));
        EXPECT_TRUE(slurp(dir.file("keep.mtx")).starts_with("%%MatrixMarket"));
    }
}

// nohup's SIGHUP sent to a spectrum without a plot, and a terminal's Ctrl-C reaching a sweep
// that a script started in the background (SIGINT ignored), its build processes included: both
// run to the end.
TEST(ToolSignals, NohupAndABackgroundSweepKeepRunning) {
    {
        launch how;
        how.ignored = {SIGHUP};
        child c({"spectrum", "0", "0", "0", "0", "307", "--threads", "1", "--no-symmetry"}, how);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c.signal(SIGHUP);
        const run_result r = c.finish();
        EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "lambda_2 ")) << r.out;
    }
    {
        launch how = with_hooks("VELMOR_TEST_SWEEP_BUILD_DELAY_MS=40");
        how.ignored = {SIGINT};
        how.own_process_group = true;
        child c({"sweep", "0", "0", "0", "0..3", "--primes", "2..60", "--jobs", "2", "--build"},
                how);
        c.read_lines(2);  // the header and a first line: the build processes run
        c.signal_group(SIGINT);
        const run_result r = c.finish();
        EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << ": " << r.err;
        EXPECT_EQ(lines_of(r.out).size(), 1u + 4u * 17u) << r.out;
        EXPECT_TRUE(contains(r.err, ": 68 built, 0 skipped, 0 failed")) << r.err;
    }
}

// A write past the process's file-size limit (ulimit -f) fails and says so; the temporary files
// go and the old files stay. Before, SIGXFSZ ended the process without a word (status 153) and
// left its temporary files.
TEST(ToolSignals, AFileSizeLimitIsReportedAsSuch) {
    for (const auto *args : {&export_args, &spectrum_args}) {
        SCOPED_TRACE((*args)[0]);
        scratch_dir dir;
        write_old_files(dir);
        launch how = in_directory(dir.file(""));
        how.file_size_limit = 1024;
        const run_result r = run_tool(*args, how);
        EXPECT_EQ(r.exit_code, 1) << "signal " << r.signal << ": " << r.err;
        const std::string target = args == &export_args ? "keep.mtx" : "plot.png";
        EXPECT_TRUE(contains(r.err, "cannot write " + target +
                                        ": File too large: the file-size limit of the process "
                                        "(ulimit -f) is 1024 bytes"))
            << r.err;
        expect_old_files(dir);
    }
}

// A standard descriptor closed (`>&-`, `<&-`): a path that leads to it is an error, as info's
// report to a closed standard output is, and an export whose report goes there fails before it
// replaces any file. Before, the
// matrix went to the /dev/null held in its place with status 0, and the files were replaced
// before the report failed.
TEST(ToolSignals, AClosedStandardOutputFailsBeforeAnyFileIsReplaced) {
    const struct {
        std::vector<std::string> args;
        int closed;
        std::string message;
    } cases[] = {
        {{"export", "0", "0", "0", "0", "101", "-o", "/dev/stdout", "--no-nodes"},
         STDOUT_FILENO,
         "velmor export: cannot write /dev/stdout: Bad file descriptor\n"},
        {{"export", "0", "0", "0", "0", "101", "-o", "/proc/self/fd/1", "--no-nodes"},
         STDOUT_FILENO,
         "velmor export: cannot write /proc/self/fd/1: Bad file descriptor\n"},
        // Standard input's stand-in is open for writing, so that reading it fails: a path to it
        // is no output either.
        {{"export", "0", "0", "0", "0", "101", "-o", "/dev/stdin", "--no-nodes"},
         STDIN_FILENO,
         "velmor export: cannot write /dev/stdin: Bad file descriptor\n"},
        {{"export", "0", "0", "0", "0", "101", "-o", "keep.mtx"},
         STDOUT_FILENO,
         "velmor export: cannot write to standard output: Bad file descriptor; nothing written\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[7]);
        scratch_dir dir;
        write_old_files(dir);
        launch how = in_directory(dir.file(""));
        how.closed = {c.closed};
        const run_result r = run_tool(c.args, how);
        EXPECT_EQ(r.exit_code, 1) << "signal " << r.signal << ": " << r.err;
        EXPECT_EQ(r.err, c.message);
        expect_old_files(dir);
    }
}

}  // namespace
