// Draws the density of states with cairo: a filled curve over the Kesten–McKay law, the band
// edges ±2√2, λ₂ and λ_min, axes with ticks, a title and a legend.
#include "density_plot.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string_view>
#include <vector>

#include "cli.hpp"

namespace velmor_cli {
namespace {

// The image size in pixels. The margins below leave a plot area of 884 x 458, from (88, 96) to
// (972, 554).
constexpr int width = 1000, height = 620;
// The plot area inside the image.
constexpr double left = 88, right = width - 28, top = 96, bottom = height - 66;
// The eigenvalues of a 3-regular graph lie in [-3, 3], so this range leaves a margin of 0.2 on
// both sides.
constexpr double x_low = -3.2, x_high = 3.2;
constexpr const char *font = "DejaVu Sans";

struct colour {
    double r, g, b;
};
constexpr colour black{0, 0, 0}, grid_grey{0.88, 0.88, 0.88}, text_grey{0.25, 0.25, 0.25};
constexpr colour fill_blue{0.62, 0.76, 0.86}, line_blue{0.22, 0.40, 0.55};
constexpr colour law_red{0.76, 0.20, 0.16}, marker_dark{0.15, 0.20, 0.27};

struct surface_deleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct context_deleter {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};

// What a curve or a line looks like, for the line itself and its legend entry.
struct stroke_style {
    colour ink;
    double line_width;
    std::vector<double> dashes;  // empty: solid
};

// Maps data coordinates to pixels and draws through a cairo context that it borrows and does not
// own. The methods are const because they change only the context: colour, font, line width and
// dashes stay as the last call left them.
class canvas {
  public:
    // y_high is the density at the top edge of the plot. It must be positive, because py divides
    // by it.
    canvas(cairo_t *cr, double y_high) : cr_(cr), y_high_(y_high) {}

    // Linear from x_low at the left edge to x_high at the right edge: px(0) = 88 + 3.2 / 6.4 * 884
    // = 530.
    [[nodiscard]] double px(double x) const {
        return left + (x - x_low) / (x_high - x_low) * (right - left);
    }
    // Cairo's y axis points down, so the height is subtracted: py(0) is bottom and py(y_high) is
    // top.
    [[nodiscard]] double py(double y) const { return bottom - y / y_high_ * (bottom - top); }

    // Sets all three stroke properties each time, so nothing carries over from the previous line.
    // An empty dash list passes a count of 0, which switches dashing off.
    void use(const stroke_style &style) const {
        cairo_set_source_rgb(cr_, style.ink.r, style.ink.g, style.ink.b);
        cairo_set_line_width(cr_, style.line_width);
        cairo_set_dash(cr_, style.dashes.data(), static_cast<int>(style.dashes.size()), 0);
    }

