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

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
    double tol = VELMOR_EXTREMES_DEFAULT_TOL;  // wanted bound on both values, finite, at least
                                               // VELMOR_TOL_FLOOR
    int32_t threads = 1;                       // 0 = all cores, 1 = the caller's thread only
    uint32_t max_steps = VELMOR_EXTREMES_DEFAULT_MAX_STEPS;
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
    uint32_t moments = VELMOR_DENSITY_DEFAULT_MOMENTS;  // Chebyshev moments, >= 2
    uint32_t probes = VELMOR_DENSITY_DEFAULT_PROBES;    // random sign vectors, >= 1
    uint64_t seed = 1;
    int32_t threads = 1;
    velmor_spectral_progress *progress = nullptr;
};

struct density_result {
    std::vector<double> moments;  // options.moments undamped moments
    std::vector<double> density;  // the smoothed density at each grid point
    velmor_density_info info;
};

namespace detail {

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

[[nodiscard]] inline velmor_density_options c_options(const density_options &o) {
    velmor_density_options c;
    velmor_spectral_density_defaults(&c);
    c.moments = o.moments;
    c.probes = o.probes;
    c.seed = o.seed;
    c.threads = o.threads;
    c.progress = o.progress;
    return c;
}

// The first option of `o` that velmor_spectral_extremes refuses, in the words of a failure
// (velmor_spectral_extremes_refusal); nothing when there is none.
[[nodiscard]] inline std::optional<std::string> refused_option(const extremes_options &o) {
    const velmor_extremes_options c = c_options(o);
    std::string text = velmor::detail::text_of([&](char *out, std::size_t size) {
        return velmor_spectral_extremes_refusal(&c, out, size);
    });
    if (text.empty()) return std::nullopt;
    return text;
}

// What a failed spectral call means for the component of root, given its options and, for
// velmor_spectral_extremes, the result record it left (velmor_spectral_extremes_failure_text,
// velmor_spectral_density_failure_text).
[[nodiscard]] inline std::string describe_failure(velmor_status status, const velmor::graph &g,
                                                  uint32_t root, const extremes_options &options,
                                                  const velmor_extremes *left = nullptr) {
    const velmor_extremes_options c = c_options(options);
    return velmor::detail::text_of([&](char *text, std::size_t size) {
        return velmor_spectral_extremes_failure_text(status, g.get(), root, &c, left, text, size);
    });
}

[[nodiscard]] inline std::string describe_failure(velmor_status status, const velmor::graph &g,
                                                  uint32_t root, const density_options &options) {
    const velmor_density_options c = c_options(options);
    return velmor::detail::text_of([&](char *text, std::size_t size) {
        return velmor_spectral_density_failure_text(status, g.get(), root, &c, text, size);
    });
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
    const velmor_density_options c = detail::c_options(options);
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
