// velmor spectrum: λ₂ and λ_min of one component with their bounds, and optionally a plot of
// its density of states, through libvelmor_spectral.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "component_json.hpp"
#include "density_plot.hpp"
#include "interrupt.hpp"
#include "messages.hpp"
#include "observer.hpp"
#include "output_file.hpp"
#include "progress_line.hpp"
#include "spectrum_report.hpp"
#include "system.hpp"
#include "velmor/census.hpp"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"
#include "within_memory.hpp"

namespace velmor_cli {
namespace {

// Parses the options, builds the surface, computes the two extreme eigenvalues of one component
// and, when asked, draws its density of states into a PNG. run() drives it: the library calls go
// through one watcher, which runs each on a worker thread while the main thread redraws progress
// and looks for Ctrl-C. The worker and the main thread share a progress record, read field by
// field through load_progress(). The plot's file is opened before the work and committed after it,
// and a failure that still left values is held back until they are printed.
constexpr double two_sqrt2 = 2 * std::numbers::sqrt2;
// The density is drawn over the whole spectrum and a little beyond, where it falls to 0.
constexpr double grid_edge = 3.1;
// An odd count puts a point exactly on 0: the spacing is 6.2 / 1240 = 0.005, so point 0 is -3.1,
// point 620 is 0 and point 1240 is 3.1.
constexpr uint32_t grid_points = 1241;

// How often the running call is looked at: its progress redrawn, Ctrl-C noticed.
constexpr std::chrono::milliseconds poll_interval{100};

// parse_settings() and help_text() both read the defaults here, so the tol and step limit the help
// names are those a plain call uses.
velmor_extremes_options library_defaults() {
    velmor_extremes_options defaults;
    velmor_spectral_extremes_defaults(&defaults);
    return defaults;
}

double parse_tol(const std::string &text) {
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so a rest such as the x of "1e-8x" shows
    // at end. Empty text leaves end on the terminator and needs its own test. strtod also accepts
    // "inf" and "nan", which isfinite turns away, and text too small for a double, such as 1e-400,
    // comes back as 0 and fails the last test.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0))
        throw usage_error("--tol must be a positive number such as 1e-8, not '" + text + "'");
    if (value < VELMOR_TOL_FLOOR) {
        char floor[32];
        std::snprintf(floor, sizeof floor, "%g", VELMOR_TOL_FLOOR);
        throw usage_error("--tol must be at least " + std::string(floor) +
                          ", the least bound rounding lets lambda_2 and lambda_min reach, not '" +
                          text + "'");
    }
    return value;
}

uint32_t parse_max_steps(const std::string &text) {
    // 0 stands for both "not a number" and the forbidden value 0. When parse_uint32 throws, the
    // assignment never happens, so "abc" and "0" reach the same message below, which names the
    // range that holds here.
    uint32_t steps = 0;
    try {
        steps = parse_uint32(text, "--max-steps");
    } catch (const usage_error &) {
    }
    if (steps == 0)
        throw usage_error("--max-steps must be an integer from 1 to 4294967295, not '" + text +
                          "'");
    return steps;
}

// "auto", or a byte count taken in whole MiB.
uint32_t parse_basis_memory(const std::string &text) {
    if (text == "auto") return VELMOR_BASIS_AUTO;
    uint64_t bytes = 0;
    try {
        bytes = parse_bytes(text, "--basis-memory");
    } catch (const usage_error &) {
        throw usage_error("--basis-memory must be auto or a byte count such as 512M or 4G, not '" +
                          text + "'");
    }
    // Whole MiB, rounded down: 1572864 bytes give 1, and anything below 1048576 gives 0, which
    // keeps no vectors.
    const uint64_t mib = bytes >> 20;
    // VELMOR_BASIS_AUTO is a marker, not a size. A count that reaches it is capped one below, so
    // that a huge request is not mistaken for "auto". The comparison is made in 64 bits, before
    // the cast could cut anything off.
    return mib < VELMOR_BASIS_AUTO ? static_cast<uint32_t>(mib) : VELMOR_BASIS_AUTO - 1;
}

}  // namespace

settings parse_settings(const arguments &args) {
    const velmor_extremes_options defaults = library_defaults();
    // The initialiser is positional: its values must follow the order in which settings declares
    // its members. The lines after it overwrite just what the command line names.
    settings s{parse_surface(args), std::nullopt,       0,
               defaults.tol,        defaults.max_steps, "",
               args.has("json"),    defaults.basis_mib, !args.has("no-symmetry")};
    // --largest stores nothing, since an empty root already means the largest component; it is
    // looked at only to refuse the contradiction.
    if (args.has("root") && args.has("largest"))
        throw usage_error("give either --root R or --largest, not both");
    if (args.has("root")) s.root = parse_uint32(*args.value("root"), "--root");
    if (args.has("threads"))
        s.threads = parse_threads(*args.value("threads"), VELMOR_SPECTRAL_MAX_THREADS);
    if (args.has("tol")) s.tol = parse_tol(*args.value("tol"));
    if (args.has("max-steps")) s.max_steps = parse_max_steps(*args.value("max-steps"));
    if (args.has("basis-memory")) s.basis_mib = parse_basis_memory(*args.value("basis-memory"));
    if (args.has("density")) {
        s.density_path = *args.value("density");
        // An empty density_path means that no plot was asked for, so an empty name given by the
        // user has to be refused here, or run() would skip the plot without a word.
        if (s.density_path.empty()) throw usage_error("--density needs a file name");
    }
    s.lambda2_only = args.has("lambda2-only");
    if (s.lambda2_only && args.has("density"))
        throw usage_error(
            "--density draws the line of lambda_min, which --lambda2-only does not "
            "certify: give one of them");
    return s;
}

// Called on the main thread while the library writes the record from its own. Each field is loaded
// separately with relaxed order, so one line may mix the numbers of two neighbouring steps; that
// is good enough for display, and no result is taken from here.
std::string lanczos_progress(velmor_spectral_progress &record, double tol) {
    char text[160];
    switch (load_progress(record.phase)) {
        case VELMOR_PHASE_ROWS:
            return "copying the component's rows";
        case VELMOR_PHASE_ITERATING:
            std::snprintf(text, sizeof text,
                          "Lanczos step %u: lambda_2 %.9f (residual ~%.0e), lambda_min %.9f "
                          "(residual ~%.0e), tol %g",
                          load_progress(record.steps), load_progress(record.lambda2),
                          load_progress(record.lambda2_estimate), load_progress(record.lambda_min),
                          load_progress(record.lambda_min_estimate), tol);
            return text;
        case VELMOR_PHASE_VECTORS:
            std::snprintf(text, sizeof text, "forming the Ritz vectors of %u Lanczos steps",
                          load_progress(record.steps));
            return text;
        case VELMOR_PHASE_RESIDUALS:
            return "computing the true residuals, which bound the values";
        default:
            return "finishing";
    }
}

namespace {

std::string density_progress(velmor_spectral_progress &record) {
    const uint64_t total = load_progress(record.matvecs_total),
                   done = load_progress(record.matvecs);
    // Without a total there is no share to form, and this test also keeps the division below from
    // being 0 / 0. Later, 300 of 1200 applications give a share of 0.25.
    if (load_progress(record.phase) == VELMOR_PHASE_ROWS || total == 0)
        return "density of states: copying the component's rows";
    return "density of states: " +
           progress_bar(static_cast<double>(done) / static_cast<double>(total)) + " " +
           std::to_string(done) + "/" + std::to_string(total) + " applications of A";
}

// Runs the library's calls on a worker thread while this thread shows their progress on a
// terminal and watches for Ctrl-C, which ends the process at once with status 130: the call
// cannot be stopped, and its results would be discarded anyway. `abandon` removes what the
// command has begun to write before that.
class watcher {
  public:
    // `abandon` is called from check(), on the thread that called it and not on the worker, and
    // nothing but the message and the exit follows it.
    watcher(bool terminal, std::chrono::milliseconds progress_delay, std::function<void()> abandon)
        : ctrl_c_(false),
          terminal_(terminal),
          delay_(progress_delay),
          abandon_(std::move(abandon)) {}

