// Draws the map with cairo: one square per surface, a colour bar, the coefficients' axes with
// ticks, and the family's equation as the title.
#include "family_map.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "sweep_journal.hpp"

namespace velmor_cli {
namespace {

// Collects sweep lines into a grid of numbers and renders that grid as a PNG in memory. The
// constructor fixes the prime, finds the two varying coefficients and sizes the grid; add then
// takes one line at a time, as JSON or tab-separated text, and stores one number in the matching
// cell. draw turns numbers into colours through a single mapping to 0..1, which the cells and the
// bar's ticks share so that they agree. png wraps draw and releases the font caches afterwards.
// Cells that received no line stay NaN and are drawn grey.
constexpr uint64_t most_cells_across = 2048;
constexpr double map_side = 640;  // the longer side of the cells, in pixels at most
// Margins around the cells, in pixels. bar_room must hold the colour bar and its labels: the
// labels start 40 + 22 + 9 = 71 pixels right of the map, which leaves 79 of the 150 for their
// digits.
constexpr double left = 84, top = 92, bar_room = 150, bottom_room = 70, right_room = 30;
constexpr const char *font = "DejaVu Sans";
// Indexed by coefficient, 0..3. Subtracting 32 from one of these ASCII letters gives the capital
// used on the command line, 'c' to 'C'.
constexpr const char *names = "abcd";

struct colour {
    double r, g, b;
};
// A grey that lies off the colour scale, so an absent surface cannot be mistaken for one with a
// low figure.
constexpr colour missing{0.85, 0.85, 0.85};

// A perceptually even scale from dark violet through teal to yellow, at t in [0, 1].
colour scale(double t) {
    // Five stops make four equal segments, hence the factor 4 below. At t = 0.3 the scaled value
    // is 1.2, so the colour lies a fifth of the way from stop 1 to stop 2.
    static constexpr colour stops[] = {{0.267, 0.005, 0.329},
                                       {0.229, 0.322, 0.546},
                                       {0.128, 0.567, 0.551},
                                       {0.369, 0.789, 0.383},
                                       {0.993, 0.906, 0.144}};
    t = std::clamp(t, 0.0, 1.0) * 4;
    // Capped at 3 because t = 1 scales to exactly 4, and stops[k + 1] would then lie past the end;
    // with k = 3 the fraction is 1 and the last stop comes out. NaN passes through clamp, so
    // callers must sort it out first, as draw does.
    const std::size_t k = std::min<std::size_t>(3, static_cast<std::size_t>(t));
    const double f = t - static_cast<double>(k);
    const colour &l = stops[k], &r = stops[k + 1];
    return {l.r + f * (r.r - l.r), l.g + f * (r.g - l.g), l.b + f * (r.b - l.b)};
}

struct surface_deleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct context_deleter {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};

// Draws words with their baseline at y. align is the share of the width that lies left of x: 0
// starts at x, 0.5 centres on it and 1 ends there. The font and size must be set before measuring,
// since the extents depend on both.
void text(cairo_t *cr, const std::string &words, double x, double y, double size, double align,
          bool bold = false) {
    cairo_select_font_face(cr, font, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, words.c_str(), &extents);
    cairo_move_to(cr, x - align * extents.x_advance, y);
    cairo_show_text(cr, words.c_str());
}

// A tick step of 1, 2 or 5 times a power of ten giving at most about eight ticks over `span`.
int64_t tick_step(uint64_t span) {
    int64_t power = 1;
    while (true) {
        for (const int64_t factor : {1, 2, 5})
            if (static_cast<uint64_t>(factor * power) * 8 >= span) return factor * power;
        power *= 10;
    }
}

// Uses the typographic minus sign U+2212 rather than a hyphen, to match the one in the equation.
std::string signed_text(int64_t v) {
    return v < 0 ? "\u2212" + std::to_string(-v) : std::to_string(v);
}

// One term of the equation's right side: "cz", "3z", "\u2212 2x" for a fixed value, the
// coefficient's letter for one that varies.
std::string term(const coefficient_values &values, std::size_t k) {
    // The constant term has no variable, so its entry is empty and the index k fits all four
    // coefficients.
    static const char *const variables[] = {"x", "y", "z", ""};
    if (values.all || values.lo != values.hi) return std::string(" + ") + names[k] + variables[k];
    if (values.lo == 0) return "";
    // Widened to 64 bits so that negating the smallest 32-bit value does not overflow.
    const int64_t v = values.lo;
    const std::string magnitude =
        (v == 1 || v == -1) && k < 3 ? std::string() : std::to_string(v < 0 ? -v : v);
    return (v < 0 ? " \u2212 " : " + ") + magnitude + variables[k];
}

// Zero terms vanish, so with A, B and C fixed at 0 and D varying at p = 31 the right side is "xyz
// + d (mod 31)".
std::string equation(const std::array<coefficient_values, 4> &coefficients, int32_t p) {
    std::string right = "xyz";
    for (std::size_t k = 0; k < 4; ++k)
        right += term(coefficients[k], k);
    return "x\u00b2 + y\u00b2 + z\u00b2 = " + right + " (mod " + std::to_string(p) + ")";
}

const char *colour_words(map_colour colour) {
    switch (colour) {
        case map_colour::share:
            return "the largest component's share of the nodes";
        case map_colour::components:
            return "the number of components";
        case map_colour::large:
            return "the components with at least 1 % of the nodes";
    }
    return "";
}

// Cairo hands over the PNG in pieces, so each call appends to the string behind closure instead of
// replacing it.
cairo_status_t append_to_string(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// An absent option selects share; a given word must match exactly, and an empty one is refused
// like any other unknown word.
map_colour parse_map_colour(const std::optional<std::string> &word) {
    if (!word || *word == "share") return map_colour::share;
    if (*word == "components") return map_colour::components;
    if (*word == "large") return map_colour::large;
    throw usage_error("--plot-by must be share, components or large, not '" + *word + "'");
}

family_map::family_map(const family &surfaces, map_colour colour, bool jsonl)
    : colour_(colour), jsonl_(jsonl), coefficients_(surfaces.coefficients()) {
    // Comes first because the prime settles how many values an `all` coefficient takes, which the
    // choice of axes below depends on.
    if (surfaces.primes().size() != 1)
        throw usage_error("--plot maps a family at one prime, and --primes holds " +
                          std::to_string(surfaces.primes().size()) + ": give --primes P");
    p_ = surfaces.primes().front();
    std::vector<axis> axes;
    // A range such as 4..4 holds one value and counts as fixed. Going through k in ascending order
    // puts the earlier coefficient across and the later one up.
    for (std::size_t k = 0; k < 4; ++k)
        if (coefficients_[k].count(p_) > 1)
            axes.push_back({k, coefficients_[k].first(), coefficients_[k].count(p_)});
    if (axes.size() != 2)
        throw usage_error(
            "--plot maps a family in which two coefficients take several values "
            "(a range or all) and two are fixed; " +
            std::to_string(axes.size()) + " of A B C D take several here");
    // Checked before the grid is allocated, which bounds it to 2048 * 2048 = 4194304 doubles.
    for (const axis &a : axes)
        if (a.count > most_cells_across)
            throw usage_error(std::string("--plot draws at most ") +
                              std::to_string(most_cells_across) + " values of a coefficient, and " +
                              static_cast<char>(names[a.coefficient] - 32) + " takes " +
                              std::to_string(a.count));
    across_ = axes[0];
    up_ = axes[1];
    // NaN marks a cell without a line; 0 would not do, being a possible figure.
    cells_.assign(across_.count * up_.count, std::numeric_limits<double>::quiet_NaN());
}

double family_map::value_of(const figures &f) const {
    switch (colour_) {
        case map_colour::share:
            // Without this case 0 / 0 would give NaN, and a surface whose line did arrive would
            // look like one that never came.
            return f.nodes == 0 ? 0.0
                                : static_cast<double>(f.largest) / static_cast<double>(f.nodes);
        case map_colour::components:
            return static_cast<double>(f.components);
        case map_colour::large:
            return static_cast<double>(f.large);
    }
    return 0;
}

// A line that cannot be read or lies outside the map is dropped without an error, leaving the
// cells and filled_ as they were.
void family_map::add(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    surface_args s{};
    figures f;
    if (jsonl_) {
        // With exceptions turned off, malformed text yields a discarded value instead of a throw.
        // line_surface must accept the line before object.value is used, because value throws on
        // anything that is not an object.
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!line_surface(line, true, 0, s)) return;
        // A figure missing from the object counts as 0.
        f = {object.value("nodes", uint64_t{0}), object.value("components", uint64_t{0}),
             object.value("largest", uint64_t{0}), object.value("large", uint64_t{0})};
    } else {
        std::vector<uint64_t> numbers;
        std::size_t start = 0;
        // Fields 0..4 are a, b, c, d and p, fields 5..9 the figures; anything after the tenth
        // field is ignored.
        for (int field = 0; field < 10; ++field) {
            const std::size_t tab = line.find('\t', start);
            // On the last field tab is npos, and the oversized length is cut by substr to the rest
            // of the line.
            const std::string part(line.substr(start, tab - start));
            if (field < 5) {
                int32_t v = 0;
                const auto [end, error] =
                    std::from_chars(part.data(), part.data() + part.size(), v);
                // A heading line ends here, since its first word is not a number.
                if (error != std::errc{}) return;
                (&s.a)[field] = v;
            } else {
                numbers.push_back(std::strtoull(part.c_str(), nullptr, 10));
            }
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        // A line cut short has fewer than five figures and is dropped whole, rather than filling
        // the cell from part of them.
        if (numbers.size() != 5) return;
        // The fourth figure, numbers[3], has no use in the map, so large comes from the fifth.
        f = {numbers[0], numbers[1], numbers[2], numbers[4]};
    }
    const int32_t values[] = {s.a, s.b, s.c, s.d};
    // Positions count from the coefficient's first value, not by residue: in a range -3..7 the
    // value -3 is column 0 and 7 is column 10. The subtraction is done in 64 bits, so distant
    // values cannot overflow.
    const int64_t x = values[across_.coefficient] - across_.first;
    const int64_t y = values[up_.coefficient] - up_.first;
    if (s.p != p_ || x < 0 || y < 0 || static_cast<uint64_t>(x) >= across_.count ||
        static_cast<uint64_t>(y) >= up_.count)
        return;
    // Row-major with the lowest value of the upward axis first; draw reads the grid with the same
    // formula.
    double &cell =
        cells_[static_cast<std::size_t>(y) * across_.count + static_cast<std::size_t>(x)];
    // Counted only on the first line for a cell; a repeated line replaces the figure without
    // raising the count, so filled_ cannot exceed the number of cells.
    if (std::isnan(cell)) ++filled_;
    cell = value_of(f);
}

std::string family_map::description() const {
    return std::string(1, static_cast<char>(names[across_.coefficient] - 32)) + " across, " +
           static_cast<char>(names[up_.coefficient] - 32) + " up at p = " + std::to_string(p_) +
           ": " + std::to_string(filled_) + " of " + std::to_string(cells_.size()) + " cells, by " +
           colour_words(colour_);
}

std::string family_map::draw() const {
    // Whole pixels keep the cells equal and their edges sharp: 101 values give floor(640 / 101) =
    // 6 and a map 606 pixels wide. Beyond 640 values the floor would be 0, so a cell keeps one
    // pixel and the map outgrows map_side.
    const double cell = std::max(
        1.0, std::floor(map_side / static_cast<double>(std::max(across_.count, up_.count))));
    const double map_width = cell * static_cast<double>(across_.count);
    const double map_height = cell * static_cast<double>(up_.count);
    // The lower bound of 640 leaves a small map room for the title and subtitle, which are centred
    // on the whole picture.
    const int width = static_cast<int>(std::max(left + map_width + bar_room + right_room, 640.0));
    const int height = static_cast<int>(top + map_height + bottom_room);
    const std::unique_ptr<cairo_surface_t, surface_deleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    const std::unique_ptr<cairo_t, context_deleter> context(cairo_create(surface.get()));
    cairo_t *cr = context.get();
    // A new image surface starts out black, so the background has to be painted.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    // The scale: share from 0 to 1; counts on a logarithmic scale from 1 to the largest.
    double highest = 1;
    // Starting from 1 keeps the logarithm of highest from going negative, and leaves it defined
    // when no cell is filled.
    for (const double v : cells_)
        if (!std::isnan(v)) highest = std::max(highest, v);
    const bool counts = colour_ != map_colour::share;
    const auto position = [&](double v) {
        if (!counts) return v;
        // When highest is 1 its logarithm is 0 and cannot divide, so everything sits at the bottom
        // of the scale. A count of 0 is treated as 1; with highest 64, a count of 8 lies at 3 / 6
        // = 0.5.
        return highest <= 1 ? 0.0 : std::log(std::max(v, 1.0)) / std::log(highest);
    };

    for (uint64_t y = 0; y < up_.count; ++y)
        for (uint64_t x = 0; x < across_.count; ++x) {
            const double v = cells_[y * across_.count + x];
            const colour c = std::isnan(v) ? missing : scale(position(v));
            cairo_set_source_rgb(cr, c.r, c.g, c.b);
            // Cairo's y grows downwards, so row 0 is placed against the bottom edge and later rows
            // go up from there.
            cairo_rectangle(cr, left + cell * static_cast<double>(x),
                            top + map_height - cell * static_cast<double>(y + 1), cell, cell);
            cairo_fill(cr);
        }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    // The half-pixel offsets centre the one-pixel line on whole pixels, just outside the cells; on
    // whole coordinates it would blur over two.
    cairo_rectangle(cr, left - 0.5, top - 0.5, map_width + 1, map_height + 1);
    cairo_stroke(cr);

    // Ticks at the cells' centres, on values that are multiples of a round step.
    const auto ticks = [&](const axis &a, bool across_axis) {
        const int64_t step = tick_step(a.count);
        // Rounds up to a multiple of step. In C++ the remainder takes the sign of the dividend, so
        // the signs need separate forms: with step 2, 3 becomes 3 + 2 - 1 = 4, and -3 becomes -3 -
        // (-1) = -2.
        const int64_t first = (a.first % step == 0) ? a.first
                              : a.first >= 0        ? a.first + step - a.first % step
                                                    : a.first - a.first % step;
        for (int64_t v = first; v < a.first + static_cast<int64_t>(a.count); v += step) {
            const double offset = cell * (static_cast<double>(v - a.first) + 0.5);
            cairo_set_source_rgb(cr, 0, 0, 0);
            if (across_axis) {
                const double x = std::round(left + offset) + 0.5;
                cairo_move_to(cr, x, top + map_height);
                cairo_line_to(cr, x, top + map_height + 6);
                cairo_stroke(cr);
                text(cr, signed_text(v), x, top + map_height + 22, 14, 0.5);
            } else {
                const double y = std::round(top + map_height - offset) + 0.5;
                cairo_move_to(cr, left - 6, y);
                cairo_line_to(cr, left, y);
                cairo_stroke(cr);
                text(cr, signed_text(v), left - 9, y + 5, 14, 1);
            }
        }
    };
    ticks(across_, true);
    ticks(up_, false);
    text(cr, std::string(1, names[across_.coefficient]), left + map_width / 2,
         top + map_height + 48, 17, 0.5);
    text(cr, std::string(1, names[up_.coefficient]), 24, top + map_height / 2 + 6, 17, 0.5);

    // The colour bar, with its ticks.
    const double bar_x = left + map_width + 40, bar_w = 22;
    // One pixel row at a time, from t = 1 at the top down to 0, the same direction in which the
    // ticks below are placed.
    for (int k = 0; k < static_cast<int>(map_height); ++k) {
        const colour c = scale(1.0 - k / std::max(1.0, map_height - 1));
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_rectangle(cr, bar_x, top + k, bar_w, 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, bar_x - 0.5, top - 0.5, bar_w + 1, map_height + 1);
    cairo_stroke(cr);
    std::vector<std::pair<double, std::string>> bar_ticks;
    if (!counts) {
        for (int k = 0; k <= 4; ++k) {
            char label[16];
            std::snprintf(label, sizeof label, "%.2f", k / 4.0);
            bar_ticks.emplace_back(k / 4.0, label);
        }
    } else {
        // Ticks stand at powers of two, and the gap between exponents doubles until at most seven
        // gaps remain. For a highest count of 1000, about 9.97 doublings, step becomes 2 and the
        // labels are 1, 4, 16, 64 and 256.
        uint64_t step = 1;
        while (std::log(highest) / std::log(2.0) / static_cast<double>(step) > 7)
            step *= 2;
        for (uint64_t power = 0; std::ldexp(1.0, static_cast<int>(power)) <= highest * 1.0001;
             power += step)
            bar_ticks.emplace_back(position(std::ldexp(1.0, static_cast<int>(power))),
                                   std::to_string(uint64_t{1} << power));
    }
    for (const auto &[t, label] : bar_ticks) {
        const double y = std::round(top + map_height - t * map_height) + 0.5;
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, bar_x + bar_w, y);
        cairo_line_to(cr, bar_x + bar_w + 5, y);
        cairo_stroke(cr);
        text(cr, label, bar_x + bar_w + 9, y + 5, 13, 0);
    }

    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, equation(coefficients_, p_), width / 2.0, 34, 19, 0.5, true);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    text(cr,
         std::string("each cell (") + names[across_.coefficient] + ", " + names[up_.coefficient] +
             "): " + colour_words(colour_) + (counts ? " (logarithmic scale)" : ""),
         width / 2.0, 62, 14, 0.5);

    cairo_surface_flush(surface.get());
    // An error in a cairo context sticks and turns later calls into no-ops, so one check after all
    // the drawing also catches a failure to create the surface or the context.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw failure(std::string("cannot draw the map: ") +
                      cairo_status_to_string(cairo_status(cr)));
    std::string png;
    const cairo_status_t written =
        cairo_surface_write_to_png_stream(surface.get(), append_to_string, &png);
    if (written != CAIRO_STATUS_SUCCESS)
        throw failure(std::string("cannot encode the map: ") + cairo_status_to_string(written));
    return png;
}

std::string family_map::png() const {
    // draw has destroyed its surface and context by the time it returns, which the reset below
    // needs: cairo must have no live objects then.
    std::string png = draw();
    // As for the density plot: the tool draws one picture, and cairo's and fontconfig's font
    // caches are released here, where a leak checker sees them go.
    cairo_debug_reset_static_data();
    // Follows cairo's reset, because cairo's font caches hold fontconfig objects that have to be
    // let go first.
    FcFini();
    return png;
}

}  // namespace velmor_cli
