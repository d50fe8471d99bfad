/*
 * Computes one surface at one prime and writes the result as one tab-separated or JSON line.
 * sweep_line first asks uses_census, then either takes the figures from a census or builds the
 * graph, summarizes it and, when asked, finds the extreme eigenvalues of its largest component.
 * Both ways end in the same two formatters, so the columns do not show which was taken. The header
 * is built apart from the lines but from the same settings, so the two must change together.
 */
#include "sweep_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "component_json.hpp"
#include "component_sizes.hpp"
#include "velmor/census.hpp"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {
namespace {

// The figures of a table that a line holds (velmor_census_summarize's): the largest component is
// the first of the largest size in table order; second is 0 when there is one component; a
// component is large when it holds at least one hundredth of the nodes.
struct graph_figures {
    velmor_census_summary summary;
    uint32_t largest_root = 0;  // for --spectrum: the largest component's root
};

// Without components there is no entry to index, so the root stays 0.
graph_figures figures_of(const velmor::graph &g) {
    graph_figures f{summarize(g)};
    if (f.summary.component_count != 0)
        f.largest_root = g.components()[f.summary.largest_index].root;
    return f;
}

// λ₂ and λ_min of the largest component. A component of one node has the matrix [3]: no λ₂
// (NaN), and 3 is its smallest eigenvalue, exactly.
struct spectrum_figures {
    // These defaults are the whole answer for a component of one node. spectrum_of fills the
    // fields by position, so their order must not change without changing its return statements.
    double lambda2 = std::numeric_limits<double>::quiet_NaN();
    double lambda2_bound = std::numeric_limits<double>::quiet_NaN();
    double lambda_min = 3;
    double lambda_min_bound = 0;
    double seconds = 0;
    std::string block = "-";    // through the symmetries: the block of λ₂ ("-" without λ₂)
    // With the symmetries, 0 also tells json_line that there is no λ₂, and it then writes null for
    // the block, the multiplicity and its bound flag.
    uint32_t multiplicity = 0;  // and its multiplicity
    bool at_least = false;      // the multiplicity is a lower bound
};

// On the calling thread alone and keeping no basis: the sweep runs its builds side by side
// already, and its memory budget counts the builds alone.
spectrum_figures spectrum_of(const velmor::graph &g, const graph_figures &f, bool symmetry) {
    // One node needs no eigenvalue computation: the defaults are returned, with λ₂ NaN and λ_min
    // exactly 3.
    if (f.summary.largest == 1) return {};
    velmor::spectral::extremes_options options;
    options.threads = 1;
    options.basis_mib = 0;
    if (symmetry) {
        const velmor_symmetric_extremes s =
            velmor::spectral::symmetric_extremes(g, f.largest_root, options);
        // The extremes have the same form as without the symmetries. The label and the flag must
        // both come from the block that lambda2_block points at, since they describe λ₂ alone.
        const velmor_extremes &e = s.extremes;
        return {e.lambda2,
                e.lambda2_bound,
                e.lambda_min,
                e.lambda_min_bound,
                e.seconds,
                s.blocks[s.lambda2_block].label,
                s.lambda2_multiplicity,
                (s.blocks[s.lambda2_block].flags & VELMOR_BLOCK_LAMBDA2_AT_LEAST) != 0};
    }
    const velmor_extremes e = velmor::spectral::extremes(g, f.largest_root, options);
    // "-" and 0 only fill the places here: the formatters write the block and the multiplicity
    // only when symmetry is on.
    return {e.lambda2, e.lambda2_bound, e.lambda_min, e.lambda_min_bound, e.seconds, "-", 0};
}

// The fields must follow sweep_header's order and number, because the journal refuses a line with
// another count.
std::string tsv_line(const surface_args &s, const velmor_census_summary &f, double seconds,
                     const spectrum_figures *spectrum, bool symmetry) {
    // Five int32_t values take at most 55 characters, five counts at most 100 and the ten tabs 10,
    // so 165 of the 512 bytes go before the times and eigenvalues. Each later snprintf starts at
    // `length`, over the previous terminating zero, and relies on the line so far having fitted.
    char line[512];
    int length = std::snprintf(
        line, sizeof line, "%d\t%d\t%d\t%d\t%d\t%llu\t%llu\t%llu\t%llu\t%llu\t%.6f", s.a, s.b, s.c,
        s.d, s.p, static_cast<unsigned long long>(f.node_count),
        static_cast<unsigned long long>(f.component_count),
        static_cast<unsigned long long>(f.largest), static_cast<unsigned long long>(f.second),
        static_cast<unsigned long long>(f.large), seconds);
    if (spectrum != nullptr)
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                "\t%.12f\t%.1e\t%.12f\t%.1e\t%.6f", spectrum->lambda2,
                                spectrum->lambda2_bound, spectrum->lambda_min,
                                spectrum->lambda_min_bound, spectrum->seconds);
    // A lower bound is written as "at least 2", still one field since it holds no tab.
    if (spectrum != nullptr && symmetry)
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                "\t%s\t%s%u", spectrum->block.c_str(),
                                spectrum->at_least ? "at least " : "", spectrum->multiplicity);
    return std::string(line, static_cast<std::size_t>(length)) + "\n";
}

