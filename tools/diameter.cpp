// velmor diameter: bounds on the diameter of one component, from libvelmor_distance.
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

// Each option has only its long name. "from" takes a single value, X; Y and Z stay among the
// positional words.
constexpr option_def options[] = {
    {"from", 0, true}, {"searches", 0, true}, {"threads", 0, true}, {"json", 0, false}};

constexpr uint32_t kDefaultSearches = 100;

void print_text(const velmor_diameter &r) {
    std::printf("surface       %s\n", velmor::equation(r.a, r.b, r.c, r.d, r.p).c_str());
    std::printf("component     %llu nodes, of %s\n",
                static_cast<unsigned long long>(r.component_size),
                node_text(r.x, r.y, r.z).c_str());
    // When the bounds have met, lower alone is the diameter; otherwise both ends are shown.
    if (r.exact != 0)
        std::printf("diameter      %u (exact)\n", r.lower);
    else
        std::printf("diameter      between %u and %u\n", r.lower, r.upper);
    // This belongs to the starting node only, so it can be smaller than the lower bound above,
    // which may come from another node searched later.
    std::printf("eccentricity  %u of %s\n", r.eccentricity, node_text(r.x, r.y, r.z).c_str());
    std::printf("searches      %u\n", r.searches);
    std::printf("time          %.3f s on %s\n", r.seconds,
                count_of(r.threads, "thread", "threads").c_str());
    // The first figure is the process's, which also covers a census run to choose the node; the
    // one in brackets is what the searches report for themselves.
    std::printf("peak memory   %s (the searches: %s)\n", format_bytes(peak_memory_bytes()).c_str(),
                format_bytes(r.peak_bytes).c_str());
}

void print_json(const velmor_diameter &r) {
    // ordered_json keeps the keys in the order written here. The three coordinates become a JSON
    // array, since a braced list turns into an object only when its elements are all pairs
    // starting with a string.
    const nlohmann::ordered_json doc{
        {"a", r.a},
        {"b", r.b},
        {"c", r.c},
        {"d", r.d},
        {"p", r.p},
        {"from", {r.x, r.y, r.z}},
        {"component_size", r.component_size},
        {"lower", r.lower},
        {"upper", r.upper},
        {"exact", r.exact != 0},
        {"eccentricity", r.eccentricity},
        {"searches", r.searches},
        {"seconds", microseconds(r.seconds)},
        {"threads", r.threads},
        {"search_peak_bytes", r.peak_bytes},
        {"peak_memory_bytes", peak_memory_bytes()},
    };
    std::printf("%s\n", doc.dump(2).c_str());
}

// Arguments are parsed first, then memory is checked, and only then does the costly work begin, so
// a mistyped option or a search too big to fit is reported without a wait.
int run(const arguments &args, observer &watch) {
    // With --from, seven positional words are needed: in "A B C D P --from 1 2 3" the option takes
    // 1, while 2 and 3 land at positions 5 and 6, where start_node reads them. The surface's five
    // words therefore have to come before --from.
    const surface_args s =
        parse_surface_then(args, args.has("from") ? 2 : 0, "A B C D P [--from X Y Z]");
    const uint32_t searches = args.has("searches")
                                  ? parse_uint32(*args.value("searches"), "--searches")
                                  : kDefaultSearches;
    // The search from the starting node itself counts as one, so zero would leave nothing to bound
    // the diameter with.
    if (searches == 0) throw usage_error("--searches must be at least 1");
    const int32_t threads = distance_threads(args);
    // Adds 8 bytes for each search allowed, 800 for the default 100. Widening to 64 bits before
    // multiplying matters: the largest 32-bit count times 8 would wrap in 32 bits.
    check_search_fits(s, velmor_distance_peak_bytes(s.p) + 8 * uint64_t{searches},
                      "velmor_diameter_bounds", VELMOR_DISTANCE_CALL_DIAMETER);
    const velmor::node_coordinates from = start_node(args, s, threads);
    // The lambda can capture locals by reference because it is called before
    // searched_with_progress returns. The options it receives already carry the thread count and
    // the progress record, so they must be passed on for the line to show anything.
    const velmor_diameter r =
        searched_with_progress("diameter", threads, watch, [&](const velmor::distance_options &o) {
            return velmor::diameter(s.a, s.b, s.c, s.d, s.p, from, searches, o);
        });
    if (args.has("json"))
        print_json(r);
    else
        print_text(r);
    return exit_ok;
}

}  // namespace

const command &diameter_command() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The options table it points to has static storage too.
    static const command cmd{
        "diameter",
        "diameter A B C D P [--from X Y Z] [--searches N] [--threads N] [--json]",
        "bounds on the diameter of one component, without the graph",
        "Bounds the diameter of the component of one node of x^2 + y^2 + z^2 = xyz + Ax + By +\n"
        "Cz + D (mod P) with libvelmor_distance: a breadth-first search from the node gives its\n"
        "eccentricity e, then the nodes farthest from it are searched from, deepest first, as\n"
        "iFUB does. The largest eccentricity found is a lower bound; once every node deeper than\n"
        "level i has been searched from, max(lower, 2i) is an upper bound. It stops when they\n"
        "meet (the diameter itself) or after N searches.\n"
        "\n"
        "  --from X Y Z  the node (default: the first node of the largest component)\n"
        "  --searches N  the most searches over the component (default 100)\n"
        "  --threads N   threads, 0 for every core (default)\n"
        "  --json        print one JSON object instead\n"
        "\n"
        "A, B, C, D are any 32-bit integers; P is a prime from 2 to " VELMOR_CLI_NUMBER(
            VELMOR_DISTANCE_MAX_MODULUS) ".\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
