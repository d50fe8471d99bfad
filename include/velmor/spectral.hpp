// libvelmor_spectral for C++20: λ₂, λ_min and the density of states of a velmor::graph's
// components, over the C interface of spectral.h. Header-only; link with velmor::spectral
// (or -lvelmor_spectral -lvelmor).
//
//     const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 1009);
//     const uint32_t root = g.components()[1].root;
//     velmor_extremes e = velmor::spectral::extremes(g, root, {.tol = 1e-8, .threads = 0});
//     // e.lambda2 ± e.lambda2_bound, e.lambda_min ± e.lambda_min_bound
//     velmor::spectral::density_result d = velmor::spectral::density(g, root, grid);
//
// Failures throw velmor::spectral::error, a velmor::error whose what() names the function,
// what went wrong and the status.
#ifndef VELMOR_SPECTRAL_HPP
#define VELMOR_SPECTRAL_HPP

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "velmor/spectral.h"
#include "velmor/spectral_memory.hpp"
#include "velmor/velmor.hpp"

namespace velmor::spectral {

// velmor::status_name names libvelmor_spectral's two statuses as well as libvelmor's.
using velmor::status_name;

// A failed spectral call: status(), description() and what() as for velmor::error, e.g.
// "velmor_spectral_extremes: the component of root 0 has one node: its matrix is [3], with no
// eigenvalue below 3 (VELMOR_ERR_SINGLE_NODE)". values() is what velmor_spectral_extremes left
// in its result record when it failed with VELMOR_ERR_SINGLE_NODE (n = 1, λ_min = 3 with bound
// 0) or VELMOR_ERR_NOT_CONVERGED (the last values with their true bounds), null otherwise.
class error : public velmor::error {
  public:
    error(velmor_status status, const std::string &function, const std::string &description,
          std::optional<velmor_extremes> values = std::nullopt)
        : velmor::error(status, function, description), values_(values) {}
    [[nodiscard]] const velmor_extremes *values() const noexcept {
        return values_ ? &*values_ : nullptr;
    }

