// velmor distances: the distance from one node to every node of its component, from
// libvelmor_distance, without the graph.
#include <algorithm>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "component_json.hpp"
#include "distance_start.hpp"
#include "messages.hpp"
#include "observer.hpp"
#include "system.hpp"
#include "velmor/census.hpp"
#include "velmor/distance.hpp"

namespace velmor_cli {
namespace {

// "from" consumes only X, which is why run() asks for two further positional words when it is
// given.
constexpr option_def options[] = {{"from", 0, true}, {"threads", 0, true}, {"json", 0, false}};

// Width of the longest bar, in marks; the others are scaled against it.
constexpr std::size_t kBarWidth = 50;

// The index into the histogram is the distance itself, so row 0 is the starting node and the last
// row holds the nodes farthest away.
void print_histogram(const velmor::distances_result &r) {
    const std::span<const uint64_t> h = r.histogram();
    // Dereferencing the result relies on at least one level being there, which the starting node
    // at distance 0 provides; it also keeps the divisor below above zero.
    const uint64_t most = *std::max_element(h.begin(), h.end());
    std::printf("\n%8s  %14s\n", "distance", "nodes");
    // Bars are proportional to the fullest level and round down. If that level has 600 nodes it
    // gets 50 marks, a level of 60 gets 5, and a level of 6 comes to 0.5, cut to 0 and raised to
    // 1. Working in double avoids overflowing 64 bits when a large count is multiplied by the
    // width.
    for (std::size_t k = 0; k < h.size(); ++k) {
        // A non-empty level gets at least one mark.
        const std::size_t marks = std::max<std::size_t>(
            1, static_cast<std::size_t>(static_cast<double>(h[k]) * kBarWidth /
                                        static_cast<double>(most)));
        std::printf("%8zu  %14llu  %s\n", k, static_cast<unsigned long long>(h[k]),
                    std::string(marks, '#').c_str());
    }
}

void print_text(const velmor::distances_result &r) {
    // The scalar results are read through this reference, while the counts per level come from
    // r.histogram(); both depend on r staying alive.
    const velmor_distances &d = *r;
    std::printf("surface       %s\n", velmor::equation(d.a, d.b, d.c, d.d, d.p).c_str());
    std::printf("from          %s\n", node_text(d.x, d.y, d.z).c_str());
    std::printf("component     %llu nodes\n", static_cast<unsigned long long>(d.component_size));
    // Several nodes may lie at the greatest distance; the one named is just an example.
    std::printf("eccentricity  %u, e.g. to %s\n", d.eccentricity,
                node_text(d.far_x, d.far_y, d.far_z).c_str());
    std::printf("time          %.3f s on %s\n", d.seconds,
                count_of(d.threads, "thread", "threads").c_str());
    print_histogram(r);
    std::printf("\npeak memory   %s (the search: %s)\n", format_bytes(peak_memory_bytes()).c_str(),
                format_bytes(d.peak_bytes).c_str());
}

void print_json(const velmor::distances_result &r) {
    const velmor_distances &d = *r;
    const std::span<const uint64_t> h = r.histogram();
    // The histogram is copied from its span into a vector, which the JSON library stores as an
    // array with the distance as index. "histogram" holds the raw counts, without the scaling of
    // the text bars.
    const nlohmann::ordered_json doc{
        {"a", d.a},
        {"b", d.b},
        {"c", d.c},
        {"d", d.d},
        {"p", d.p},
        {"from", {d.x, d.y, d.z}},
        {"component_size", d.component_size},
        {"eccentricity", d.eccentricity},
        {"farthest", {d.far_x, d.far_y, d.far_z}},
        {"histogram", std::vector<uint64_t>(h.begin(), h.end())},
        {"seconds", microseconds(d.seconds)},
        {"threads", d.threads},
        {"search_peak_bytes", d.peak_bytes},
        {"peak_memory_bytes", peak_memory_bytes()},
    };
    std::printf("%s\n", doc.dump(2).c_str());
}

// Nothing reaches stdout until the search has returned, so a refusal or a failure on the way
// leaves no partial report there.
int run(const arguments &args, observer &watch) {
    // The expected word count depends on --from: five without it, seven with it, the last two
    // being Y and Z.
    const surface_args s =
        parse_surface_then(args, args.has("from") ? 2 : 0, "A B C D P [--from X Y Z]");
    const int32_t threads = distance_threads(args);
    // Has to stay ahead of start_node: without --from that call takes a census, which would be
    // wasted time if the search were then refused. The need is computed from P alone, so the
    // starting node makes no difference to it.
    check_search_fits(s, velmor_distance_peak_bytes(s.p), "velmor_distances_from",
                      VELMOR_DISTANCE_CALL_DISTANCES);
    // The thread count also applies to the census that may be run here, not just to the search.
    const velmor::node_coordinates from = start_node(args, s, threads);
    // The progress line lives inside this call and is gone when it returns, so it cannot mix with
    // the report printed next.
    const velmor::distances_result r =
        searched_with_progress("distances", threads, watch, [&](const velmor::distance_options &o) {
            return velmor::distances(s.a, s.b, s.c, s.d, s.p, from, o);
        });
    if (args.has("json"))
        print_json(r);
    else
        print_text(r);
    return exit_ok;
}

}  // namespace

const command &distances_command() {
    // The limits in the help are spliced in as string literals by VELMOR_CLI_NUMBER, so they
    // follow the library's macros. That works only while those macros expand to plain numbers,
    // since the text is whatever they expand to.
    static const command cmd{
        "distances",
        "distances A B C D P [--from X Y Z] [--threads N] [--json]",
        "the distances from one node to its whole component, without the graph",
        "Searches the component of one node of x^2 + y^2 + z^2 = xyz + Ax + By + Cz + D (mod P)\n"
        "breadth-first with libvelmor_distance, in three bit maps of 2 P^2 bits (0.75 P^2 bytes)\n"
        "rather than the graph, and prints the component's size, the node's eccentricity with\n"
        "one node that far, and the number of nodes at each distance as a bar chart. On a\n"
        "terminal a search that runs longer than a second shows its progress on stderr. The\n"
        "search is refused before it starts when its memory exceeds what the process may use.\n"
        "\n"
        "  --from X Y Z  the node (default: the first node of the largest component, from a\n"
        "                census)\n"
        "  --threads N   threads, 0 for every core (default), up to " VELMOR_CLI_NUMBER(
            VELMOR_DISTANCE_MAX_THREADS) "; the answer does not\n"
        "                depend on them\n"
        "  --json        print one JSON object instead\n"
        "\n"
        "A, B, C, D are any 32-bit integers; P is a prime from 2 to " VELMOR_CLI_NUMBER(
            VELMOR_DISTANCE_MAX_MODULUS) ".\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