    // Stops the process when Ctrl-C has been pressed.
    void check() const {
        if (!interrupt_watch::interrupted()) return;
        // _Exit runs no destructors, so the temporary file has to be removed here. It flushes no
        // streams either, so stdout is flushed by hand, or values already printed into a pipe or a
        // file could be lost.
        abandon_();
        std::fprintf(stderr, "velmor spectrum: interrupted\n");
        std::fflush(stdout);
        // Throwing or returning would not end the process at once: the future from std::async
        // waits in its destructor until the call is over.
        std::_Exit(exit_interrupted);
    }

    // call() on a worker thread; describe(), when given, says how far it has come.
    template <class Call>
    auto run(Call call, const std::function<std::string()> &describe = {}) {
        // The launch policy is needed: a deferred call would never become ready under wait_for,
        // and the loop below would not end. The call may hold references to the caller's locals,
        // because run() does not return before the call has finished.
        auto result = std::async(std::launch::async, std::move(call));
        progress_line line(terminal_ && describe, delay_);
        // wait_for returns as soon as the call is done, so a short call is not held up for a whole
        // interval.
        while (result.wait_for(poll_interval) != std::future_status::ready) {
            // check() may end the process without running the line's destructor, so the line is
            // cleared first; otherwise the message would be written behind the progress text.
            if (interrupt_watch::interrupted()) line.clear();
            check();
            if (describe) line.draw_timed(describe());
        }
        line.clear();
        // Catches a Ctrl-C that came after the last poll. It stands before get(), so an interrupt
        // wins over an exception of the call.
        check();
        // get() rethrows on this thread what the call threw on the worker, which is how
        // compute_eigenvalues() can catch the library's error.
        return result.get();
    }

