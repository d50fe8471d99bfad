// A C++ program built against an installed libvelmor through find_package(velmor CONFIG).
#include <cstdio>
#include <string>

#include <velmor/velmor.hpp>

// Compares the header's version with PACKAGE_VERSION, then tries the C++ wrappers on the graph for
// p = 5.
int main() {
    const std::string header_version = std::to_string(VELMOR_VERSION_MAJOR) + "." +
                                       std::to_string(VELMOR_VERSION_MINOR) + "." +
                                       std::to_string(VELMOR_VERSION_PATCH);
    if (header_version != PACKAGE_VERSION) {
        std::fprintf(stderr, "header version %s, package version %s\n", header_version.c_str(),
                     PACKAGE_VERSION);
        return 1;
    }
    const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 5);
    const velmor::csr m = g.component_csr(g.component_of(1).root);
    // (0, 1, 3) lies on the surface, as 0 + 1 + 9 = 10 and xyz = 0 agree mod 5.
    bool ok = g.node_count() == 41 && m.n() == 40 && g.find(0, 1, 3) == 1u;
    try {
        (void)velmor::graph::build(0, 0, 0, 0, 9);
        // Reached only if the composite modulus 9 raised no exception.
        ok = false;
    } catch (const velmor::error &e) {
        ok = ok && e.status() == VELMOR_ERR_NOT_PRIME;
    }
    std::printf("C++ consumer: %s\n", ok ? "ok" : "wrong graph");
    return ok ? 0 : 1;
}