// NaN becomes null.
nlohmann::ordered_json number_or_null(double value) {
    return std::isnan(value) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

// ordered_json writes the keys in the order they are added here. The journal recognizes a line by
// a, b, c, d and p as integers and by the presence of "nodes", so those keys must keep their
// names.
std::string json_line(const surface_args &s, const velmor_census_summary &f, double seconds,
                      const spectrum_figures *spectrum, bool symmetry) {
    nlohmann::ordered_json line{{"a", s.a},
                                {"b", s.b},
                                {"c", s.c},
                                {"d", s.d},
                                {"p", s.p},
                                {"nodes", f.node_count},
                                {"components", f.component_count},
                                {"largest", f.largest},
                                {"second", f.second},
                                {"large", f.large},
                                {"seconds", microseconds(seconds)},
                                {"size_histogram", size_histogram_json(size_histogram(f))}};
    if (spectrum != nullptr) {
        line["lambda2"] = number_or_null(spectrum->lambda2);
        line["lambda2_bound"] = number_or_null(spectrum->lambda2_bound);
        line["lambda_min"] = number_or_null(spectrum->lambda_min);
        line["lambda_min_bound"] = number_or_null(spectrum->lambda_min_bound);
        line["spectrum_seconds"] = microseconds(spectrum->seconds);
        if (symmetry) {
            // A one-node component has multiplicity 0, so its three symmetry fields become null
            // while the keys stay, and each line of a sweep has the same keys.
            const bool has_lambda2 = spectrum->multiplicity > 0;
            line["lambda2_block"] = has_lambda2 ? nlohmann::ordered_json(spectrum->block)
                                                : nlohmann::ordered_json(nullptr);
            line["lambda2_multiplicity"] = has_lambda2
                                               ? nlohmann::ordered_json(spectrum->multiplicity)
                                               : nlohmann::ordered_json(nullptr);
            line["lambda2_multiplicity_at_least"] = has_lambda2
                                                        ? nlohmann::ordered_json(spectrum->at_least)
                                                        : nlohmann::ordered_json(nullptr);
        }
    }
    return line.dump() + "\n";
}

// The line of a surface from its census instead of its graph (no --spectrum).
std::string census_line(const surface_args &s, const line_settings &settings) {
    // The time covers the census alone, not its summary, as sweep_line times the build alone.
    const double start = now_seconds();
    const velmor::census_result c = velmor::census(s.a, s.b, s.c, s.d, s.p);
    const double seconds = now_seconds() - start;
    const velmor_census_summary f = velmor::summarize(c);
    // The null pointer leaves the spectrum fields out, so this path must not be taken when the
    // settings ask for the spectrum.
    return settings.format == line_format::jsonl ? json_line(s, f, seconds, nullptr, false)
                                                 : tsv_line(s, f, seconds, nullptr, false);
}

}  // namespace

// Gives 11 columns, 16 with the spectrum and 18 with the symmetries as well. For jsonl it is
// empty, and the journal takes empty columns to mean that surfaces start right after its first
// line.
std::string sweep_header(const line_settings &settings) {
    if (settings.format == line_format::jsonl) return "";
    std::string header = "a\tb\tc\td\tp\tnodes\tcomponents\tlargest\tsecond\tlarge\tseconds";
    if (settings.spectrum)
        header += "\tlambda2\tlambda2_bound\tlambda_min\tlambda_min_bound\tspectrum_seconds";
    if (settings.spectrum && settings.symmetry) header += "\tlambda2_block\tlambda2_multiplicity";
    return header + "\n";
}

// The order of the tests is the precedence: the spectrum wins over census, and census over build.
// FASTEST is what remains when none is set.
uint32_t sweep_kind(const line_settings &settings) {
    if (settings.spectrum) return VELMOR_SWEEP_SPECTRUM;
    if (settings.census) return VELMOR_SWEEP_CENSUS;
    return settings.build ? VELMOR_SWEEP_GRAPH : VELMOR_SWEEP_FASTEST;
}

// Only the prime and the kind are passed, not the coefficients, so the choice can be asked for
// before any surface is built.
bool uses_census(int32_t p, const line_settings &settings) {
    return velmor_census_sweep_takes_census(p, sweep_kind(settings)) != 0;
}

std::string sweep_line(const surface_args &s, const line_settings &settings) {
    if (uses_census(s.p, settings)) return census_line(s, settings);
    // The clock stops before the figures and the spectrum are worked out; the spectrum reports its
    // own seconds in a separate field.
    const double start = now_seconds();
    const velmor::graph g = velmor::graph::build(s.a, s.b, s.c, s.d, s.p);
    const double seconds = now_seconds() - start;
    const graph_figures f = figures_of(g);
    spectrum_figures spectrum;
    if (settings.spectrum) spectrum = spectrum_of(g, f, settings.symmetry);
    // A null pointer is how the formatters learn that there is no spectrum. They test it before
    // symmetry, so settings.symmetry can be passed on even when the spectrum is off.
    const spectrum_figures *with = settings.spectrum ? &spectrum : nullptr;
    return settings.format == line_format::jsonl
               ? json_line(s, f.summary, seconds, with, settings.symmetry)
               : tsv_line(s, f.summary, seconds, with, settings.symmetry);
}

// Passes the same kind as uses_census, so the memory figure and the choice of path are asked for
// the same sort of sweep.
uint64_t sweep_peak_bytes(int32_t p, const line_settings &settings) {
    return velmor_census_sweep_peak_bytes(p, sweep_kind(settings));
}

}  // namespace velmor_cli