  private:
    // Held for its lifetime: check() asks the static interrupted(), not this object.
    const interrupt_watch ctrl_c_;
    bool terminal_;
    std::chrono::milliseconds delay_;
    std::function<void()> abandon_;
};

// λ₂ and λ_min, or the record a call left when the component has one node or the iteration
// did not converge, with that failure kept for the end.
struct eigenvalues {
    velmor_extremes values;
    velmor_status status;
    // Null after a successful call. Otherwise run() rethrows it once the report is out, which
    // gives the command its failing exit status.
    std::exception_ptr failure;
    // Empty with --no-symmetry and after a failed call; the printers then leave out what they say
    // about blocks.
    std::optional<velmor_symmetric_extremes> blocks;  // through the symmetries, when they ran
};

eigenvalues compute_eigenvalues(const velmor::graph &g, uint32_t root, const settings &s,
                                watcher &calls) {
    // Zeroed, because the first progress line may read it before the library has written anything.
    // It must outlive the call, which holds for both calls below since calls.run() waits for them.
    velmor_spectral_progress record{};
    velmor::spectral::extremes_options o;
    o.tol = s.tol;
    o.max_steps = s.max_steps;
    o.threads = s.threads;
    o.basis_mib = s.basis_mib;
    o.progress = &record;
    if (s.lambda2_only) o.wanted = VELMOR_WANT_LAMBDA2;
    // Made once all the options are set, since it is given them, and outside the try, so that a
    // refusal goes straight to the caller and is never taken for a result with values.
    check_extremes_fit(g, root, o);
    try {
        if (s.symmetry) {
            const velmor_symmetric_extremes blocks =
                calls.run([&] { return velmor::spectral::symmetric_extremes(g, root, o); },
                          [&] { return lanczos_progress(record, s.tol); });
            // The extremes are also copied into `values`, so the code after this treats both ways
            // of computing them alike.
            return {blocks.extremes, VELMOR_OK, nullptr, blocks};
        }
        const velmor_extremes values =
            calls.run([&] { return velmor::spectral::extremes(g, root, o); },
                      [&] { return lanczos_progress(record, s.tol); });
        return {values, VELMOR_OK, nullptr, std::nullopt};
    } catch (const velmor::spectral::error &e) {
        // An error without values leaves nothing to report and goes on to the caller. One with
        // values, for a single node or bounds that missed tol, becomes a result to print, and the
        // exception is kept beside it.
        if (e.values() == nullptr) throw;
        return {*e.values(), e.status(), std::current_exception(), std::nullopt};
    }
}

// Made after the plot has replaced its target, so an empty optional of this type tells run() that
// no plot was written.
struct density_outcome {
    std::string path;
    velmor_density_info info;
    uint32_t moments, probes;
};

std::string plot_subtitle(const velmor::graph &g, const velmor_extremes &e) {
    char text[200];
    // The sign is forced on the difference to show on which side of 2*sqrt(2) the value lies:
    // 2.884851883 gives +0.056425.
    std::snprintf(text, sizeof text,
                  "component of root %u: %u of %u nodes;  \u03bb\u2082 = %.9f \u00b1 %.1e,  "
                  "\u03bb\u2082 \u2212 2\u221a2 = %+.6f",
                  e.root, e.n, g.node_count(), e.lambda2, e.lambda2_bound, e.lambda2 - two_sqrt2);
    return text;
}

density_outcome draw_density(const velmor::graph &g, const velmor_extremes &e, const settings &s,
                             output_file &png, watcher &calls) {
    std::vector<double> grid(grid_points);
    for (uint32_t k = 0; k < grid_points; ++k)
        grid[k] = -grid_edge + 2 * grid_edge * k / (grid_points - 1);
    velmor_spectral_progress record{};
    velmor::spectral::density_options o;
    o.threads = s.threads;
    o.progress = &record;
    // The same grid goes to the library and, below, to the plot, so that each density value is
    // drawn at the point it was computed for.
    const velmor::spectral::density_result d =
        calls.run([&] { return velmor::spectral::density(g, e.root, grid, o); },
                  [&] { return density_progress(record); });
    const std::string label = "density of states (" + std::to_string(o.moments) +
                              " Chebyshev moments, " + std::to_string(o.probes) + " probes)";
    png.write(
        density_png({velmor::equation(g.a(), g.b(), g.c(), g.d(), g.p(), VELMOR_EQUATION_TITLE),
                     plot_subtitle(g, e), label, grid, d.density, e.lambda2, e.lambda_min}));
    // Throws when any write failed, so an incomplete image never gets as far as commit().
    png.finish();
    // The last point at which Ctrl-C leaves the old file as it was: the image is complete, but
    // still under its temporary name.
    calls.check();
    output_file *const files[] = {&png};
    commit(files);
    return {png.path(), d.info, o.moments, o.probes};
}

}  // namespace

// One line of the text report: the label in a column of its own, then the text.
void print_line(const char *label, const std::string &text) {
    // The longest label, "lambda_2 - 2*sqrt(2)", has 20 characters, so 21 columns keep the values
    // aligned; a label over 21 would shift its own line.
    std::printf("%-21s %s\n", label, text.c_str());
}

// A value and its bound, signed values aligned: " 2.884851883012 +- 7.7e-13".
std::string value_text(double value, std::optional<double> bound) {
    char text[64];
    if (bound)
        std::snprintf(text, sizeof text, "% .12f +- %.1e", value, *bound);
    else
        std::snprintf(text, sizeof text, "% .12f", value);
    return text;
}

// The text report: the values, as soon as they are known; the density and memory follow.
std::string block_text(const velmor_symmetric_extremes &b, uint32_t block, uint32_t multiplicity,
                       uint32_t at_least) {
    // `at_least` is the flag to test. lambda_2 and lambda_min have one each, because the
    // multiplicity of one may be exact while the other is just a lower bound.
    const bool bound = (b.blocks[block].flags & at_least) != 0;
    return std::string(b.blocks[block].label) + " (dimension " +
           std::to_string(b.blocks[block].dimension) + ") of the group of order " +
           std::to_string(b.group_order) + ", multiplicity " + (bound ? "at least " : "") +
           std::to_string(multiplicity);
}

namespace {

void print_values(const velmor::graph &g, const eigenvalues &r, const settings &s,
                  double build_seconds) {
    const velmor_extremes &e = r.values;
    const velmor_status status = r.status;
    // A run that did not converge still has a lambda_2 with its true bound; a component of one
    // node has none.
    const bool has_lambda2 = status != VELMOR_ERR_SINGLE_NODE;
    print_line("surface", velmor::equation(g.a(), g.b(), g.c(), g.d(), g.p()));
    print_line("component", "root " + std::to_string(e.root) + ", " + std::to_string(e.n) + " of " +
                                std::to_string(g.node_count()) + " nodes" +
                                (s.root ? "" : " (the largest)"));
    // The texts used in place of a number start with a space, to stand in line with value_text(),
    // which begins with a space or a minus.
    print_line("lambda_2", has_lambda2 ? value_text(e.lambda2, e.lambda2_bound)
                                       : " none: one node, whose matrix is [3]");
    // A single node keeps its lambda_min even under --lambda2-only, hence the second condition;
    // print_json() applies the same rule through min_certified.
    if (s.lambda2_only && has_lambda2)
        print_line("lambda_min", " not certified (--lambda2-only)");
    else
        print_line("lambda_min", value_text(e.lambda_min, e.lambda_min_bound));
    // A group of order 1 holds just the identity and splits nothing, so there is no block worth
    // naming.
    if (r.blocks && r.blocks->group_order > 1) {
        const velmor_symmetric_extremes &b = *r.blocks;
        print_line("lambda_2 block", block_text(b, b.lambda2_block, b.lambda2_multiplicity,
                                                VELMOR_BLOCK_LAMBDA2_AT_LEAST));
        if (!s.lambda2_only)
            print_line("lambda_min block",
                       block_text(b, b.lambda_min_block, b.lambda_min_multiplicity,
                                  VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST));
    }
    print_line("2*sqrt(2)", value_text(two_sqrt2));
    if (has_lambda2) {
        // Subtracting from a constant moves the value but not its error, so the bound of lambda_2
        // serves both differences: 2.884851883012 +- 7.7e-13 gives 0.115148116988 +- 7.7e-13.
        print_line("3 - lambda_2", value_text(3 - e.lambda2, e.lambda2_bound));
        print_line("lambda_2 - 2*sqrt(2)", value_text(e.lambda2 - two_sqrt2, e.lambda2_bound));
    }
    char text[160];
    std::snprintf(text, sizeof text, "%u steps, %llu operator applications, tol %g%s, %s", e.steps,
                  static_cast<unsigned long long>(e.matvecs), s.tol,
                  status == VELMOR_ERR_NOT_CONVERGED ? " not reached" : "",
                  count_of(e.threads, "thread", "threads").c_str());
    print_line("lanczos", text);
    std::snprintf(text, sizeof text, "%.3f s (build %.3f s)", e.seconds, build_seconds);
    print_line("time", text);
    // Into a pipe or a file stdout is buffered in blocks; without the flush the values would stay
    // unseen while the plot is computed.
    std::fflush(stdout);
}

void print_rest(const velmor_extremes &e, const std::optional<density_outcome> &density) {
    char text[256];
    if (density) {
        std::snprintf(
            text, sizeof text, "wrote %s: %u moments, %u probes, %llu applications, %.3f s",
            density->path.c_str(), density->moments, density->probes,
            static_cast<unsigned long long>(density->info.matvecs), density->info.seconds);
        print_line("density", text);
    }
    // Two different peaks: that of the whole process, and that of the spectral call without the
    // graph it works on.
    print_line("peak memory", format_bytes(peak_memory_bytes()) + " (the spectral call: " +
                                  format_bytes(e.peak_bytes) + " beside the graph)");
}

}  // namespace

// NaN, which a JSON number cannot hold, as null.
nlohmann::ordered_json number_or_null(double value, bool known) {
    // The caller decides through `known`; the value itself is not tested for NaN.
    return known ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// The symmetric path's group, the blocks of λ₂ and λ_min, and every block.
nlohmann::ordered_json symmetry_json(const velmor_symmetric_extremes &b) {
    nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
    for (uint32_t k = 0; k < b.block_count; ++k) {
        const velmor_block &x = b.blocks[k];
        // An empty block has no eigenvalues, so its top and bottom and their bounds are written as
        // null, while its flags and counts are still printed.
        const bool empty = (x.flags & VELMOR_BLOCK_EMPTY) != 0;
        blocks.push_back({{"block", x.label},
                          {"dimension", x.dimension},
                          {"size", x.size},
                          {"top", number_or_null(x.top, !empty)},
                          {"top_bound", number_or_null(x.top_bound, !empty)},
                          {"top_below_lambda2", (x.flags & VELMOR_BLOCK_TOP_BELOW) != 0},
                          {"bottom", number_or_null(x.bottom, !empty)},
                          {"bottom_bound", number_or_null(x.bottom_bound, !empty)},
                          {"bottom_above_lambda_min", (x.flags & VELMOR_BLOCK_BOTTOM_ABOVE) != 0},
                          {"steps", x.steps},
                          {"matvecs", x.matvecs}});
    }
    // A list of pairs that each begin with a string becomes a JSON object, not an array of arrays.
    return {{"group_order", b.group_order},
            {"lambda2_block", b.blocks[b.lambda2_block].label},
            {"lambda2_multiplicity", b.lambda2_multiplicity},
            {"lambda2_multiplicity_at_least",
             (b.blocks[b.lambda2_block].flags & VELMOR_BLOCK_LAMBDA2_AT_LEAST) != 0},
            {"lambda_min_block", b.blocks[b.lambda_min_block].label},
            {"lambda_min_multiplicity", b.lambda_min_multiplicity},
            {"lambda_min_multiplicity_at_least",
             (b.blocks[b.lambda_min_block].flags & VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST) != 0},
            {"blocks", blocks}};
}

namespace {

void print_json(const velmor::graph &g, const eigenvalues &r, const settings &s,
                double build_seconds, const std::optional<density_outcome> &density) {
    const velmor_extremes &e = r.values;
    const bool has_lambda2 = r.status != VELMOR_ERR_SINGLE_NODE;
    // False just when --lambda2-only was given and the component has more than one node.
    const bool min_certified = !s.lambda2_only || !has_lambda2;
    nlohmann::ordered_json doc = surface_json(g);
    // update() adds these keys behind those of surface_json(), so the surface stays at the head of
    // the object.
    doc.update(nlohmann::ordered_json{
        {"root", e.root},
        {"n", e.n},
        {"largest", !s.root.has_value()},
        {"status", velmor::status_name(r.status)},
        {"lambda2", number_or_null(e.lambda2, has_lambda2)},
        {"lambda2_bound", number_or_null(e.lambda2_bound, has_lambda2)},
        {"lambda_min", number_or_null(e.lambda_min, min_certified)},
        {"lambda_min_bound", number_or_null(e.lambda_min_bound, min_certified)},
        {"two_sqrt2", two_sqrt2},
        {"spectral_gap", number_or_null(3 - e.lambda2, has_lambda2)},
        {"lambda2_minus_two_sqrt2", number_or_null(e.lambda2 - two_sqrt2, has_lambda2)},
        {"tol", s.tol},
        {"lambda2_only", s.lambda2_only},
        {"max_steps", s.max_steps},
        {"steps", e.steps},
        {"matvecs", e.matvecs},
        {"threads", e.threads},
        {"seconds", e.seconds},
        {"build_seconds", std::round(build_seconds * 1e6) / 1e6},  // more digits are noise
        {"spectral_peak_bytes", e.peak_bytes},
        {"peak_memory_bytes", peak_memory_bytes()},
    });
    // The key is left out, not null, when the symmetric path gave no result. Unlike the text
    // report, a group of order 1 is written too.
    if (r.blocks) doc["symmetry"] = symmetry_json(*r.blocks);
    if (density)
        doc["density"] = {{"file", density->path},
                          {"moments", density->moments},
                          {"probes", density->probes},
                          {"matvecs", density->info.matvecs},
                          {"seconds", density->info.seconds}};
    std::printf("%s\n", doc.dump(2).c_str());
}

int run(const arguments &args, observer &watch) {
    const settings s = parse_settings(args);
    say_if_crowded("spectrum", "--threads " + std::to_string(s.threads),
                   static_cast<uint32_t>(s.threads), VELMOR_CROWDING_THREADS);
    output_file::remove_unfinished_on_interrupt();  // SIGTERM; Ctrl-C is the watcher's
    // The plot's file is opened first, so that a path that cannot be written fails before the
    // work, and replaces its target only once the plot is complete.
    std::optional<output_file> png;
    // Built in place, because output_file cannot be copied or moved.
    if (!s.density_path.empty()) png.emplace(s.density_path, watch);
    // Declared after png, which the lambda refers to. Resetting it runs the destructor, which
    // removes a temporary file not yet renamed.
    watcher calls(stderr_is_terminal(), watch.progress_delay(), [&png] { png.reset(); });

    const double start = now_seconds();
    // The build runs on the worker as well, so that Ctrl-C is noticed during it; no describe is
    // passed, so no progress line appears.
    const velmor::graph g = calls.run([&s] { return build_within_memory(s.surface); });
    const double build_seconds = now_seconds() - start;
    const uint32_t root = s.root.value_or(velmor::largest_root(g));
    const eigenvalues r = compute_eigenvalues(g, root, s, calls);
    // The text report can come in two parts, so the values go out before the plot is begun. JSON
    // is one object and has to wait until the density is known.
    if (!s.json) print_values(g, r, s, build_seconds);

    // A failure of the plot comes after the values are out, which it does not invalidate.
    std::optional<density_outcome> density;
    std::exception_ptr failure = r.failure;
    // With status VELMOR_OK no failure is held yet, so the handler below cannot overwrite an
    // earlier one.
    if (png && r.status == VELMOR_OK) {
        try {
            density = draw_density(g, r.values, s, *png, calls);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Removes the temporary file of a plot that was not drawn or failed, before the report and
    // before the exception leaves; after a commit there is nothing left to remove.
    png.reset();
    if (s.json)
        print_json(g, r, s, build_seconds, density);
    else
        print_rest(r.values, density);
    if (failure) {
        std::fflush(stdout);  // what was computed comes before the failure's message
        // `density` is empty both when the plot failed and when it was never begun because the
        // eigenvalues failed, so the message covers either case.
        if (!s.density_path.empty() && !density)
            std::fprintf(stderr, "velmor spectrum: no density plot written to %s\n",
                         s.density_path.c_str());
        std::rethrow_exception(failure);
    }
    return exit_ok;
}

std::string help_text() {
    const velmor_extremes_options defaults = library_defaults();
    char text[4096];
    // The values behind the text fill its conversions strictly in order: thread limit, least tol,
    // default tol, default steps, then the two basis limits. Moving an option within the text
    // means moving its values too.
    std::snprintf(
        text, sizeof text,
        "Builds the surface and computes, with libvelmor_spectral, lambda_2 (the largest\n"
        "eigenvalue below the trivial 3) and lambda_min (the smallest) of one component's\n"
        "adjacency matrix, each with a rigorous error bound, and prints them beside 2*sqrt(2),\n"
        "3 - lambda_2 and lambda_2 - 2*sqrt(2), with the Lanczos steps, the operator\n"
        "applications, the threads, the time and the peak memory. On a terminal, a call that\n"
        "runs longer than a second shows its progress on stderr.\n"
        "\n"
        "Where the surface has symmetries that map the component onto itself (permutations of\n"
        "the coordinates and sign changes of two of them that keep the equation: 24 of them\n"
        "for a = b = c = 0), the matrix splits into one block per irreducible representation\n"
        "of their group, and each block runs its own iteration over the orbits of nodes; the\n"
        "report then names the block lambda_2 and lambda_min lie in and their multiplicity:\n"
        "the eigenvalues found at each, repeats inside a block included (each block runs\n"
        "again orthogonal to the Ritz vectors found until the next value lies away), or\n"
        "\"at least N\" where the library could only establish a lower bound.\n"
        "\n"
        "  --root R          the component whose root node index is R\n"
        "  --largest         the largest component (default; the smallest root among equals)\n"
        "  --threads N       threads, up to %d, or 0 (default) for every CPU this process\n"
        "                    may run on (its affinity mask, within a control group's CPU\n"
        "                    quota); the results do not depend on it\n"
        "  --tol T           the bound both values must reach, at least %g (default %g)\n"
        "  --max-steps N     Lanczos steps at most (default %u); a call whose bounds more\n"
        "                    steps cannot lower (rounding holds them above tol) stops before\n"
        "  --basis-memory M  memory the Lanczos vectors may be kept in, so that forming the\n"
        "                    Ritz vectors needs no second pass of operator applications: a\n"
        "                    byte count such as 2G, 0 for none, or auto (default: up to %u\n"
        "                    vectors within a quarter of the memory available, if that\n"
        "                    holds %u); the results do not depend on it\n"
        "  --density FILE    also plot the component's density of states (kernel polynomial\n"
        "                    method) over the Kesten-McKay law with the lines +-2*sqrt(2), as\n"
        "                    a PNG; an existing FILE is replaced whole once the plot is\n"
        "                    complete, or left untouched\n"
        "  --json            print one JSON object instead (root, n, lambda2, lambda2_bound,\n"
        "                    lambda_min, lambda_min_bound, seconds, matvecs and more; with\n"
        "                    the symmetries, \"symmetry\": the group, the multiplicities\n"
        "                    with lambda2_multiplicity_at_least and\n"
        "                    lambda_min_multiplicity_at_least, true for a lower bound, and\n"
        "                    every block; an empty block's top and bottom are null)\n"
        "  --no-symmetry     one Lanczos iteration on the whole component, as without\n"
        "                    symmetries, to compare\n"
        "  --lambda2-only    certify lambda_2 alone: lambda_min is not printed (null in\n"
        "                    --json), and no iteration runs on for its bound; a block\n"
        "                    whose top is shown below lambda_2 stops there\n"
        "\n"
        "A component of one node has no lambda_2: its lambda_min = 3 is printed, stderr says\n"
        "why lambda_2 is missing (VELMOR_ERR_SINGLE_NODE), no plot is drawn, and the exit\n"
        "status is 1. So it is when the bounds do not reach tol within the steps allowed\n"
        "(VELMOR_ERR_NOT_CONVERGED): the last values are printed with their true bounds.\n"
        "Ctrl-C stops the command with exit status 130 and leaves FILE as it was. Exit status\n"
        "2: invalid arguments.\n",
        VELMOR_SPECTRAL_MAX_THREADS, VELMOR_TOL_FLOOR, defaults.tol, defaults.max_steps,
        VELMOR_BASIS_AUTO_MOST_STEPS, VELMOR_BASIS_AUTO_LEAST_STEPS);
    return text;
}

}  // namespace

const command &spectrum_command() {
    // Assembled at run time because the defaults come from a library call. It is declared before
    // cmd, whose initialiser uses it, and both last until the process ends.
    static const std::string help = help_text();
    static const command cmd{
        "spectrum",
        "spectrum A B C D P [--root R | --largest] [--threads N] [--tol T] [--max-steps N] "
        "[--basis-memory M] [--density FILE.png] [--json] [--no-symmetry] [--lambda2-only]",
        "lambda_2 and lambda_min of a component with error bounds; its density of states",
        help,
        spectrum_options,
        run};
    return cmd;
}

}  // namespace velmor_cli
