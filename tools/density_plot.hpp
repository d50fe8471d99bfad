// The density of states of a component drawn over the Kesten–McKay law, as a PNG (cairo).
#pragma once

#include <span>
#include <string>

namespace velmor_cli {

struct density_figure {
    std::string title;                // the surface, first line
    std::string subtitle;             // the component and its values, second line
    std::string density_label;        // the legend's entry for the density curve
    std::span<const double> grid;     // eigenvalues, increasing
    std::span<const double> density;  // the density at each grid point
    double lambda2;                   // marked with a dashed line
    double lambda_min;                // marked with a dash-dotted line
};

// The Kesten–McKay density of the spectrum of large random d-regular graphs at x:
// d·√(4(d−1) − x²) / (2π(d² − x²)) for |x| ≤ 2√(d−1), 0 elsewhere.
[[nodiscard]] double kesten_mckay(double x, int d = 3);

// The figure, 1000 × 620 pixels, as the bytes of a PNG file; cairo's and fontconfig's font
// caches are released afterwards. Throws velmor_cli::failure when cairo cannot draw or encode
// it.
[[nodiscard]] std::string density_png(const density_figure &figure);

}  // namespace velmor_cli
