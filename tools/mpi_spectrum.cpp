// velmor-mpi spectrum: velmor spectrum's lambda_2 and lambda_min over the ranks of MPI_COMM_WORLD,
// through libvelmor_spectral_mpi, started with mpirun -np N (or a cluster's launcher). Every rank
// makes the surface's census and calls the library with the same arguments; rank 0 alone shows
// the progress and prints the report.
#include <mpi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <numbers>
#include <span>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "messages.hpp"
#include "progress_line.hpp"
#include "spectrum_report.hpp"
#include "system.hpp"
#include "velmor/census.hpp"
#include "velmor/spectral.hpp"
#include "velmor/spectral_mpi.h"

namespace velmor_cli {
namespace {

// For a 3-regular graph, 2*sqrt(3 - 1) is the Ramanujan bound, about 2.828427; the report sets
// lambda_2 against it.
constexpr double two_sqrt2 = 2 * std::numbers::sqrt2;
constexpr const char *usage =
    "usage: velmor-mpi spectrum A B C D P [--root R | --largest] [--threads N] [--tol T] "
    "[--max-steps N] [--basis-memory M] [--json] [--no-symmetry]";
// The display's thread sleeps this long between redraws, so ending the display can take about this
// long too.
constexpr std::chrono::milliseconds poll_interval{100};

struct world {
    int rank = 0, ranks = 1;
};

// The census every rank makes: the component table and the membership the library reads.
class census_handle {
  public:
    // A failure is kept in status_ instead of thrown, so that run can word it with p. get()
    // dereferences census_, so call it only after status() has given VELMOR_OK.
    census_handle(const surface_args &s, int32_t threads) {
        velmor_census_options o;
        velmor_census_defaults(&o);
        o.threads = threads;
        o.flags = VELMOR_CENSUS_KEEP_MEMBERSHIP;
        status_ = velmor_census_run(s.a, s.b, s.c, s.d, s.p, &o, &census_);
    }
    ~census_handle() { velmor_census_free(census_); }
    census_handle(const census_handle &) = delete;
    census_handle &operator=(const census_handle &) = delete;

    [[nodiscard]] velmor_status status() const { return status_; }
    [[nodiscard]] const velmor_census &get() const { return *census_; }

  private:
    velmor_census *census_ = nullptr;
    velmor_status status_ = VELMOR_OK;
};

// The component's position in the census's table: the one whose root is root, or the largest
// (the first of the largest size, as velmor spectrum takes it).
uint64_t component_of(const velmor_census &c, const std::optional<uint32_t> &root) {
    // The comparison below is strict, so the earlier of two equal sizes stays: sizes 1, 40, 40
    // give position 1. With a root given, best is tracked but not used.
    uint64_t best = 0;
    for (uint64_t k = 0; k < c.component_count; ++k) {
        if (root && c.components[k].first == *root) return k;
        if (c.components[k].size > c.components[best].size) best = k;
    }
    // A wrong root is an argument error, not a failure: main turns it into exit_usage.
    if (root) throw usage_error("--root " + std::to_string(*root) + " is the root of no component");
    return best;
}

// Rank 0's progress line while the call runs on the main thread.
class progress_display {
  public:
    // The thread reads record by reference while the library fills it on the main thread, so
    // record must outlive this object. When shown is false no thread starts, and the destructor
    // has nothing to join.
    progress_display(bool shown, velmor_spectral_progress &record, double tol) : running_(shown) {
        if (!shown) return;
        thread_ = std::thread([this, &record, tol] {
            progress_line line(true, std::chrono::milliseconds(1000));
            while (running_.load()) {
                line.draw_timed(lanczos_progress(record, tol));
                std::this_thread::sleep_for(poll_interval);
            }
            // The thread that draws the line also clears it, before it ends, so a finished join
            // means the line has been cleared.
            line.clear();
        });
    }
    ~progress_display() {
        // The flag must fall before the join, or the thread would loop forever. Without the join,
        // destroying a running std::thread would terminate the process.
        running_.store(false);
        if (thread_.joinable()) thread_.join();
    }
    progress_display(const progress_display &) = delete;
    progress_display &operator=(const progress_display &) = delete;

