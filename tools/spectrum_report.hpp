// What velmor spectrum and velmor-mpi spectrum share: their options, and the pieces of their
// report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "velmor/spectral.h"

namespace velmor_cli {

struct settings {
    surface_args surface;
    std::optional<uint32_t> root;  // nothing: the largest component
    int32_t threads;
    double tol;
    uint32_t max_steps;
    std::string density_path;  // empty: no plot
    bool json;
    uint32_t basis_mib;
    bool symmetry;              // through the component's symmetries, where it has any
    bool lambda2_only = false;  // λ₂ certified alone; λ_min left as the iteration's estimate
};

// The options of velmor spectrum.
inline constexpr option_def spectrum_options[] = {
    {"root", 0, true},         {"largest", 0, false},  {"threads", 0, true},
    {"tol", 0, true},          {"max-steps", 0, true}, {"density", 0, true},
    {"basis-memory", 0, true}, {"json", 0, false},     {"no-symmetry", 0, false},
    {"lambda2-only", 0, false}};

// Those options checked (usage_error for a refused one).
[[nodiscard]] settings parse_settings(const arguments &args);

// What a running Lanczos call has done, as one line.
[[nodiscard]] std::string lanczos_progress(velmor_spectral_progress &record, double tol);

// One line of the text report: the label in a column of its own, then the text.
void print_line(const char *label, const std::string &text);
// A value and its bound, signed values aligned: " 2.884851883012 +- 7.7e-13".
[[nodiscard]] std::string value_text(double value, std::optional<double> bound = std::nullopt);
// "T2 (dimension 3) of the group of order 24, multiplicity 3", or "multiplicity at least 3"
// where the library counted a lower bound (at_least, its VELMOR_BLOCK_*_AT_LEAST flag).
[[nodiscard]] std::string block_text(const velmor_symmetric_extremes &b, uint32_t block,
                                     uint32_t multiplicity, uint32_t at_least);

// NaN, which a JSON number cannot hold, as null.
[[nodiscard]] nlohmann::ordered_json number_or_null(double value, bool known);
// The symmetric path's group, the blocks of lambda_2 and lambda_min, and every block.
[[nodiscard]] nlohmann::ordered_json symmetry_json(const velmor_symmetric_extremes &b);

}  // namespace velmor_cli