  private:
    std::optional<velmor_extremes> values_;
};

struct extremes_options {
    double tol = 1e-10;   // wanted bound on both values, finite, at least VELMOR_TOL_FLOOR
    int32_t threads = 1;  // 0 = all cores, 1 = the caller's thread only
    uint32_t max_steps = 100000;
    uint64_t seed = 1;
    std::span<double> lambda2_vector;     // empty, or n doubles for the unit Ritz vector of λ₂
    std::span<double> lambda_min_vector;  // empty, or n doubles for that of λ_min
    velmor_spectral_progress *progress = nullptr;  // see velmor_spectral_progress
    uint32_t wanted = VELMOR_WANT_BOTH;            // whose bounds must reach tol
    // MiB the first pass's Lanczos vectors may hold, sparing the second pass's applications;
    // 0 keeps none, VELMOR_BASIS_AUTO lets the call choose. The results do not depend on it.
    uint32_t basis_mib = VELMOR_BASIS_AUTO;
};

struct density_options {
    uint32_t moments = 512;  // Chebyshev moments, >= 2
    uint32_t probes = 8;     // random sign vectors, >= 1
    uint64_t seed = 1;
    int32_t threads = 1;
    velmor_spectral_progress *progress = nullptr;
};

struct density_result {
    std::vector<double> moments;  // options.moments undamped moments
    std::vector<double> density;  // the smoothed density at each grid point
    velmor_density_info info;
};

// The failure texts below are also the Python package's (velmor/_spectral.py), word for word;
// python/tests/test_errors.py holds the two to each other.
namespace detail {

// A number as printf's "%g" writes it, which is also how Python's format(x, "g") writes it.
[[nodiscard]] inline std::string g_format(double value, int digits = 6) {
    if (std::isnan(value)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

[[nodiscard]] inline std::string refused_threads(int32_t threads) {
    return "threads = " + std::to_string(threads) +
           " is invalid: 1 runs on the calling thread, 0 on every core, n > 1 on up to n threads";
}

[[nodiscard]] inline std::string refused_count(const char *name, uint32_t value, uint32_t least) {
    return std::string(name) + " = " + std::to_string(value) + " is invalid: it must be from " +
           std::to_string(least) + " to 4294967295";
}

// Why velmor_spectral_extremes refuses tol: not a finite positive number, or below the
// floor that no bound can go under.
[[nodiscard]] inline std::string refused_tol(double tol) {
    if (!(tol > 0) || std::isinf(tol))
        return "tol = " + g_format(tol) + " is invalid: it must be a finite positive number";
    return "tol = " + g_format(tol) + " is invalid: it is below " + g_format(VELMOR_TOL_FLOOR) +
           ", the least bound rounding lets any value reach";
}

// The first option of `o` that velmor_spectral_extremes refuses, in the words of a failure;
// nothing when there is none.
[[nodiscard]] inline std::optional<std::string> refused_option(const extremes_options &o) {
    if (!(o.tol >= VELMOR_TOL_FLOOR) || std::isinf(o.tol)) return refused_tol(o.tol);
    if (o.threads < 0) return refused_threads(o.threads);
    if (o.max_steps == 0) return refused_count("max_steps", 0, 1);
    if (o.wanted < VELMOR_WANT_LAMBDA2 || o.wanted > VELMOR_WANT_BOTH)
        return "wanted = " + std::to_string(o.wanted) +
               " is invalid: it must be VELMOR_WANT_LAMBDA2, VELMOR_WANT_LAMBDA_MIN or "
               "VELMOR_WANT_BOTH";
    if (!o.lambda2_vector.empty() && o.lambda2_vector.data() == o.lambda_min_vector.data())
        return std::string("the two vector spans share their storage");
    return std::nullopt;
}

[[nodiscard]] inline std::optional<std::string> refused_option(const density_options &o) {
    if (o.moments < 2) return refused_count("moments", o.moments, 2);
    if (o.probes < 1) return refused_count("probes", 0, 1);
    if (o.threads < 0) return refused_threads(o.threads);
    return std::nullopt;
}

// The C options of `o`, from the library's defaults.
[[nodiscard]] inline velmor_extremes_options c_options(const extremes_options &o) {
    velmor_extremes_options c;
    velmor_spectral_extremes_defaults(&c);
    c.tol = o.tol;
    c.threads = o.threads;
    c.max_steps = o.max_steps;
    c.seed = o.seed;
    c.lambda2_vector = o.lambda2_vector.empty() ? nullptr : o.lambda2_vector.data();
    c.lambda_min_vector = o.lambda_min_vector.empty() ? nullptr : o.lambda_min_vector.data();
    c.progress = o.progress;
    c.wanted = o.wanted;
    c.basis_mib = o.basis_mib;
    return c;
}

// What a failed spectral call means for the component of root, given its options and, for
// velmor_spectral_extremes, the result record it left.
template <class Options>
[[nodiscard]] std::string describe_failure(velmor_status status, const velmor::graph &g,
                                           uint32_t root, const Options &options,
                                           const velmor_extremes *left = nullptr) {
    constexpr bool eigenvalues = std::is_same_v<Options, extremes_options>;
    if (!g) return "the graph handle is empty";
    const std::string component = "the component of root " + std::to_string(root);
    switch (status) {
        case VELMOR_ERR_INVALID:
            if (std::optional<std::string> refused = g.describe_non_root(root)) return *refused;
            if (std::optional<std::string> refused = refused_option(options)) return *refused;
            return "the arguments were refused for " + component;
        case VELMOR_ERR_SINGLE_NODE:
            return component + " has one node: its matrix is [3], with no eigenvalue below 3";
        case VELMOR_ERR_NOT_CONVERGED:
            if constexpr (eigenvalues)
                return component + " did not converge: " + std::to_string(left->steps) +
                       " Lanczos steps left bounds " + g_format(left->lambda2_bound, 3) +
                       " on lambda_2 and " + g_format(left->lambda_min_bound, 3) +
                       " on lambda_min, above tol = " + g_format(options.tol) +
                       " for the values asked for" +
                       (left->steps < options.max_steps
                            ? ", and more steps would not lower them (the Krylov space is "
                              "exhausted, or rounding holds them there): raise tol"
                            : ": raise max_steps or tol");
            break;
        case VELMOR_ERR_NOMEM: {
            const uint32_t n = g.component_of(root).size;
            const std::string size = " (" + std::to_string(n) + " nodes)";
            if constexpr (eigenvalues)
                return "out of memory: lambda_2 and lambda_min of " + component + size +
                       " need about " +
                       velmor::detail::format_bytes(extremes_peak_bytes(n, g.node_count()));
            return "out of memory for the density of states of " + component + size;
        }
        default:
            break;
    }
    return "internal consistency check failed for " + component;
}

}  // namespace detail

// λ₂ and λ_min of the component of root, with bounds (see velmor_spectral_extremes). Throws
// velmor::spectral::error on every failure, VELMOR_ERR_SINGLE_NODE and VELMOR_ERR_NOT_CONVERGED
// included, whose values() then hold the record the call left.
[[nodiscard]] inline velmor_extremes extremes(const velmor::graph &g, uint32_t root,
                                              const extremes_options &options = {}) {
    constexpr const char *function = "velmor_spectral_extremes";
    // What the C call cannot see (a span's length) is refused here, with the options the C call
    // refuses, once the root is known to be good.
    if (g && !g.describe_non_root(root)) {
        if (std::optional<std::string> refused = detail::refused_option(options))
            throw error(VELMOR_ERR_INVALID, function, *refused);
        const uint64_t n = g.component_of(root).size;
        for (const std::span<double> vector : {options.lambda2_vector, options.lambda_min_vector})
            if (!vector.empty() && vector.size() != n)
                throw error(VELMOR_ERR_INVALID, function,
                            "a vector span holds " + std::to_string(vector.size()) +
                                " doubles, not the component's " + std::to_string(n));
    }
    const velmor_extremes_options c = detail::c_options(options);
    velmor_extremes result{};
    const velmor_status status = velmor_spectral_extremes(g.get(), root, &c, &result);
    if (status == VELMOR_OK) return result;
    const bool left_values = status == VELMOR_ERR_SINGLE_NODE || status == VELMOR_ERR_NOT_CONVERGED;
    throw error(status, function, detail::describe_failure(status, g, root, options, &result),
                left_values ? std::optional(result) : std::nullopt);
}

// λ₂ and λ_min of the component of root through its symmetries, with every block (see
// velmor_spectral_symmetric_extremes). Throws as extremes does; the error's values() then hold the
// record's extremes. The vector spans must be empty.
[[nodiscard]] inline velmor_symmetric_extremes symmetric_extremes(
    const velmor::graph &g, uint32_t root, const extremes_options &options = {}) {
    constexpr const char *function = "velmor_spectral_symmetric_extremes";
    if (g && !g.describe_non_root(root)) {
        if (std::optional<std::string> refused = detail::refused_option(options))
            throw error(VELMOR_ERR_INVALID, function, *refused);
        if (!options.lambda2_vector.empty() || !options.lambda_min_vector.empty())
            throw error(VELMOR_ERR_INVALID, function,
                        "the blocks' Ritz vectors live on the orbits: no vector spans");
    }
    const velmor_extremes_options c = detail::c_options(options);
    velmor_symmetric_extremes result{};
    const velmor_status status = velmor_spectral_symmetric_extremes(g.get(), root, &c, &result);
    if (status == VELMOR_OK) return result;
    const bool left_values = status == VELMOR_ERR_SINGLE_NODE || status == VELMOR_ERR_NOT_CONVERGED;
    throw error(status, function,
                detail::describe_failure(status, g, root, options, &result.extremes),
                left_values ? std::optional(result.extremes) : std::nullopt);
}

// The density of states of the component of root at every grid point, with the moments (see
// velmor_spectral_density). Throws velmor::spectral::error.
[[nodiscard]] inline density_result density(const velmor::graph &g, uint32_t root,
                                            std::span<const double> grid,
                                            const density_options &options = {}) {
    velmor_density_options c;
    velmor_spectral_density_defaults(&c);
    c.moments = options.moments;
    c.probes = options.probes;
    c.seed = options.seed;
    c.threads = options.threads;
    c.progress = options.progress;
    density_result result{std::vector<double>(options.moments), std::vector<double>(grid.size()),
                          velmor_density_info{}};
    const velmor_status status = velmor_spectral_density(
        g.get(), root, &c, result.moments.data(), grid.data(), static_cast<uint32_t>(grid.size()),
        result.density.data(), &result.info);
    if (status == VELMOR_OK) return result;
    throw error(status, "velmor_spectral_density",
                detail::describe_failure(status, g, root, options));
}

}  // namespace velmor::spectral

#endif  // VELMOR_SPECTRAL_HPP
