// A C++ program built against an installed libvelmor_spectral through find_package(velmor).
#include <cstdio>

#include <velmor/spectral.hpp>

// Runs both spectral calls on the 40-node component with root 1 and returns 1 on a wrong result.
int main() {
    const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 5);
    const velmor_extremes e = velmor::spectral::extremes(g, 1, {.tol = 1e-9, .threads = 0});
    const double grid[] = {0.0};
    const velmor::spectral::density_result d = velmor::spectral::density(g, 1, grid);
    // One grid point must give one density value.
    const bool ok = e.n == 40 && e.lambda2_bound <= 1e-9 && d.density.size() == 1 &&
                    d.moments.front() == 1.0;
    std::printf("C++ spectral consumer: %s\n", ok ? "ok" : "wrong result");
    return ok ? 0 : 1;
}
