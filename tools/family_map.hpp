// velmor sweep --plot FILE.png: a map of a family of two coefficients at one prime, one cell per
// surface, coloured by a figure of its line (cairo), so that the coefficients where a surface
// falls apart show at a glance.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "family.hpp"

namespace velmor_cli {

// What a cell's colour shows.
enum class map_colour {
    share,       // the largest component's share of the nodes
    components,  // the number of components
    large,       // the components with at least 1 % of the nodes
};

// --plot-by: share (the default), components or large.
[[nodiscard]] map_colour parse_map_colour(const std::optional<std::string> &word);

class family_map {
  public:
    // The map of `surfaces`, which must be at one prime with exactly two coefficients taking
    // more than one value, the first of them across and the second up; throws usage_error
    // otherwise. `jsonl`: the lines are JSON objects, else tab-separated.
    family_map(const family &surfaces, map_colour colour, bool jsonl);

    // The cell of the surface the line is about (a line of the sweep, newline or not).
    void add(std::string_view line);

    // The map, with its axes, title and colour bar, as the bytes of a PNG file. Throws
    // velmor_cli::failure when cairo cannot draw or encode it.
    [[nodiscard]] std::string png() const;
    // "c across, d up at p = 101: 10201 of 10201 cells, by the largest component's share".
    [[nodiscard]] std::string description() const;

  private:
    struct axis {
        std::size_t coefficient;  // 0..3 for a..d
        int64_t first;
        uint64_t count;
    };
    struct figures {
        uint64_t nodes = 0, components = 0, largest = 0, large = 0;
    };

    [[nodiscard]] double value_of(const figures &f) const;
    [[nodiscard]] std::string draw() const;

    map_colour colour_;
    bool jsonl_;
    int32_t p_;
    std::array<coefficient_values, 4> coefficients_;
    axis across_{}, up_{};
    std::vector<double> cells_;  // NaN where no line came; row by row from the bottom
    uint64_t filled_ = 0;
};

}  // namespace velmor_cli
