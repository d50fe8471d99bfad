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
#include <span>
#include <string>
#include <vector>

#include "velmor/spectral.h"
#include "velmor/velmor.hpp"

namespace velmor::spectral {

// The name of a status as spelled in spectral.h or velmor.h.
[[nodiscard]] constexpr const char *status_name(velmor_status status) noexcept {
    switch (status) {
        case VELMOR_ERR_SINGLE_NODE:
            return "VELMOR_ERR_SINGLE_NODE";
        case VELMOR_ERR_NOT_CONVERGED:
            return "VELMOR_ERR_NOT_CONVERGED";
        default:
            return velmor::status_name(status);
    }
}

// A failed spectral call. status() and description() as for velmor::error; what() is
// "velmor_spectral_extremes: the component of root 0 has one node ... (VELMOR_ERR_SINGLE_NODE)".
class error : public velmor::error {
  public:
    error(velmor_status status, const std::string &function, const std::string &description)
        : velmor::error(status, function, description),
          message_(function + ": " + description + " (" + status_name(status) + ")") {}
    [[nodiscard]] const char *what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

struct extremes_options {
    double tol = 1e-10;   // wanted bound on both values, > 0
    int32_t threads = 1;  // 0 = all cores, 1 = the caller's thread only
    uint32_t max_steps = 100000;
    uint64_t seed = 1;
    std::span<double> lambda2_vector;     // empty, or n doubles for the unit Ritz vector of λ₂
    std::span<double> lambda_min_vector;  // empty, or n doubles for that of λ_min
    velmor_spectral_progress *progress = nullptr;  // see velmor_spectral_progress
    uint32_t wanted = VELMOR_WANT_BOTH;            // whose bounds must reach tol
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

// The heap velmor_spectral_extremes holds at its peak for a component of n nodes in a graph of
// graph_nodes nodes, without its per-step coefficients (at most 160 bytes a step): the 12-byte
// rows with the 4-byte scratch map while they are copied, then the rows and four vectors.
[[nodiscard]] constexpr uint64_t extremes_peak_bytes(uint32_t n, uint32_t graph_nodes) noexcept {
    const uint64_t copying = 12 * uint64_t{n} + 4 * uint64_t{graph_nodes};
    const uint64_t iterating = 44 * uint64_t{n};
    return copying > iterating ? copying : iterating;
}

namespace detail {

[[nodiscard]] inline std::string describe_failure(velmor_status status, const velmor::graph &g,
                                                  uint32_t root, const std::string &options) {
    const std::string name = "root " + std::to_string(root);
    if (!g) return "the graph handle is empty";
    switch (status) {
        case VELMOR_ERR_INVALID:
            if (root >= g.node_count())
                return name + " is not a node: the graph has " + std::to_string(g.node_count()) +
                       " nodes";
            if (g.nodes()[root].root != root)
                return name + " is not a component root: node " + std::to_string(root) +
                       " belongs to the component with root " +
                       std::to_string(g.nodes()[root].root);
            return "invalid options: " + options;
        case VELMOR_ERR_SINGLE_NODE:
            return "the component of " + name +
                   " has one node: its matrix is [3], with no eigenvalue below 3";
        case VELMOR_ERR_NOT_CONVERGED:
            return "the component of " + name + " did not converge within max_steps (" + options +
                   ")";
        case VELMOR_ERR_NOMEM:
            return "out of memory for the component of " + name + " (" +
                   std::to_string(g.component_of(root).size) + " nodes)";
        default:
            return "internal consistency check failed for the component of " + name;
    }
}

}  // namespace detail

// λ₂ and λ_min of the component of root, with bounds (see velmor_spectral_extremes). Throws
// velmor::spectral::error on every failure, VELMOR_ERR_NOT_CONVERGED included.
[[nodiscard]] inline velmor_extremes extremes(const velmor::graph &g, uint32_t root,
                                              const extremes_options &options = {}) {
    velmor_extremes_options c;
    velmor_spectral_extremes_defaults(&c);
    c.tol = options.tol;
    c.threads = options.threads;
    c.max_steps = options.max_steps;
    c.seed = options.seed;
    c.lambda2_vector = options.lambda2_vector.empty() ? nullptr : options.lambda2_vector.data();
    c.lambda_min_vector =
        options.lambda_min_vector.empty() ? nullptr : options.lambda_min_vector.data();
    c.progress = options.progress;
    c.wanted = options.wanted;
    const std::string described = "tol = " + std::to_string(options.tol) +
                                  ", threads = " + std::to_string(options.threads) +
                                  ", max_steps = " + std::to_string(options.max_steps);
    // The C call cannot see a vector's length: a span of the wrong size is refused here.
    if (g && root < g.node_count() && g.nodes()[root].root == root) {
        const uint64_t n = g.component_of(root).size;
        for (const std::span<double> vector : {options.lambda2_vector, options.lambda_min_vector})
            if (!vector.empty() && vector.size() != n)
                throw error(VELMOR_ERR_INVALID, "velmor_spectral_extremes",
                            "a vector span holds " + std::to_string(vector.size()) +
                                " doubles, not the component's " + std::to_string(n));
    }
    velmor_extremes result{};
    const velmor_status status = velmor_spectral_extremes(g.get(), root, &c, &result);
    if (status == VELMOR_OK) return result;
    throw error(status, "velmor_spectral_extremes",
                detail::describe_failure(status, g, root, described));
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
                detail::describe_failure(
                    status, g, root,
                    "moments = " + std::to_string(options.moments) +
                        " (>= 2), probes = " + std::to_string(options.probes) +
                        " (>= 1), threads = " + std::to_string(options.threads) + " (>= 0)"));
}

}  // namespace velmor::spectral

#endif  // VELMOR_SPECTRAL_HPP