  private:
    // Written by the main thread and read by the drawing thread, hence atomic.
    std::atomic<bool> running_;
    std::thread thread_;
};

// What every rank's memory came to: the largest peak of a rank and the peaks' sum.
struct rank_memory {
    // The two maxima are taken separately, so they may come from different ranks.
    uint64_t most_process = 0, all_processes = 0, most_call = 0;
};

// Both reductions are collective: every rank of MPI_COMM_WORLD must come here, whatever its
// status, or the others wait for it.
rank_memory memory_over_ranks(const velmor_extremes &e) {
    const uint64_t mine[2] = {peak_memory_bytes(), e.peak_bytes};
    uint64_t most[2] = {}, sum = 0;
    MPI_Allreduce(mine, most, 2, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    // A count of 1 sums only mine[0], the process peak. Two ranks with {300, 200} and {500, 100}
    // give most = {500, 200} and sum = 800, returned as {500, 800, 200}.
    MPI_Allreduce(mine, &sum, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    return {most[0], sum, most[1]};
}

void print_text(const velmor_census &c, const settings &s, const velmor_symmetric_extremes &b,
                velmor_status status, const world &w, double census_seconds, const rank_memory &m) {
    const velmor_extremes &e = b.extremes;
    // A single node has one eigenvalue, so there is no second one to print, and the lines derived
    // from lambda_2 are left out as well.
    const bool has_lambda2 = status != VELMOR_ERR_SINGLE_NODE;
    print_line("surface", velmor::equation(c.a, c.b, c.c, c.d, c.p));
    print_line("component", "root " + std::to_string(e.root) + ", " + std::to_string(e.n) + " of " +
                                std::to_string(c.node_count) + " nodes" +
                                (s.root ? "" : " (the largest)"));
    print_line("lambda_2", has_lambda2 ? value_text(e.lambda2, e.lambda2_bound)
                                       : " none: one node, whose matrix is [3]");
    print_line("lambda_min", value_text(e.lambda_min, e.lambda_min_bound));
    // A group of order 1 splits nothing, so its blocks get no lines. The JSON report differs here:
    // it keeps its symmetry member for such a group.
    if (b.group_order > 1) {
        print_line("lambda_2 block", block_text(b, b.lambda2_block, b.lambda2_multiplicity,
                                                VELMOR_BLOCK_LAMBDA2_AT_LEAST));
        print_line("lambda_min block", block_text(b, b.lambda_min_block, b.lambda_min_multiplicity,
                                                  VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST));
    }
    print_line("2*sqrt(2)", value_text(two_sqrt2));
    if (has_lambda2) {
        // Subtracting a constant leaves the error bound as it was: lambda_2 = 2.9 within 1e-9
        // gives 0.1 and about 0.071573, each within 1e-9.
        print_line("3 - lambda_2", value_text(3 - e.lambda2, e.lambda2_bound));
        print_line("lambda_2 - 2*sqrt(2)", value_text(e.lambda2 - two_sqrt2, e.lambda2_bound));
    }
    char text[200];
    // The strings from count_of are temporaries that live until this statement ends, so their
    // c_str() pointers hold during the call. Four ranks of one thread each read "4 ranks x 1
    // thread".
    std::snprintf(text, sizeof text, "%u steps, %llu operator applications, tol %g%s, %s x %s",
                  e.steps, static_cast<unsigned long long>(e.matvecs), s.tol,
                  status == VELMOR_ERR_NOT_CONVERGED ? " not reached" : "",
                  count_of(static_cast<uint64_t>(w.ranks), "rank", "ranks").c_str(),
                  count_of(e.threads, "thread", "threads").c_str());
    print_line("lanczos", text);
    std::snprintf(text, sizeof text, "%.3f s (census %.3f s)", e.seconds, census_seconds);
    print_line("time", text);
    print_line("peak memory",
               format_bytes(m.most_process) +
                   " a rank at most (the spectral call: " + format_bytes(m.most_call) + "), " +
                   format_bytes(m.all_processes) + " over the ranks");
}

void print_json(const velmor_census &c, const settings &s, const velmor_symmetric_extremes &b,
                velmor_status status, const world &w, double census_seconds, const rank_memory &m) {
    const velmor_extremes &e = b.extremes;
    const bool has_lambda2 = status != VELMOR_ERR_SINGLE_NODE;
    // ordered_json keeps the members in the order written here. For a single node both lambda2
    // members go through number_or_null with false, while lambda_min is still given as a number.
    nlohmann::ordered_json doc{
        {"a", c.a},
        {"b", c.b},
        {"c", c.c},
        {"d", c.d},
        {"p", c.p},
        {"nodes", c.node_count},
        {"root", e.root},
        {"n", e.n},
        {"largest", !s.root.has_value()},
        {"status", velmor::status_name(status)},
        {"lambda2", number_or_null(e.lambda2, has_lambda2)},
        {"lambda2_bound", number_or_null(e.lambda2_bound, has_lambda2)},
        {"lambda_min", e.lambda_min},
        {"lambda_min_bound", e.lambda_min_bound},
        {"tol", s.tol},
        {"max_steps", s.max_steps},
        {"steps", e.steps},
        {"matvecs", e.matvecs},
        {"ranks", w.ranks},
        {"threads", e.threads},
        {"seconds", e.seconds},
        {"census_seconds", census_seconds},
        {"spectral_peak_bytes_most", m.most_call},
        {"peak_memory_bytes_most", m.most_process},
        {"peak_memory_bytes_sum", m.all_processes},
    };
    if (status != VELMOR_ERR_SINGLE_NODE) doc["symmetry"] = symmetry_json(b);
    std::printf("%s\n", doc.dump(2).c_str());
}

std::string help_text() {
    return std::string(usage) +
           "\n\n"
           "velmor spectrum's lambda_2 and lambda_min with their error bounds, the operator's\n"
           "vectors split among the ranks of MPI_COMM_WORLD: start it with mpirun -np N (or a\n"
           "cluster's launcher). Every rank makes the surface's census (the component's nodes\n"
           "without the graph) and holds about 1/N of each vector; the values equal the one\n"
           "process's within their bounds, and are the same for every run with N ranks.\n"
           "The options are velmor spectrum's (see velmor spectrum --help), --threads per rank\n"
           "(default 0: every CPU the rank may run on) and --basis-memory per rank (auto shares a\n"
           "quarter of the memory among the ranks of a machine); there is no --density. Rank 0\n"
           "prints the report; a failure of one rank ends every rank with one line on stderr.\n"
           "Exit status 1 on a failure, 2 on invalid arguments.\n";
}

// Runs on every rank with the words after the command. Bad arguments and a failed census leave by
// exception, which main turns into an exit status; the outcome of the spectral call is returned as
// one.
int run(std::span<char *const> words, const world &w) {
    const arguments args(words, spectrum_options);
    if (args.wants_help()) {
        // Help is answered before parse_settings, and by rank 0 alone, so N ranks print it once.
        if (w.rank == 0) std::printf("%s", help_text().c_str());
        return exit_ok;
    }
    const settings s = parse_settings(args);
    // The option table is velmor spectrum's, so this option and --lambda2-only below parse here
    // too; they are refused rather than silently ignored.
    if (!s.density_path.empty())
        throw usage_error(
            "velmor-mpi spectrum draws no density plot; velmor spectrum --density does");
    if (s.lambda2_only)
        throw usage_error(
            "velmor-mpi spectrum certifies lambda_2 and lambda_min together; velmor spectrum "
            "--lambda2-only certifies lambda_2 alone");
    // Each rank times its own census; the report shows rank 0's time.
    const double start = now_seconds();
    const census_handle census(s.surface, s.threads);
    const double census_seconds = now_seconds() - start;
    if (census.status() != VELMOR_OK) {
        char text[256];
        (void)velmor_census_failure_text(census.status(), s.surface.p, text, sizeof text);
        throw failure(std::string("the census failed: ") + text);
    }
    const velmor_census &c = census.get();
    // This is a position in the component table, not a root; the library call below takes it in
    // that form.
    const uint64_t component = component_of(c, s.root);

    velmor_spectral_progress record{};
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    o.tol = s.tol;
    o.max_steps = s.max_steps;
    o.threads = s.threads;
    o.basis_mib = s.basis_mib;
    o.progress = &record;
    // Zeroed first, because the peak in it is read for the reductions even when the call fails.
    velmor_symmetric_extremes b{};
    velmor_status status = VELMOR_OK;
    {
        // The inner braces end the display before anything is reported: its destructor joins the
        // thread, so the progress line cannot mix with the report. The other ranks, and a rank 0
        // whose stderr is no terminal, draw nothing.
        const progress_display display(w.rank == 0 && stderr_is_terminal(), record, s.tol);
        status = velmor_spectral_mpi_census_symmetric_extremes(
            MPI_COMM_WORLD, &c, component, s.symmetry ? 0u : VELMOR_MPI_NO_SYMMETRY, &o, &b);
    }
    // Two statuses besides VELMOR_OK still leave values worth printing: an unreached tolerance and
    // a single node. Both print the report and then end with exit_failure.
    const bool has_values = status == VELMOR_OK || status == VELMOR_ERR_NOT_CONVERGED ||
                            status == VELMOR_ERR_SINGLE_NODE;
    // Must stay ahead of the return for the other ranks, since rank 0 would otherwise wait in the
    // reduction.
    const rank_memory m = memory_over_ranks(b.extremes);
    if (w.rank != 0) return has_values && status == VELMOR_OK ? exit_ok : exit_failure;
    if (has_values) {
        if (s.json)
            print_json(c, s, b, status, w, census_seconds, m);
        else
            print_text(c, s, b, status, w, census_seconds, m);
        // Flushed so that the report comes before the stderr line below when both streams go to
        // the same place.
        std::fflush(stdout);
    }
    if (status == VELMOR_OK) return exit_ok;
    char text[512];
    (void)velmor_spectral_extremes_failure_text(status, nullptr, b.extremes.root, &o, &b.extremes,
                                                text, sizeof text);
    std::fprintf(stderr, "velmor-mpi spectrum: %s (%s)\n", text, velmor::status_name(status));
    return exit_failure;
}

}  // namespace
}  // namespace velmor_cli

int main(int argc, char **argv) {
    using namespace velmor_cli;
    int provided = 0;
    // FUNNELED is enough because only the main thread calls MPI; the progress thread just reads
    // the record and draws.
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    world w;
    MPI_Comm_rank(MPI_COMM_WORLD, &w.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &w.ranks);
    int code = exit_ok;
    // Built after MPI_Init_thread, which receives the addresses of argc and argv and may change
    // them.
    const std::span<char *const> words(argv, static_cast<std::size_t>(argc));
    // Every rank reads the same words and reaches the same verdict on them; rank 0 says it.
    try {
        // The size is tested first, so words[1] is not read when the program is started without a
        // command; that case ends in the usage error below.
        if (words.size() < 2 || std::strcmp(words[1], "spectrum") != 0) {
            if (words.size() >= 2 &&
                (std::strcmp(words[1], "--help") == 0 || std::strcmp(words[1], "-h") == 0)) {
                if (w.rank == 0) std::printf("%s", help_text().c_str());
            } else {
                throw usage_error("velmor-mpi has one command, spectrum");
            }
        } else {
            // Drops the program name and the command: "velmor-mpi spectrum 0 0 0 0 101" passes on
            // five words.
            code = run(words.subspan(2), w);
        }
    } catch (const usage_error &e) {
        if (w.rank == 0) std::fprintf(stderr, "velmor-mpi spectrum: %s\n%s\n", e.what(), usage);
        code = exit_usage;
    } catch (const std::exception &e) {
        if (w.rank == 0) std::fprintf(stderr, "velmor-mpi spectrum: %s\n", e.what());
        code = exit_failure;
    }
    // Both handlers set code and fall through to here instead of returning, so MPI is finalized
    // after a reported error just as after a success.
    MPI_Finalize();
    return code;
}
