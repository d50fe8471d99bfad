// Prints what velmor::error says for failing calls of the C++ API, so that the Python
// package's tests can hold its messages to the same wording (test_errors.py).
//
// Reads one request per line from stdin:
//
//     build A B C D P [STATUS]         velmor::graph::build(A, B, C, D, P)
//     export A B C D P ROOT [STATUS]   velmor::graph::build(A, B, C, D, P).component_csr(ROOT)
//     extremes A B C D P ROOT TOL THREADS MAX_STEPS [STATUS]
//                                      velmor::spectral::extremes(graph, ROOT, options)
//     density A B C D P ROOT MOMENTS PROBES THREADS [STATUS]
//                                      velmor::spectral::density(graph, ROOT, grid, options)
//     status N                         velmor::status_name(N)
//
// and writes one line per request: the status, the description and what(), separated by tabs,
// or "ok" when the call succeeded; for "status", the name. With STATUS, the library call
// returns that status instead of running (the graph is still built for real), which reaches
// the failures that no input can cause.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace {

std::optional<velmor_status> injected_status;

template <typename Function>
Function library_function(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A number as strtod reads it, so that "nan" and "inf" are numbers too.
bool read_double(std::istream &words, double &value) {
    std::string token;
    if (!(words >> token)) return false;
    char *end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return *end == '\0';
}

// Runs one request; returns false when the line cannot be read as one.
bool run(const std::string &line) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "status") {
        velmor_status status = 0;
        if (!(words >> status)) return false;
        std::cout << velmor::status_name(status) << '\n';
        return true;
    }
    int32_t a = 0, b = 0, c = 0, d = 0, p = 0;
    uint32_t root = 0;
    words >> a >> b >> c >> d >> p;
    const bool spectral = kind == "extremes" || kind == "density";
    if (kind == "export" || spectral) words >> root;
    velmor::spectral::extremes_options extremes;
    velmor::spectral::density_options density;
    if (kind == "extremes") {
        if (!read_double(words, extremes.tol)) return false;
        words >> extremes.threads >> extremes.max_steps;
    } else if (kind == "density") {
        words >> density.moments >> density.probes >> density.threads;
    }
    if (!words || (kind != "build" && kind != "export" && !spectral)) return false;
    velmor_status status = VELMOR_OK;
    const bool inject = static_cast<bool>(words >> status);
    try {
        if (kind == "build") {
            injected_status = inject ? std::optional(status) : std::nullopt;
            const velmor::graph graph = velmor::graph::build(a, b, c, d, p);
        } else {
            const velmor::graph graph = velmor::graph::build(a, b, c, d, p);
            injected_status = inject ? std::optional(status) : std::nullopt;
            if (kind == "export") {
                const velmor::csr matrix = graph.component_csr(root);
            } else if (kind == "extremes") {
                (void)velmor::spectral::extremes(graph, root, extremes);
            } else {
                const std::vector<double> grid = {-3.0, 0.0, 3.0};
                (void)velmor::spectral::density(graph, root, grid, density);
            }
        }
        std::cout << "ok\n";
    } catch (const velmor::error &e) {
        std::cout << e.status() << '\t' << e.description() << '\t' << e.what() << '\n';
    }
    injected_status.reset();
    return true;
}

}  // namespace

// The probe's own definitions of the fallible exports come first for its calls; they hand the
// call on to the library unless a status is injected.
extern "C" velmor_status velmor_build(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                      velmor_graph **out) {
    if (injected_status) {
        *out = nullptr;
        return *injected_status;
    }
    static const auto build = library_function<decltype(&velmor_build)>("velmor_build");
    return build(a, b, c, d, p, out);
}

extern "C" velmor_status velmor_component_csr(const velmor_graph *graph, uint32_t root,
                                              velmor_csr **out) {
    if (injected_status) {
        *out = nullptr;
        return *injected_status;
    }
    static const auto component_csr =
        library_function<decltype(&velmor_component_csr)>("velmor_component_csr");
    return component_csr(graph, root, out);
}

extern "C" velmor_status velmor_spectral_extremes(const velmor_graph *graph, uint32_t root,
                                                  const velmor_extremes_options *options,
                                                  velmor_extremes *out) {
    if (injected_status) return *injected_status;
    static const auto extremes =
        library_function<decltype(&velmor_spectral_extremes)>("velmor_spectral_extremes");
    return extremes(graph, root, options, out);
}

extern "C" velmor_status velmor_spectral_density(const velmor_graph *graph, uint32_t root,
                                                 const velmor_density_options *options,
                                                 double *moments, const double *grid,
                                                 uint32_t grid_count, double *density,
                                                 velmor_density_info *info) {
    if (injected_status) return *injected_status;
    static const auto call =
        library_function<decltype(&velmor_spectral_density)>("velmor_spectral_density");
    return call(graph, root, options, moments, grid, grid_count, density, info);
}

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        if (!run(line)) {
            std::cerr << "error_probe: cannot read the request \"" << line << "\"\n";
            return 2;
        }
    }
    return 0;
}
