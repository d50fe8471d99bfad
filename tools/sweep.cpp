// velmor sweep: one build per surface of a family, several at a time, with the lines printed in
// the family's order as soon as a surface and every one before it are done. The command parses
// its arguments (sweep_arguments.hpp) and runs the engine (sweep_scheduler.hpp) with its build
// processes, printing through sweep_output.hpp and drawing sweep_progress.hpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_process.hpp"
#include "cli.hpp"
#include "family.hpp"
#include "family_map.hpp"
#include "interrupt.hpp"
#include "messages.hpp"
#include "observer.hpp"
#include "output_file.hpp"
#include "sweep_arguments.hpp"
#include "sweep_estimate.hpp"
#include "sweep_journal.hpp"
#include "sweep_line.hpp"
#include "sweep_outcome.hpp"
#include "sweep_output.hpp"
#include "sweep_progress.hpp"
#include "sweep_scheduler.hpp"
#include "system.hpp"
#include "velmor/census.h"
#include "velmor/spectral.h"

namespace velmor_cli {
namespace {

// In each entry the name is followed by a one-letter form, 0 for none, and by whether the option
// carries a value. Those marked true are read with args.value, as --output is below, the others
// tested with args.has, as --yes is.
constexpr option_def options[] = {
    {"primes", 0, true},       {"jobs", 'j', true},   {"memory", 0, true}, {"format", 0, true},
    {"spectrum", 0, false},    {"census", 0, false},  {"build", 0, false}, {"yes", 0, false},
    {"no-symmetry", 0, false}, {"output", 'o', true}, {"plot", 0, true},   {"plot-by", 0, true}};

// What a sweep's lines come from: every one from a census, every one from a build, or both.
enum class line_source { censuses, builds, both };

// Samples the two end primes instead of the whole range. This holds as long as uses_census changes
// its answer at most once as p grows. By the rule in the help text, a sweep without flags over
// 5..11 builds at 5 and takes censuses from 7 on, so the ends differ and the result is both. The
// family must have at least one prime, or front() and back() have nothing to return.
line_source source_of(const family &surfaces, const line_settings &settings) {
    const bool first = uses_census(surfaces.primes().front(), settings);
    const bool last = uses_census(surfaces.primes().back(), settings);
    if (first && last) return line_source::censuses;
    return !first && !last ? line_source::builds : line_source::both;
}

// "a census" or "a build", for the messages about one surface of p.
const char *work_of(int32_t p, const line_settings &settings) {
    // The printer of the memory note compares this word with "census" to choose the plural, so a
    // change of wording here has to be made there too.
    return uses_census(p, settings) ? "census" : "build";
}

// Says on stderr, after the sweep, that memory and not --jobs set how many ran at once. The figure
// is for the family's last prime, the widest, so smaller primes may have run with more side by
// side.
void print_memory_note(const family &surfaces, const line_settings &settings, uint64_t budget,
                       std::size_t threads) {
    const int32_t widest = surfaces.primes().back();
    const uint64_t need = sweep_peak_bytes(widest, settings);
    // Whole builds that fit in the budget, rounded down: 8 GiB with 3 GiB needed gives 2, and with
    // 8 threads the note is printed. A need of 0 counts as room for every thread, which avoids the
    // division by zero and ends in the silent return below.
    const uint64_t fit = need == 0 ? threads : budget / need;
    // No room for one build is reported line by line as skips; this note is for fewer than
    // --jobs at a time.
    if (fit == 0 || fit >= threads) return;
    const std::string work = work_of(widest, settings);
    std::fprintf(stderr,
                 "memory: a %s of p = %d needs about %s at its peak, so the %s allowed ran at "
                 "most %s at once (--memory sets the limit)\n",
                 work.c_str(), widest, format_bytes(need).c_str(), format_bytes(budget).c_str(),
                 count_of(fit, work, work == "census" ? "censuses" : "builds").c_str());
}

// The build processes of a sweep of `threads` jobs, each handed its first batches as soon as it
// is forked; none with one job, which builds on a thread of this process with nothing to
// contend with. Forked while this process has one thread: see build_process.hpp.
std::vector<std::unique_ptr<build_process>> start_build_processes(sweep_scheduler &work,
                                                                  std::size_t threads,
                                                                  const line_settings &settings,
                                                                  observer &watch) {
    // The processes are held by pointer so that their addresses stay the same while the vector
    // grows: the scheduler is given a reference to each one inside the loop, and the worker
    // threads take raw pointers later.
    std::vector<std::unique_ptr<build_process>> processes;
    if (threads < 2) return processes;
    for (std::size_t k = 0; k < threads; ++k) {
        // The callback keeps references to settings and watch, so both must outlive the processes.
        // In run they do: the processes are cleared before it returns.
        processes.push_back(
            std::make_unique<build_process>([&settings, &watch](const surface_args &s) {
                return build_and_encode(s, settings, watch);
            }));
        // The index k given here is the one the worker thread of the same process passes to
        // work.work later. The two must stay paired.
        work.start(*processes.back(), k);
    }
    return processes;
}

// How the printing of a sweep ended.
struct printed {
    // Filled by the printer batch by batch, so it covers the outcomes of this run. Lines a journal
    // held from before are reported apart from it.
    tally count;
    next_state state = next_state::waiting;  // finished, or stopped by Ctrl-C
    int write_error = 0;                     // the output's, 0 when every line went out
    // Wall time up to the end of printing, set however the loop ended, so that the message about
    // an interrupted sweep can give it too.
    double seconds = 0;
};

// Where a sweep's lines go: standard output, or with --output the journal; and with --plot the
// map that each line is a cell of.
struct line_sinks {
    // Both pointers are borrowed from run, which owns the objects, and null means that the option
    // was not given.
    sweep_journal *journal = nullptr;
    family_map *map = nullptr;
};

// The header (unless the journal holds it), then every outcome in the family's order as soon
// as it and every one before it are there, the progress redrawn while the printer waits; until
// the last, a failed write or Ctrl-C. The seconds count from `start`.
printed print_in_order(sweep_scheduler &work, const line_settings &settings,
                       sweep_progress &progress, double start, const line_sinks &sinks) {
    printed done;
    // A failed header write already sets write_error, so the loop below is not entered and the
    // sweep ends with that error. The count in header_written is not used.
    if (sinks.journal == nullptr) {
        std::size_t header_written = 0;
        done.write_error = write_all(sweep_header(settings), header_written);
    }
    printer out(sinks.journal);
    std::vector<outcome> taken;
    // Each round waits for a batch, gives it to the map and the printer, and redraws the progress.
    // The vector is cleared, not recreated, so its memory serves the next round.
    while (done.write_error == 0 && done.state != next_state::finished) {
        taken.clear();
        // The interrupt is looked at while there is nothing to print: when take returns ready, the
        // right side of the && is not evaluated and the batch still goes out. An interrupt during
        // a wait leaves the state at waiting, which is how the caller recognises it.
        while ((done.state = work.take(taken)) == next_state::waiting &&
               !interrupt_watch::interrupted())
            progress.draw(work.finished());
        // Both finished and an interrupted wait leave here, before anything is printed. The loop
        // therefore relies on take handing over outcomes together with ready, not with finished.
        if (done.state != next_state::ready) break;
        // The bar is wiped before the lines are written and redrawn after them, so that the two do
        // not mix when both go to one terminal.
        progress.clear();
        // Skipped and failed surfaces have no line to read figures from, so they are not added and
        // their cells stay grey.
        if (sinks.map != nullptr)
            for (const outcome &result : taken)
                if (result.what == outcome::kind::built) sinks.map->add(result.text);
        done.write_error = out.print(taken, done.count);
        progress.draw(work.finished());
    }
    // Puts the last lines on the disk, after an interrupt as well. A failing sync becomes the
    // write error of the sweep, while an earlier write error is kept, as the sync is then not
    // tried.
    if (done.write_error == 0 && sinks.journal != nullptr) done.write_error = sinks.journal->sync();
    done.seconds = now_seconds() - start;
    progress.clear();
    return done;
}

// A sweep that did not print every line ends here, at once.
void stop_unless_finished(const printed &done, const family &surfaces,
                          const sweep_journal *journal) {
    // The total is the size of the whole family, including any surfaces a journal already held.
    const std::string total =
        count_text(surfaces.size()) + (surfaces.size() == 1 ? " surface" : " surfaces");
    // Tested before the state, because a write that fails inside the loop leaves the state at
    // ready, and the sweep would otherwise be reported as interrupted. The other way round, a
    // failed last sync comes with the state finished and is caught here alone.
    if (done.write_error != 0) {
        const std::string output =
            journal != nullptr ? "the journal " + journal->path() : "standard output";
        std::fprintf(stderr,
                     "velmor sweep: cannot write to %s: %s; stopped after %llu of %s "
                     "(%llu written)\n",
                     output.c_str(), std::strerror(done.write_error),
                     static_cast<unsigned long long>(done.count.taken()), total.c_str(),
                     static_cast<unsigned long long>(done.count.built));
        stop_now(exit_failure);
    }
    // With no write error, a state other than finished means that Ctrl-C ended the wait.
    if (done.state != next_state::finished) {
        std::fprintf(stderr, "velmor sweep: interrupted after %llu of %s (%.2f s)\n",
                     static_cast<unsigned long long>(done.count.taken()), total.c_str(),
                     done.seconds);
        stop_now(exit_interrupted);
    }
}

// The arguments that decide a sweep's lines, in the one form its journal records them in
// (sweep_journal.hpp): the coefficients, the first and last prime, what each line holds.
std::string journal_arguments(const family &surfaces, const line_settings &settings) {
    // The ends are the first and last primes present, not the numbers typed: --primes 4..100 is
    // recorded as 5..97, so either spelling resumes the same journal. --jobs, --memory and --plot
    // are left out, so they may differ between runs. Changing this text makes existing journals
    // count as ones of other arguments.
    std::string text = surfaces.coefficients_text() + " --primes " +
                       std::to_string(surfaces.primes().front()) + ".." +
                       std::to_string(surfaces.primes().back());
    // --no-symmetry is recorded just with --spectrum, the one case it applies to. The format is
    // written even when it is the default, so leaving out --format and giving --format tsv yield
    // the same text.
    if (settings.spectrum) text += settings.symmetry ? " --spectrum" : " --spectrum --no-symmetry";
    if (settings.census) text += " --census";
    if (settings.build) text += " --build";
    return text + (settings.format == line_format::jsonl ? " --format jsonl" : " --format tsv");
}

// Returns null without --output, which sends the lines to standard output. The map may be null
// too. Where there is one, it must outlive the journal, whose callback keeps the pointer.
std::unique_ptr<sweep_journal> open_journal(const arguments &args, const family &surfaces,
                                            const line_settings &settings, family_map *map) {
    if (!args.has("output")) return nullptr;
    const std::string columns = sweep_header(settings);
    // One field more than there are tabs: the 11 columns the help text lists for a plain tsv sweep
    // have 10 tabs between them.
    const std::size_t fields =
        static_cast<std::size_t>(std::count(columns.begin(), columns.end(), '\t')) + 1;
    // The callback passes lines from the journal on to the map, so that a resumed sweep also draws
    // the surfaces it does not build again.
    return std::make_unique<sweep_journal>(
        *args.value("output"), journal_header(journal_arguments(surfaces, settings)), columns,
        fields, settings.format == line_format::jsonl, [map](std::string_view line) {
            if (map != nullptr) map->add(line);
        });
}

// Runs before the journal is opened and before any surface is built, so a refused plot option
// costs no work. --plot-by alone is an error, not silently ignored.
std::unique_ptr<family_map> plan_map(const arguments &args, const family &surfaces,
                                     const line_settings &settings) {
    if (!args.has("plot")) {
        if (args.has("plot-by"))
            throw usage_error("--plot-by applies to --plot, which is not given");
        return nullptr;
    }
    // The value of --plot-by is passed on without being dereferenced, since the option may be
    // absent. The default colour is then share.
    return std::make_unique<family_map>(surfaces, parse_map_colour(args.value("plot-by")),
                                        settings.format == line_format::jsonl);
}

// The map as a PNG at the path --plot names, replaced whole.
void write_map(const family_map &map, const std::string &path, observer &watch) {
    // The order matters: the whole image is written, the file is finished, and then commit puts it
    // in place. The message comes last, so it is not printed when an earlier step throws.
    output_file file(path, watch);
    file.write(map.png());
    file.finish();
    output_file *const files[] = {&file};
    commit(files);
    std::fprintf(stderr, "wrote %s: %s\n", path.c_str(), map.description().c_str());
}

// "on 8 build processes: 9 built", "on 5 processes: 65 censuses", "on 15 processes: 6 built,
// 150 censuses": what the lines that reached the output came from.
std::string summary_counts(line_source source, std::size_t threads, const tally &count) {
    // The wording follows what the family needs by its primes, not the counts, so a sweep of
    // builds alone mentions no censuses even if nothing was built.
    const bool builds = source == line_source::builds;
    // One job works on a thread of this process, more in processes of their own.
    const std::string workers = threads > 1
                                    ? count_of(threads, builds ? "build process" : "process",
                                               builds ? "build processes" : "processes")
                                    : "1 thread";
    // count.built includes the surfaces whose figures came from a census: 156 built with 150
    // censuses prints as "6 built, 150 censuses".
    const std::string built = std::to_string(count.built - count.censuses) + " built";
    const std::string censuses = count_of(count.censuses, "census", "censuses");
    return "on " + workers + ": " +
           (builds                            ? built
            : source == line_source::censuses ? censuses
                                              : built + ", " + censuses);
}

// The calling thread prints while worker threads feed the scheduler. Everything that can refuse
// the arguments comes first, then the build processes are forked, then the threads start. Teardown
// goes the other way: threads are joined before the processes they use are destroyed.
int run(const arguments &args, observer &watch) {
    const line_settings settings = parse_line_settings(args);
    const family surfaces = parse_family(args, settings);
    const uint32_t jobs = parse_jobs(args);
    // Created before the journal, which adds its existing lines to the map, and so also destroyed
    // after it.
    std::unique_ptr<family_map> map = plan_map(args, surfaces, settings);
    // The family's size caps the number of jobs: 8 jobs for 3 surfaces count as 3. The minimum is
    // taken in 64 bits and is at most jobs, so the cast loses nothing. A sweep that mixes censuses
    // and builds is rated as builds.
    say_if_crowded("sweep", "--jobs " + std::to_string(jobs),
                   static_cast<uint32_t>(std::min<uint64_t>(jobs, surfaces.size())),
                   source_of(surfaces, settings) == line_source::censuses ? VELMOR_CROWDING_CENSUSES
                                                                          : VELMOR_CROWDING_BUILDS);
    const uint64_t budget = args.has("memory")
                                ? parse_bytes(*args.value("memory"), "--memory")
                                : velmor_census_sweep_budget(VELMOR_SWEEP_SHARE_OWN_PROCESSES);
    // Comes before the journal is opened, so a family refused for its size leaves the output file
    // untouched.
    confirm_size(surfaces, settings, jobs, args.has("yes"), watch);
    const std::unique_ptr<sweep_journal> journal =
        open_journal(args, surfaces, settings, map.get());

    const uint64_t done_before = journal ? journal->done() : 0;
    // The inner minimum keeps the unsigned subtraction from wrapping: with 10 surfaces and 12
    // journal lines it gives 0 left.
    const uint64_t left = surfaces.size() - std::min(surfaces.size(), done_before);
    // No more threads than surfaces left, but at least one: 8 jobs with 3 left give 3, and with
    // none left give 1, which then runs through the usual path to the summary. A result of 1 also
    // means that no process is forked.
    const std::size_t threads =
        static_cast<std::size_t>(std::max<uint64_t>(1, std::min<uint64_t>(jobs, left)));
    sweep_scheduler work(surfaces, budget, settings, watch);
    // The family's surfaces the journal holds, counted as the scheduler passes over them (under
    // its lock).
    uint64_t passed_over = 0;
    // Must be set before the build processes start, because starting them already hands out
    // batches and could give them surfaces the journal holds.
    if (journal)
        work.pass_over([&journal, &passed_over](const surface_args &s) {
            const bool done = journal->holds(s);
            passed_over += done ? 1 : 0;
            return done;
        });
    sweep_progress progress(surfaces, stderr_is_terminal());
    if (journal) progress.leave_out(done_before, journal->done_weight());
    // Taken before the forks, since each process gets its first work as soon as it exists.
    const double start = now_seconds();
    // Has to stay ahead of the worker threads created below: the forks need this process to have a
    // single thread.
    std::vector<std::unique_ptr<build_process>> processes =
        start_build_processes(work, threads, settings, watch);
    printed done;
    std::vector<std::thread> workers;
    {
        // The watch covers the block: print_in_order polls it, and the check after it turns an
        // interrupt into the exit status while the watch is still in place.
        const interrupt_watch ctrl_c(true);
        // k and the process pointer are copied into each thread, as the loop variable changes. A
        // null pointer tells the worker to build on its own thread. The vector must not be altered
        // until the threads are joined.
        for (std::size_t k = 0; k < threads; ++k)
            workers.emplace_back(
                [&work, k, process = processes.empty() ? nullptr : processes[k].get()] {
                    work.work(process, k);
                });
        done = print_in_order(work, settings, progress, start, {journal.get(), map.get()});
        stop_unless_finished(done, surfaces, journal.get());
    }
    // Precedes the joins, which wait for each worker to return from work.work.
    work.stop();
    for (std::thread &t : workers)
        t.join();
    // Waits for the joins above, because the workers hold raw pointers to these processes. Each
    // one is hung up before the first is destroyed.
    for (const std::unique_ptr<build_process> &process : processes)
        process->hang_up();
    processes.clear();

    // passed_over is changed by the scheduler's callback under its lock. With the workers joined,
    // it can be read here without one.
    std::string already;
    if (journal)
        already =
            "; " + std::to_string(passed_over) + " skipped as already done in " + journal->path();
    std::fprintf(stderr, "swept %s in %.2f s %s, %llu skipped, %llu failed%s\n",
                 family_text(surfaces).c_str(), done.seconds,
                 summary_counts(source_of(surfaces, settings), threads, done.count).c_str(),
                 static_cast<unsigned long long>(done.count.skipped),
                 static_cast<unsigned long long>(done.count.failed), already.c_str());
    print_memory_note(surfaces, settings, budget, threads);
    // Reached just when every line went out, since a sweep stopped early has already exited. An
    // interrupted sweep therefore leaves an existing PNG as it was.
    if (map) write_map(*map, *args.value("plot"), watch);
    // One skipped surface is enough for a failing status. Surfaces passed over because the journal
    // holds them are counted separately and do not affect it.
    return done.count.failed == 0 && done.count.skipped == 0 ? exit_ok : exit_failure;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The limits in the help text are spliced in from the library's macros, so they follow the
// headers, while figures typed into the text, such as the 1000000 surfaces or 1 to 1024 jobs, have
// to be kept in step by hand.
const command &sweep_command() {
    static const command cmd{
        "sweep",
        "sweep A B C D --primes LO..HI [--format tsv|jsonl] [--spectrum [--no-symmetry] | "
        "--census | --build] [--jobs N] "
        "[--memory BYTES] [--yes] [--output FILE] [--plot FILE.png [--plot-by share|components|large]]",
        "build a family of surfaces over a range of primes, several builds at a time",
        "Builds x^2 + y^2 + z^2 = xyz + Ax + By + Cz + D (mod p) for every prime p from LO to HI\n"
        "and every choice of the coefficients. Each of A, B, C, D is a 32-bit integer, a range\n"
        "LO..HI of them, or all: every residue 0..p-1 at each p. One line per surface, in the\n"
        "order p, then A, B, C, D, each ascending, printed as soon as it and every line before\n"
        "it are done. A tsv line holds, tab-separated:\n"
        "\n"
        "  a b c d p       the surface, the coefficients as given\n"
        "  nodes           solutions (x, y, z)\n"
        "  components      connected components\n"
        "  largest second  the largest and second-largest component sizes (second is 0 when\n"
        "                  there is one component)\n"
        "  large           components with at least 1 % of the nodes\n"
        "  seconds         the wall time of the build, or of the census\n"
        "\n"
        "and with --spectrum, for the largest component (the first in root order among equals):\n"
        "\n"
        "  lambda2 lambda2_bound          its largest eigenvalue below 3, and an error bound\n"
        "  lambda_min lambda_min_bound    its smallest eigenvalue, and an error bound\n"
        "  spectrum_seconds               the wall time of finding both\n"
        "  lambda2_block                  the irreducible representation of the surface's\n"
        "                                 symmetry group whose block holds lambda2 (A1, the\n"
        "                                 trivial one, for a surface without symmetries)\n"
        "  lambda2_multiplicity           its multiplicity, or \"at least N\" where only a\n"
        "                                 lower bound was established\n"
        "\n"
        "A largest component of one node has no lambda2 (its columns hold nan) and lambda_min 3,\n"
        "its only eigenvalue. A tsv header line comes first. With --format jsonl each line is\n"
        "instead one JSON object with these keys (null for nan), \"size_histogram\": the\n"
        "component sizes by powers of two, as in 'velmor info --json', and with the\n"
        "multiplicity \"lambda2_multiplicity_at_least\" (true for a lower bound; the\n"
        "multiplicity itself a number). A summary goes to stderr at the end, and a progress\n"
        "bar with rate and ETA while running when stderr is a terminal.\n"
        "\n"
        "Without --spectrum the figures of a surface of p >= 7 come from its certified census\n"
        "(libvelmor_census, as 'velmor census' takes it), which is exact, needs no graph and\n"
        "takes less time than the build from there on; they equal the build's.\n"
        "\n"
        "  --primes LO..HI   the range, 2 <= LO <= HI <= " VELMOR_CLI_NUMBER(
            VELMOR_CENSUS_MAX_MODULUS) ", or " VELMOR_CLI_NUMBER(
            VELMOR_BUILD_MAX_MODULUS) " with --spectrum or\n"
        "                    --build (a single P means P..P); a range without a prime is invalid\n"
        "  --format F        tsv (default) or jsonl\n"
        "  --spectrum        add lambda2 and lambda_min of each largest component, to a bound\n"
        "                    of " VELMOR_CLI_NUMBER(
            VELMOR_EXTREMES_DEFAULT_TOL) ", on one thread per build, through the symmetries of\n"
        "                    the surface (as velmor spectrum)\n"
        "  --no-symmetry     with --spectrum: on the whole component, without the two block\n"
        "                    columns, to compare\n"
        "  --census          take the census of every surface, the smallest p too; not with\n"
        "                    --spectrum\n"
        "  --build           build the graph of every surface, even where its census would be\n"
        "                    faster\n"
        "  --jobs N          builds at a time, 1 to 1024 (default: the CPUs this process may\n"
        "                    run on: its affinity mask, within a control group's CPU quota);\n"
        "                    with more than one, each job builds in a process of its own\n"
        "  --memory BYTES    memory the builds may use together, e.g. 8G (default: the memory\n"
        "                    available to the process: MemAvailable, within the room its\n"
        "                    control groups' limits leave). A build of p needs about 32 p^2\n"
        "                    bytes at its peak, with --spectrum about 100 p^2 + 16 MiB;\n"
        "                    builds wait until theirs fits beside the running ones, and a\n"
        "                    surface whose build alone does not fit is skipped and reported\n"
        "  --yes             sweep a family of more than 1000000 surfaces; without it such a\n"
        "                    family is refused with its size and an estimated time\n"
        "  -o, --output FILE the lines go to FILE instead of standard output, appended as they\n"
        "                    are printed and synced to the disk once a second: FILE is a\n"
        "                    journal, the one file the tool writes in place rather than\n"
        "                    replacing it whole. Its first line records the sweep's arguments\n"
        "                    (with tsv the column names come second), and run again with the\n"
        "                    same arguments the sweep skips the surfaces FILE holds a whole\n"
        "                    line of, cuts off a torn last line and appends the rest, so that\n"
        "                    a sweep killed at any moment and run again ends with the lines\n"
        "                    of one that ran through, in the family's order (a surface that\n"
        "                    failed or was skipped is tried again, its line then coming last).\n"
        "                    A FILE of other arguments, or that is not a journal, is refused\n"
        "                    and left as it is; so is one another sweep is writing. The\n"
        "                    summary says how many surfaces were skipped as already done\n"
        "  --plot FILE.png   draw a map of the family, which must be at one prime with two of\n"
        "                    A B C D taking several values: the first across, the second up,\n"
        "                    one cell per surface (grey where none was printed); the PNG is\n"
        "                    replaced whole once the sweep is done, the journal's lines\n"
        "                    included\n"
        "  --plot-by WHAT    the cells' colour: share (default), the largest component's share\n"
        "                    of the nodes; components, their number; large, the components\n"
        "                    with at least 1 % of the nodes (both on a logarithmic scale)\n"
        "\n"
        "Ctrl-C stops the sweep: the lines printed so far are complete, and the exit status is\n"
        "130. The exit status is 1 when any surface failed or was skipped, or when standard\n"
        "output cannot be written (the sweep stops there), and 2 for invalid arguments.\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
