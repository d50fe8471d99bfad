// Prints what velmor::error says for failing calls of the C++ API, so that the Python
// package's tests can hold its messages to the same wording (test_errors.py).
//
// Reads one request per line from stdin:
//
//     build A B C D P [STATUS]         velmor::graph::build(A, B, C, D, P)
//     export A B C D P ROOT [STATUS]   velmor::graph::build(A, B, C, D, P).component_csr(ROOT)
//
// and writes one line per request: the status, the description and what(), separated by tabs,
// or "ok" when the call succeeded. With STATUS, the call returns that status instead of calling
// the library (the graph of an export is still built for real), which reaches the failures
// that no input can cause.
#include <dlfcn.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "velmor/velmor.hpp"

namespace {

std::optional<velmor_status> injected_status;

template <typename Function>
Function library_function(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Runs one request; returns false when the line cannot be read as one.
bool run(const std::string &line) {
    std::istringstream words(line);
    std::string kind;
    int32_t a = 0, b = 0, c = 0, d = 0, p = 0;
    uint32_t root = 0;
    words >> kind >> a >> b >> c >> d >> p;
    if (kind == "export") words >> root;
    if (!words || (kind != "build" && kind != "export")) return false;
    velmor_status status = VELMOR_OK;
    const bool inject = static_cast<bool>(words >> status);
    try {
        if (kind == "build") {
            injected_status = inject ? std::optional(status) : std::nullopt;
            const velmor::graph graph = velmor::graph::build(a, b, c, d, p);
        } else {
            const velmor::graph graph = velmor::graph::build(a, b, c, d, p);
            injected_status = inject ? std::optional(status) : std::nullopt;
            const velmor::csr matrix = graph.component_csr(root);
        }
        std::cout << "ok\n";
    } catch (const velmor::error &e) {
        std::cout << e.status() << '\t' << e.description() << '\t' << e.what() << '\n';
    }
    injected_status.reset();
    return true;
}

}  // namespace

// The probe's own definitions of the two fallible exports come first for its calls; they hand
// the call on to the library unless a status is injected.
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

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        if (!run(line)) {
            std::cerr << "error_probe: cannot read the request \"" << line << "\"\n";
            return 2;
        }
    }
    return 0;
}
