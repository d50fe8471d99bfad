// velmor census: the components of one surface from libvelmor_census, without its graph.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "census_progress.hpp"
#include "cli.hpp"
#include "component_json.hpp"
#include "component_sizes.hpp"
#include "messages.hpp"
#include "observer.hpp"
#include "system.hpp"
#include "velmor/census.hpp"
#include "within_memory.hpp"

namespace velmor_cli {
namespace {

// The last field is true for the two options whose value `run` reads with `args.value`, and false
// for the plain switches. `run` looks options up by these same strings, so a renamed option has to
// change here, in `run` and in the help text together.
constexpr option_def options[] = {
    {"exhaustive", 0, false}, {"threads", 0, true}, {"json", 0, false}, {"top", 0, true}};

// Components sorted by decreasing size; equal sizes keep the table's order.
std::vector<velmor_census_component> by_size(const velmor::census_result &c) {
    // Sorts a copy: the result is const here, and `run` still summarizes and prints from it
    // afterwards.
    std::vector<velmor_census_component> sorted(c.components().begin(), c.components().end());
    // Sizes 5, 9, 5 come out as 9, 5, 5 with the earlier 5 first, so when --top cuts through a run
    // of equal sizes, the table's order decides which are listed.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const velmor_census_component &l, const velmor_census_component &r) {
                         // The comparison has to stay strict: with `>=`, two equal sizes would
                         // each come before the other, which std::stable_sort does not allow.
                         return l.size > r.size;
                     });
    return sorted;
}

// The one-line form for the JSON "method" field; `method_text` words the same codes for the
// terminal. Both treat any code without a case as the node-by-node method, so a new method needs a
// case in each.
const char *method_name(uint32_t method) {
    switch (method) {
        case VELMOR_CENSUS_METHOD_EXHAUSTIVE:
            return "exhaustive";
        case VELMOR_CENSUS_METHOD_CERTIFIED:
            return "certified";
        case VELMOR_CENSUS_METHOD_CERTIFIED_CHARACTER:
            return "certified, large components proved closed through a kept character";
        default:
            return "certified, large components checked node by node";
    }
}

// The continuation lines start with 13 spaces, the width of the "method       " label in
// `print_text`, so that they line up under the first line's text.
const char *method_text(uint32_t method) {
    switch (method) {
        case VELMOR_CENSUS_METHOD_EXHAUSTIVE:
            return "exhaustive: every node's x-move followed";
        case VELMOR_CENSUS_METHOD_CERTIFIED:
            return "certified: sampled x-moves, every component but the largest proved closed";
        case VELMOR_CENSUS_METHOD_CERTIFIED_CHARACTER:
            return "certified: sampled x-moves, every component but the largest proved closed;\n"
                   "             some besides the largest hold 1 % of the nodes or more, and were\n"
                   "             proved closed through a quadratic character every move keeps";
        default:
            return "certified: sampled x-moves, every component but the largest proved closed;\n"
                   "             some besides the largest hold 1 % of the nodes or more, and were\n"
                   "             checked node by node";
    }
}

// Gives three significant digits: 1 of 8 is "12.5 %", 1 of 3 is "33.3 %". An empty whole counts as
// 1, so 0 of 0 is "0 %" instead of a division by zero. Both counts become doubles before the
// arithmetic, which avoids integer division and an overflow of 100 times the part.
std::string percent_of(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g %%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole == 0 ? 1 : whole));
    return text;
}

// Expects `sorted` largest first, since it lists just the leading entries. The casts to unsigned
// long long match %llu on platforms where a 64-bit count is a different type.
void print_text(const velmor_census &c, const velmor_census_summary &summary,
                const std::vector<velmor_census_component> &sorted, std::size_t top) {
    std::printf("surface      %s\n", velmor::equation(c.a, c.b, c.c, c.d, c.p).c_str());
    std::printf("nodes        %llu\n", static_cast<unsigned long long>(c.node_count));
    std::printf("components   %llu\n", static_cast<unsigned long long>(c.component_count));
    std::printf("method       %s\n", method_text(c.method));
    std::printf("x-moves      %llu followed (%s of the nodes), %llu pieces\n",
                static_cast<unsigned long long>(c.links_followed),
                percent_of(c.links_followed, c.node_count).c_str(),
                static_cast<unsigned long long>(c.pieces));
    std::printf("time         %.3f s on %s\n", c.seconds,
                count_of(c.threads, "thread", "threads").c_str());
    // --top 0 lists no component, and leaves out the list's title and header too.
    const std::size_t shown = std::min(top, sorted.size());
    if (shown != 0) {
        std::printf("\nlargest components (%zu of %llu):\n", shown,
                    static_cast<unsigned long long>(c.component_count));
        // The widths 16, 30 and 16 are repeated in the row format below; change both together or
        // the columns part.
        std::printf("%16s  %-30s  %16s\n", "first node", "(x, y, z)", "size");
    }
    for (std::size_t k = 0; k < shown; ++k) {
        const velmor_census_component &e = sorted[k];
        // Three 32-bit numbers take at most 10 digits each, and the brackets, commas and spaces 6
        // more: 36 characters and the terminator fit in 48. A triple longer than 30 pushes the
        // size column right but is not cut.
        char triple[48];
        std::snprintf(triple, sizeof triple, "(%u, %u, %u)", e.x, e.y, e.z);
        std::printf("%16llu  %-30s  %16llu\n", static_cast<unsigned long long>(e.first), triple,
                    static_cast<unsigned long long>(e.size));
    }
    // The histogram appears only when the list leaves something out: with the default of 10,
    // twelve components print it and ten do not.
    if (sorted.size() > shown) print_size_histogram(stdout, size_histogram(summary));
    std::printf("\npeak memory  %s (the census: %s)\n", format_bytes(peak_memory_bytes()).c_str(),
                format_bytes(c.peak_bytes).c_str());
}

