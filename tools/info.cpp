// velmor info: counts, the largest components, a histogram of component sizes, build time and
// peak memory of one surface.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "component_json.hpp"
#include "component_sizes.hpp"
#include "messages.hpp"
#include "observer.hpp"
#include "system.hpp"
#include "velmor/census.hpp"
#include "velmor/velmor.hpp"
#include "within_memory.hpp"

namespace velmor_cli {
namespace {

// Builds one surface, times the build, and reports on the graph as text or as one JSON object. run
// gathers once what both forms need, the components sorted by size and the measured matrix of the
// largest, and hands the same values to print_text or print_json. A matrix refused for lack of
// memory travels as a reason inside matrix_figures rather than as an exception, so the report is
// still printed and the command still succeeds.
constexpr option_def options[] = {{"json", 0, false}, {"top", 0, true}};

// Components sorted by decreasing size; equal sizes keep increasing root order.
std::vector<velmor_component> by_size(const velmor::graph &g) {
    // Sorts a copy, leaving the graph's own order alone. The copied entries carry root_node as a
    // pointer, so the graph has to outlive the list.
    std::vector<velmor_component> sorted(g.components().begin(), g.components().end());
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const velmor_component &l, const velmor_component &r) { return l.size > r.size; });
    return sorted;
}

// When skipped is not empty only root has meaning; the other figures are zeros that must not be
// reported, so both printers test skipped first.
struct matrix_figures {
    uint32_t root, n, nnz;
    uint64_t bytes;
    double seconds;
    std::string skipped;  // why the matrix was not measured; empty when it was
};

// The largest component's matrix, measured by exporting it; skipped, with the refusal's words,
// when it does not fit beside the graph: the rest of the report stands without it.
matrix_figures export_largest(const velmor::graph &g, uint32_t root) {
    const double start = now_seconds();
    try {
        const velmor::csr m = export_within_memory(g, root);
        // Only the figures leave the function. The matrix is released on return, so it no longer
        // takes up memory while the report is put together.
        return {root, m.n(), m.nnz(), m.bytes(), now_seconds() - start, ""};
    } catch (const memory_refusal &refusal) {
        return {root, 0, 0, 0, 0, library_failure(refusal)};
    }
}

void print_text(const velmor::graph &g, const std::vector<velmor_component> &sorted,
                std::size_t top, double build_seconds, const matrix_figures &matrix) {
    std::printf("surface      %s\n", velmor::equation(g.a(), g.b(), g.c(), g.d(), g.p()).c_str());
    std::printf("nodes        %u\n", g.node_count());
    std::printf("components   %u\n", g.component_count());
    std::printf("build time   %.3f s\n", build_seconds);
    // --top 0 lists no component, and leaves out the list's title and header too.
    const std::size_t shown = std::min(top, sorted.size());
    if (shown != 0) {
        std::printf("\nlargest components (%zu of %zu):\n", shown, sorted.size());
        std::printf("%10s  %-22s  %10s\n", "root", "(x, y, z)", "size");
    }
    for (std::size_t k = 0; k < shown; ++k) {
        const velmor_node &r = *sorted[k].root_node;
        // Formatted apart so that the triple can be padded as one column. Three numbers of up to
        // ten digits with their punctuation take 36 characters, which fits with the terminating
        // null.
        char triple[40];
        std::snprintf(triple, sizeof triple, "(%u, %u, %u)", r.x, r.y, r.z);
        std::printf("%10u  %-22s  %10u\n", sorted[k].root, triple, sorted[k].size);
    }
    // Printed only when the list leaves components out; with --top 0 that is the case as soon as
    // there is one component.
    if (sorted.size() > shown) print_size_histogram(stdout, size_histogram(summarize(g)));
    if (matrix.skipped.empty())
        std::printf(
            "\nlargest component's matrix: %u x %u, %u entries, %llu bytes, exported in %.3f s\n",
            matrix.n, matrix.n, matrix.nnz, static_cast<unsigned long long>(matrix.bytes),
            matrix.seconds);
    else
        std::printf("\nlargest component's matrix: not measured: %s\n", matrix.skipped.c_str());
    // Read after the build, the export and the histogram, so that the peak covers them.
    std::printf("peak memory  %s\n", format_bytes(peak_memory_bytes()).c_str());
}

void print_json(const velmor::graph &g, const std::vector<velmor_component> &sorted,
                std::size_t top, double build_seconds, const matrix_figures &matrix) {
    // Made an array explicitly, so that --top 0 gives [] and not null.
    nlohmann::ordered_json largest = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < std::min(top, sorted.size()); ++k)
        largest.push_back(component_json(sorted[k]));
    // The ordered type keeps keys as inserted: the surface's own come first and those added by
    // update follow.
    nlohmann::ordered_json doc = surface_json(g);
    doc.update(nlohmann::ordered_json{
        {"components", g.component_count()},
        {"build_seconds", microseconds(build_seconds)},
        {"largest_components", largest},
        {"size_histogram", size_histogram_json(size_histogram(summarize(g)))},
        {"largest_matrix",
         matrix.skipped.empty()
             ? nlohmann::ordered_json{{"root", matrix.root},
                                      {"n", matrix.n},
                                      {"nnz", matrix.nnz},
                                      {"bytes", matrix.bytes},
                                      {"export_seconds", microseconds(matrix.seconds)}}
             : nlohmann::ordered_json{{"root", matrix.root}, {"skipped", matrix.skipped}}},
        {"peak_memory_bytes", peak_memory_bytes()},
    });
    std::printf("%s\n", doc.dump(2).c_str());
}

int run(const arguments &args, observer &) {
    const surface_args s = parse_surface(args);
    const std::size_t top = args.has("top") ? parse_uint32(*args.value("top"), "--top") : 10;

    // The clock covers the build alone; sorting comes after it is read, and the export has its own
    // timing.
    const double start = now_seconds();
    const velmor::graph g = build_within_memory(s);
    const double build_seconds = now_seconds() - start;

    const std::vector<velmor_component> sorted = by_size(g);
    const matrix_figures matrix = export_largest(g, velmor::largest_root(g));
    if (args.has("json"))
        print_json(g, sorted, top, build_seconds, matrix);
    else
        print_text(g, sorted, top, build_seconds, matrix);
    // Repeated on stderr, where it shows even when the report is redirected, and where it leaves
    // the --json output a single object.
    if (!matrix.skipped.empty())
        std::fprintf(stderr, "velmor info: the largest component's matrix was not measured: %s\n",
                     matrix.skipped.c_str());
    return exit_ok;
}

}  // namespace

const command &info_command() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const command cmd{
        "info",
        "info A B C D P [--json] [--top N]",
        "node and component counts, the largest components, build time and peak memory",
        "Builds the surface x^2 + y^2 + z^2 = xyz + Ax + By + Cz + D (mod P) and prints its node\n"
        "and component counts, the N largest components (root index, root (x, y, z), size), a\n"
        "histogram of component sizes by powers of two when there are more than N components,\n"
        "the build time, the size and export time of the largest component's CSR matrix and the\n"
        "peak memory of the process. A matrix that does not fit in the memory left beside the\n"
        "graph is not measured, and the report says so.\n"
        "\n"
        "  --json    print one JSON object instead; it always holds the histogram\n"
        "  --top N   how many of the largest components to list (default 10)\n"
        "\n"
        "A, B, C, D are any 32-bit integers; P is a prime from 2 to " VELMOR_CLI_NUMBER(
            VELMOR_BUILD_MAX_MODULUS) ".\n",
        options,
        run};
    return cmd;
}

}  // namespace velmor_cli