    // Draws one line of text with its baseline at y. align is the share of the text's width that
    // lies left of x: 0 starts the text at x, 0.5 centres it there and 1 ends it there.
    void text(std::string_view words, double x, double y, double size, double align,
              bool bold = false, colour ink = black) const {
        // Cairo wants a zero-terminated string, which a string_view does not guarantee, hence the
        // copy.
        const std::string s(words);
        cairo_select_font_face(cr_, font, CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t extents;
        cairo_text_extents(cr_, s.c_str(), &extents);
        cairo_set_source_rgb(cr_, ink.r, ink.g, ink.b);
        cairo_move_to(cr_, x - align * extents.x_advance, y);
        cairo_show_text(cr_, s.c_str());
    }

    // Measures in the normal weight, so the result matches what text() draws only when bold is
    // false. It also leaves this font and size selected in the context.
    [[nodiscard]] double text_width(std::string_view words, double size) const {
        const std::string s(words);
        cairo_select_font_face(cr_, font, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t extents;
        cairo_text_extents(cr_, s.c_str(), &extents);
        return extents.x_advance;
    }

    void vertical(double x, const stroke_style &style) const {
        use(style);
        cairo_move_to(cr_, px(x), top);
        cairo_line_to(cr_, px(x), bottom);
        cairo_stroke(cr_);
    }

    // The polyline through (xs[k], ys[k]), clipped to the plot area.
    void curve(std::span<const double> xs, std::span<const double> ys, bool filled,
               const stroke_style &style) const {
        // The clip set below can be undone only by the matching restore. Without the pair, axis
        // labels, legend and titles drawn later could be cut off at the plot area.
        cairo_save(cr_);
        cairo_rectangle(cr_, left, top, right - left, bottom - top);
        cairo_clip(cr_);
        cairo_new_path(cr_);
        // With no current point the first cairo_line_to acts as a move, so the path starts at the
        // first sample. ys must be at least as long as xs, and negative densities are drawn as 0.
        for (std::size_t k = 0; k < xs.size(); ++k)
            cairo_line_to(cr_, px(xs[k]), py(std::max(ys[k], 0.0)));
        // Closes the area by running down to the zero line at the last x and back along it to the
        // first. This reads front() and back(), so a filled curve needs at least one point.
        if (filled) {
            cairo_line_to(cr_, px(xs.back()), py(0));
            cairo_line_to(cr_, px(xs.front()), py(0));
            cairo_close_path(cr_);
            cairo_set_source_rgb(cr_, fill_blue.r, fill_blue.g, fill_blue.b);
            cairo_fill(cr_);
            // cairo_fill consumed the path, so the curve is traced again. This time it stays open,
            // which keeps the outline off the zero line and the two sides.
            for (std::size_t k = 0; k < xs.size(); ++k)
                cairo_line_to(cr_, px(xs[k]), py(std::max(ys[k], 0.0)));
        }
        use(style);
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }

    [[nodiscard]] cairo_t *get() const { return cr_; }

  private:
    cairo_t *cr_;
    double y_high_;
};

// A tick step of 1, 2 or 5 times a power of ten that gives four to eight ticks up to `high`.
double tick_step(double high) {
    // Aims at five steps and rounds the step up to a round number. For high = 0.31, rough is 0.062
    // and power 0.01; 0.01, 0.02 and 0.05 are all too small, so the result is 10 * 0.01 = 0.1.
    // high must be positive for the logarithm.
    const double rough = high / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= rough) return factor * power;
    return 10 * power;
}

std::string tick_label(double value, double step) {
    // Just enough decimals to show the step: 0.1 gives 1, 0.05 gives 2, and a step of 1 or more
    // gives 0. The 1e-9 keeps a power of ten whose logarithm is rounded slightly low from gaining
    // a decimal.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void draw_axes(const canvas &c, double y_high) {
    cairo_t *cr = c.get();
    const double step = tick_step(y_high);
    const stroke_style grid{grid_grey, 1, {}};
    // Starts one step up and stops short of y_high, since the frame drawn afterwards marks both of
    // those edges.
    for (double y = step; y < y_high; y += step) {
        c.use(grid);
        // A line one pixel wide is sharp only when centred on a pixel, so the position is rounded
        // and moved by half a pixel. On a whole coordinate it would blur over two rows.
        cairo_move_to(cr, left, std::round(c.py(y)) + 0.5);
        cairo_line_to(cr, right, std::round(c.py(y)) + 0.5);
        cairo_stroke(cr);
    }
    const stroke_style frame{black, 1, {}};
    c.use(frame);
    cairo_rectangle(cr, left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
    cairo_stroke(cr);
    for (int x = -3; x <= 3; ++x) {
        c.use(frame);
        cairo_move_to(cr, std::round(c.px(x)) + 0.5, bottom);
        cairo_line_to(cr, std::round(c.px(x)) + 0.5, bottom + 6);
        cairo_stroke(cr);
        c.text(x < 0 ? "\u2212" + std::to_string(-x) : std::to_string(x), c.px(x), bottom + 24, 15,
               0.5);
    }
    // Repeated addition gathers rounding error, and the small tolerance keeps a tick that should
    // fall exactly on y_high.
    for (double y = 0; y <= y_high + 1e-12; y += step) {
        c.use(frame);
        cairo_move_to(cr, left - 6, std::round(c.py(y)) + 0.5);
        cairo_line_to(cr, left, std::round(c.py(y)) + 0.5);
        cairo_stroke(cr);
        c.text(tick_label(y, step), left - 10, c.py(y) + 5, 15, 1);
    }
    c.text("eigenvalue", (left + right) / 2, height - 16, 16, 0.5);
    // Moves the origin to the middle of the left margin and turns the axes a quarter turn, so that
    // the label reads upwards. The restore brings back the normal axes for everything drawn later.
    cairo_save(cr);
    cairo_translate(cr, 24, (top + bottom) / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    const canvas rotated(cr, y_high);
    rotated.text("density", 0, 0, 16, 0.5);
    cairo_restore(cr);
}

struct legend_entry {
    std::string label;
    stroke_style style;
    bool filled;
};

// A box of entries centred at the top of the plot, where the spectra of these graphs leave
// room between the two peaks near the band edges.
void draw_legend(const canvas &c, const std::vector<legend_entry> &entries) {
    cairo_t *cr = c.get();
    // Pixel sizes: the text, the height of a row, the length of the sample line and the inner
    // margin.
    constexpr double size = 14, row = 22, swatch = 34, pad = 10;
    double widest = 0;
    // The box must fit the longest label, so all labels are measured before anything is drawn.
    for (const legend_entry &e : entries)
        widest = std::max(widest, c.text_width(e.label, size));
    const double box_width = pad + swatch + 8 + widest + pad;
    const double box_height = pad + row * static_cast<double>(entries.size()) + pad - 6;
    const double x0 = (left + right - box_width) / 2, y0 = top + 10;
    // The marker lines drawn before the legend leave their dash pattern in the context, and the
    // border would inherit it.
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_rectangle(cr, x0, y0, box_width, box_height);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
    // Keeps the rectangle as the current path, so the stroke below can outline the same box.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // The middle of row k, where the sample line runs. With y0 = 106 the first row lies at 106
        // + 10 + 11 - 3 = 124 and the next at 146.
        const double y = y0 + pad + row * static_cast<double>(k) + row / 2 - 3;
        if (entries[k].filled) {
            cairo_rectangle(cr, x0 + pad, y - 6, swatch, 12);
            cairo_set_source_rgb(cr, fill_blue.r, fill_blue.g, fill_blue.b);
            cairo_fill(cr);
        }
        c.use(entries[k].style);
        cairo_move_to(cr, x0 + pad, y);
        cairo_line_to(cr, x0 + pad + swatch, y);
        cairo_stroke(cr);
        c.text(entries[k].label, x0 + pad + swatch + 8, y + 5, size, 0);
    }
}

std::string lambda_label(const char *name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s = %.6f", name, value);
    return std::string(text);
}

// Cairo calls this repeatedly with successive pieces of the PNG, and closure is the string that
// gathers them in order.
cairo_status_t append_to_string(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string draw_png(const density_figure &figure) {
    // The handles are released in reverse order, the context before its surface, also when an
    // exception leaves this function.
    const std::unique_ptr<cairo_surface_t, surface_deleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    const std::unique_ptr<cairo_t, context_deleter> context(cairo_create(surface.get()));
    cairo_t *cr = context.get();
    // A new image surface starts out black, so the background has to be painted.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    const double edge = 2 * std::numbers::sqrt2;
    std::vector<double> law_x, law_y;
    // 801 evenly spaced points from one band edge to the other, both included.
    for (int k = 0; k <= 800; ++k) {
        law_x.push_back(-edge + 2 * edge * k / 800);
        law_y.push_back(kesten_mckay(law_x.back()));
    }
    // The law alone peaks near 0.24, so the scale stays positive even when the density is empty or
    // all zero.
    double highest = *std::max_element(law_y.begin(), law_y.end());
    for (const double value : figure.density)
        highest = std::max(highest, value);
    // Headroom for the legend above the curves.
    const double y_high = 1.3 * highest;
    const canvas c(cr, y_high);

    draw_axes(c, y_high);
    const stroke_style density_line{line_blue, 1.6, {}};
    const stroke_style law_line{law_red, 2.2, {}};
    const stroke_style edge_line{law_red, 1.3, {2, 4}};
    const stroke_style lambda2_line{marker_dark, 1.4, {7, 4}};
    const stroke_style lambda_min_line{marker_dark, 1.4, {8, 3, 2, 3}};
    // Later drawing covers earlier: the filled density goes first, the law and the markers lie
    // over it, and the legend comes last.
    c.curve(figure.grid, figure.density, true, density_line);
    c.curve(law_x, law_y, false, law_line);
    c.vertical(-edge, edge_line);
    c.vertical(edge, edge_line);
    c.vertical(figure.lambda2, lambda2_line);
    c.vertical(figure.lambda_min, lambda_min_line);
    draw_legend(c, {{figure.density_label, density_line, true},
                    {"Kesten\u2013McKay law, d = 3", law_line, false},
                    {"\u00b12\u221a2 = \u00b12.828427", edge_line, false},
                    {lambda_label("\u03bb\u2082", figure.lambda2), lambda2_line, false},
                    {lambda_label("\u03bb_min", figure.lambda_min), lambda_min_line, false}});
    c.text(figure.title, width / 2.0, 34, 19, 0.5, true);
    c.text(figure.subtitle, width / 2.0, 64, 15, 0.5, false, text_grey);

    cairo_surface_flush(surface.get());
    std::string png;
    // An error in a cairo context persists and turns later drawing calls into no-ops, so one check
    // after all the drawing catches a failure in any of them.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw failure(std::string("cannot draw the density plot: ") +
                      cairo_status_to_string(cairo_status(cr)));
    const cairo_status_t written =
        cairo_surface_write_to_png_stream(surface.get(), append_to_string, &png);
    if (written != CAIRO_STATUS_SUCCESS)
        throw failure(std::string("cannot encode the density plot: ") +
                      cairo_status_to_string(written));
    return png;
}

}  // namespace

double kesten_mckay(double x, int d) {
    const double dd = d;
    // Rounding can push the radicand just below 0 at the edge of the support.
    const double radicand = 4 * (dd - 1) - x * x;
    // Outside the support the density is 0. Inside it, for d = 3, x * x is at most 8, so the
    // factor 9 - x * x in the divisor stays positive. At x = 0 the result is about 0.150.
    if (std::abs(x) > 2 * std::sqrt(dd - 1)) return 0;
    return dd * std::sqrt(std::max(radicand, 0.0)) / (2 * std::numbers::pi * (dd * dd - x * x));
}

std::string density_png(const density_figure &figure) {
    // The drawing sits in its own function so that its surface and context are already destroyed
    // here: cairo's static data may be reset only when no cairo objects are in use.
    std::string png = draw_png(figure);
    // Cairo and fontconfig keep the fonts they looked up until the process ends. The tool
    // draws one plot, so they are released here, where a leak checker sees them go.
    cairo_debug_reset_static_data();
    FcFini();
    return png;
}

}  // namespace velmor_cli
