/*
 * Draws the sweep's progress line, with a time left that assumes the remaining weight goes at the
 * average rate so far. The bar follows the weight too, while the surfaces per second come from the
 * plain count.
 */
#include "sweep_progress.hpp"

#include <chrono>
#include <cstdio>

namespace velmor_cli {

std::string clock_text(double seconds) {
    // Rounding comes before the split into fields, so 59.7 gives "1:00" and not "0:60".
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

sweep_progress::sweep_progress(const family &surfaces, bool terminal)
    : line_(terminal, std::chrono::milliseconds(0)),
      total_(surfaces.size()),
      total_weight_(surfaces.weight()) {}

void sweep_progress::draw(std::pair<uint64_t, double> finished) {
    if (!line_.on_terminal()) return;
    const auto [count, weight] = finished;
    const double elapsed = line_.seconds();
    // The first builds are too small to predict the large ones from.
    std::string eta = "--:--";
    // With a quarter of the weight finished after 10 s, the rest takes 10 * 3 = 30 s, shown as
    // "0:30". The test on weight also keeps the division from a zero divisor.
    if (weight > 0 && elapsed >= 1.0) eta = clock_text(elapsed * (total_weight_ - weight) / weight);
    char text[256];
    std::snprintf(text, sizeof text, "%s %llu/%llu surfaces  %.1f surfaces/s  ETA %s",
                  progress_bar(total_weight_ > 0 ? weight / total_weight_ : 1.0).c_str(),
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(total_),
                  elapsed > 0 ? static_cast<double>(count) / elapsed : 0.0, eta.c_str());
    line_.draw(text);
}

}  // namespace velmor_cli
