#include "sweep_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "component_json.hpp"
#include "component_sizes.hpp"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {
namespace {

// A component is large when it holds at least one hundredth of the graph's nodes.
constexpr uint64_t large_share = 100;

// The figures of a graph that a line holds. The largest component is the first of the largest
// size in root order; second is 0 when there is one component.
struct graph_figures {
    uint32_t nodes = 0, components = 0;
    uint32_t largest = 0, largest_root = 0, second = 0, large = 0;
};

graph_figures figures_of(const velmor::graph &g) {
    graph_figures f{g.node_count(), g.component_count()};
    for (const velmor_component &c : g.components()) {
        if (c.size > f.largest) {
            f.second = f.largest;
            f.largest = c.size;
            f.largest_root = c.root;
        } else if (c.size > f.second) {
            f.second = c.size;
        }
        if (uint64_t{c.size} * large_share >= f.nodes) ++f.large;
    }
    return f;
}

// λ₂ and λ_min of the largest component. A component of one node has the matrix [3]: no λ₂
// (NaN), and 3 is its smallest eigenvalue, exactly.
struct spectrum_figures {
    double lambda2 = std::numeric_limits<double>::quiet_NaN();
    double lambda2_bound = std::numeric_limits<double>::quiet_NaN();
    double lambda_min = 3;
    double lambda_min_bound = 0;
    double seconds = 0;
};

// On the calling thread alone and keeping no basis: the sweep runs its builds side by side
// already, and its memory budget counts the builds alone.
spectrum_figures spectrum_of(const velmor::graph &g, const graph_figures &f) {
    if (f.largest == 1) return {};
    velmor::spectral::extremes_options options;
    options.threads = 1;
    options.basis_mib = 0;
    const velmor_extremes e = velmor::spectral::extremes(g, f.largest_root, options);
    return {e.lambda2, e.lambda2_bound, e.lambda_min, e.lambda_min_bound, e.seconds};
}

std::string tsv_line(const surface_args &s, const graph_figures &f, double seconds,
                     const spectrum_figures *spectrum) {
    char line[512];
    int length =
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%d\t%u\t%u\t%u\t%u\t%u\t%.6f", s.a, s.b,
                      s.c, s.d, s.p, f.nodes, f.components, f.largest, f.second, f.large, seconds);
    if (spectrum != nullptr)
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                "\t%.12f\t%.1e\t%.12f\t%.1e\t%.6f", spectrum->lambda2,
                                spectrum->lambda2_bound, spectrum->lambda_min,
                                spectrum->lambda_min_bound, spectrum->seconds);
    return std::string(line, static_cast<std::size_t>(length)) + "\n";
}

// NaN becomes null.
nlohmann::ordered_json number_or_null(double value) {
    return std::isnan(value) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

std::string json_line(const velmor::graph &g, const graph_figures &f, double seconds,
                      const spectrum_figures *spectrum) {
    nlohmann::ordered_json line = surface_json(g);
    line.update(nlohmann::ordered_json{
        {"components", f.components},
        {"largest", f.largest},
        {"second", f.second},
        {"large", f.large},
        {"seconds", microseconds(seconds)},
        {"size_histogram", size_histogram_json(size_histogram(g))},
    });
    if (spectrum != nullptr) {
        line["lambda2"] = number_or_null(spectrum->lambda2);
        line["lambda2_bound"] = number_or_null(spectrum->lambda2_bound);
        line["lambda_min"] = number_or_null(spectrum->lambda_min);
        line["lambda_min_bound"] = number_or_null(spectrum->lambda_min_bound);
        line["spectrum_seconds"] = microseconds(spectrum->seconds);
    }
    return line.dump() + "\n";
}

}  // namespace

std::string sweep_header(const line_settings &settings) {
    if (settings.format == line_format::jsonl) return "";
    std::string header = "a\tb\tc\td\tp\tnodes\tcomponents\tlargest\tsecond\tlarge\tseconds";
    if (settings.spectrum)
        header += "\tlambda2\tlambda2_bound\tlambda_min\tlambda_min_bound\tspectrum_seconds";
    return header + "\n";
}

std::string sweep_line(const surface_args &s, const line_settings &settings) {
    const double start = now_seconds();
    const velmor::graph g = velmor::graph::build(s.a, s.b, s.c, s.d, s.p);
    const double seconds = now_seconds() - start;
    const graph_figures f = figures_of(g);
    spectrum_figures spectrum;
    if (settings.spectrum) spectrum = spectrum_of(g, f);
    const spectrum_figures *with = settings.spectrum ? &spectrum : nullptr;
    return settings.format == line_format::jsonl ? json_line(g, f, seconds, with)
                                                 : tsv_line(s, f, seconds, with);
}

uint64_t sweep_peak_bytes(int32_t p, bool spectrum) {
    const uint64_t build = velmor::build_peak_bytes(p);
    if (!spectrum || p <= 0) return build;
    const uint64_t most = velmor::detail::max_solutions(static_cast<uint64_t>(p));
    const uint32_t nodes = static_cast<uint32_t>(std::min<uint64_t>(most, UINT32_MAX));
    // Every node in its own component is the largest table a graph of p could have.
    const uint64_t graph =
        sizeof(velmor_graph) + (sizeof(velmor_node) + sizeof(velmor_component)) * most;
    // One thread per build; extremes_peak_bytes leaves out the coefficients of the steps.
    const uint64_t iteration = velmor::spectral::extremes_peak_bytes(nodes, nodes, 1) +
                               velmor::spectral::detail::lanczos_step_bytes *
                                   velmor::spectral::extremes_options{}.max_steps +
                               velmor::detail::heap_overhead_bytes;
    return std::max(build, graph + iteration);
}

}  // namespace velmor_cli
