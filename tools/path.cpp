// velmor path: a shortest path between two nodes, from libvelmor_distance, without the graph.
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

// Reads a surface and two nodes from the command line, has the library search for a shortest path
// between them and prints it as a table or as one JSON object. run() first parses all eleven
// positional arguments, then checks the memory the search would need, and only then searches. Both
// printers take the same result, the summary through *r and the nodes through r.steps(), so a new
// field has to be added to each of them.
constexpr option_def options[] = {{"threads", 0, true}, {"json", 0, false}};

// An unlisted value, VELMOR_MOVE_START included, gives the empty string. Both printers test for
// the start themselves, because one shows it as a blank and the other as null.
const char *move_name(uint32_t move) {
    switch (move) {
        case VELMOR_MOVE_X:
            return "x";
        case VELMOR_MOVE_Y:
            return "y";
        case VELMOR_MOVE_Z:
            return "z";
        default:
            return "";
    }
}

void print_text(const velmor::path_result &r) {
    const velmor_path &path = *r;
    std::printf("surface   %s\n", velmor::equation(path.a, path.b, path.c, path.d, path.p).c_str());
    std::printf("length    %u\n", path.length);
    // The cast makes the argument match %llu whatever 64-bit type the field is declared with.
    std::printf("explored  %llu nodes from both ends\n",
                static_cast<unsigned long long>(path.explored));
    std::printf("time      %.3f s on %s\n", path.seconds,
                count_of(path.threads, "thread", "threads").c_str());
    std::printf("\n%6s  %-6s  %s\n", "step", "move", "(x, y, z)");
    std::size_t k = 0;
    for (const velmor_path_step &s : r.steps()) {
        // "x" becomes "x-move", whose six characters just fill the %-6s column; a longer name
        // would push the coordinates out of line.
        const std::string move =
            s.move == VELMOR_MOVE_START ? "" : std::string(move_name(s.move)) + "-move";
        std::printf("%6zu  %-6s  %s\n", k++, move.c_str(), node_text(s.x, s.y, s.z).c_str());
    }
    std::printf("\npeak memory  %s (the search: %s)\n", format_bytes(peak_memory_bytes()).c_str(),
                format_bytes(path.peak_bytes).c_str());
}

void print_json(const velmor::path_result &r) {
    const velmor_path &path = *r;
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const velmor_path_step &s : r.steps()) {
        nlohmann::ordered_json step{{"x", s.x}, {"y", s.y}, {"z", s.z}};
        // Null marks the node that no move reached. Both arms are wrapped because the conditional
        // operator needs one common type.
        step["move"] = s.move == VELMOR_MOVE_START ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(move_name(s.move));
        steps.push_back(step);
    }
    // ordered_json prints the keys in the order written here, where plain json would sort them.
    const nlohmann::ordered_json doc{
        {"a", path.a},
        {"b", path.b},
        {"c", path.c},
        {"d", path.d},
        {"p", path.p},
        {"length", path.length},
        {"steps", steps},
        {"explored", path.explored},
        {"seconds", microseconds(path.seconds)},
        {"threads", path.threads},
        {"search_peak_bytes", path.peak_bytes},
        {"peak_memory_bytes", peak_memory_bytes()},
    };
    std::printf("%s\n", doc.dump(2).c_str());
}

int run(const arguments &args, observer &watch) {
    const surface_args s = parse_surface_then(args, 6, "A B C D P X1 Y1 Z1 X2 Y2 Z2");
    // Positions count from 0 and A to P take 0 to 4, so X1 is argument 5 and Z2 argument 10, the
    // last of the 6 asked for above.
    const velmor::node_coordinates from{coordinate(args, 5, "X1"), coordinate(args, 6, "Y1"),
                                        coordinate(args, 7, "Z1")};
    const velmor::node_coordinates to{coordinate(args, 8, "X2"), coordinate(args, 9, "Y2"),
                                      coordinate(args, 10, "Z2")};
    // The estimate depends on P alone, not on the two nodes, so it can be made before anything is
    // searched.
    check_search_fits(s, velmor_path_peak_bytes(s.p), "velmor_path_between",
                      VELMOR_DISTANCE_CALL_PATH);
    // The options come from the helper, which passes them to the lambda. An exception from here
    // leaves run() before either printer has started, so stdout never holds half a report.
    const velmor::path_result r = searched_with_progress(
        "path", distance_threads(args), watch, [&](const velmor::distance_options &o) {
            return velmor::path(s.a, s.b, s.c, s.d, s.p, from, to, o);
        });
    if (args.has("json"))
        print_json(r);
    else
        print_text(r);
    return exit_ok;
}

}  // namespace

const command &path_command() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const command cmd{
        "path",
        "path A B C D P X1 Y1 Z1 X2 Y2 Z2 [--threads N] [--json]",
        "a shortest path between two nodes, without the graph",
        "Finds a shortest path from (X1, Y1, Z1) to (X2, Y2, Z2) on x^2 + y^2 + z^2 = xyz + Ax +\n"
        "By + Cz + D (mod P) with libvelmor_distance, by breadth-first search from both ends,\n"
        "which meet after reaching about as many nodes as the square root of the component's\n"
        "size, and prints its length and every node with the move (x, y or z) that reached it.\n"
        "Two nodes in different components are reported with the sizes of both (exit status 1).\n"
        "\n"
        "  --threads N  threads, 0 for every core (default), up to " VELMOR_CLI_NUMBER(
            VELMOR_DISTANCE_MAX_THREADS) "; the length does not\n"
        "               depend on them, which of several shortest paths is found may\n"
        "  --json       print one JSON object instead\n"
        "\n"
        "A, B, C, D are any 32-bit integers; P is a prime from 2 to " VELMOR_CLI_NUMBER(
            VELMOR_DISTANCE_MAX_MODULUS) ".\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