void print_json(const velmor_census &c, const velmor_census_summary &summary,
                const std::vector<velmor_census_component> &sorted, std::size_t top) {
    // Created as an array so that --top 0 gives `[]`; a default-constructed value would print as
    // `null`.
    nlohmann::ordered_json largest = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < std::min(top, sorted.size()); ++k) {
        const velmor_census_component &e = sorted[k];
        largest.push_back(
            {{"first", e.first}, {"x", e.x}, {"y", e.y}, {"z", e.z}, {"size", e.size}});
    }
    // An ordered_json keeps its keys in the order written here. The histogram is included whatever
    // --top is, unlike in `print_text`.
    const nlohmann::ordered_json doc{
        {"a", c.a},
        {"b", c.b},
        {"c", c.c},
        {"d", c.d},
        {"p", c.p},
        {"nodes", c.node_count},
        {"components", c.component_count},
        {"method", method_name(c.method)},
        {"pieces", c.pieces},
        {"x_moves_followed", c.links_followed},
        {"closure_nodes", c.closure_nodes},
        {"seconds", microseconds(c.seconds)},
        {"threads", c.threads},
        {"largest_components", largest},
        {"size_histogram", size_histogram_json(size_histogram(summary))},
        {"census_peak_bytes", c.peak_bytes},
        {"peak_memory_bytes", peak_memory_bytes()},
    };
    std::printf("%s\n", doc.dump(2).c_str());
}

int run(const arguments &args, observer &watch) {
    const surface_args s = parse_surface(args);
    const std::size_t top = args.has("top") ? parse_uint32(*args.value("top"), "--top") : 10;
    // Declared before the options and the progress display because both refer to it: it has to
    // outlive the census and the display's destructor.
    velmor_census_progress record{};
    velmor::census_options o;
    o.exhaustive = args.has("exhaustive");
    o.threads =
        args.has("threads") ? parse_threads(*args.value("threads"), VELMOR_CENSUS_MAX_THREADS) : 0;
    say_if_crowded("census", "--threads " + std::to_string(o.threads),
                   static_cast<uint32_t>(o.threads), VELMOR_CROWDING_THREADS);
    o.progress = &record;
    // Lives outside the block below so that the result survives the display; the printers receive
    // a pointer obtained from it, so it must stay alive until they return.
    velmor::census_result c;
    {
        // Destroyed at the closing brace, also when the census throws, so the display has ended
        // before any result is printed.
        const census_progress shown(record, o.exhaustive, watch);
        c = census_within_memory(s, o);
    }
    const std::vector<velmor_census_component> sorted = by_size(c);
    // Taken from the whole result, not from the listed entries, so --top does not change the
    // histogram's counts.
    const velmor_census_summary summary = velmor::summarize(c);
    if (args.has("json"))
        print_json(*c.get(), summary, sorted, top);
    else
        print_text(*c.get(), summary, sorted, top);
    return exit_ok;
}

}  // namespace

// The command is built on the first call and lasts until the program ends, so callers may keep the
// reference. The limits in the help are joined in from the library's constants, but the default of
// 10 for --top is plain text and has to follow `run` by hand.
const command &census_command() {
    static const command cmd{
        "census",
        "census A B C D P [--exhaustive] [--threads N] [--json] [--top N]",
        "the components of a surface without its graph, for P up to " VELMOR_CLI_NUMBER(
            VELMOR_CENSUS_MAX_MODULUS),
        "Takes the census of the surface x^2 + y^2 + z^2 = xyz + Ax + By + Cz + D (mod P) with\n"
        "libvelmor_census: the same components as velmor_build finds, in memory that grows like\n"
        "P rather than P^2, so that P may go far beyond the build's " VELMOR_CLI_NUMBER(
            VELMOR_BUILD_MAX_MODULUS) ". It prints the node\n"
        "and component counts, how the answer was obtained, the time, the N largest components\n"
        "(the index of the first node in the build's order, its (x, y, z), the size), a\n"
        "histogram of component sizes by powers of two when there are more than N components,\n"
        "and the peak memory of the process and of the census. On a terminal a census that runs\n"
        "longer than a second shows its progress on stderr, with its rate and the time left. An\n"
        "exhaustive census that will take more than a minute says how long on stderr, once its\n"
        "first second of x-moves has been timed.\n"
        "\n"
        "By default the census is certified: the x-moves of sampled nodes join each row's pieces\n"
        "(the orbits of the y- and z-moves) until nothing more joins, then every set besides the\n"
        "largest is proved closed by following the x-move of each of its nodes. The answer is\n"
        "exact. A surface with large components besides the largest costs their size, and says\n"
        "so.\n"
        "\n"
        "  --exhaustive  follow every node's x-move instead (time like P^2)\n"
        "  --threads N   threads, 0 for every core (default), up to " VELMOR_CLI_NUMBER(
            VELMOR_CENSUS_MAX_THREADS) "; the answer does not\n"
        "                depend on them\n"
        "  --json        print one JSON object instead; it always holds the histogram\n"
        "  --top N       how many of the largest components to list (default 10)\n"
        "\n"
        "A, B, C, D are any 32-bit integers; P is a prime from 2 to " VELMOR_CLI_NUMBER(
            VELMOR_CENSUS_MAX_MODULUS) ".\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
