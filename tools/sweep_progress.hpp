// velmor sweep's progress: "[#########...............] 120/1000 surfaces  35.2 surfaces/s
// ETA 1:05" on the progress line, redrawn by the printer while it waits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "family.hpp"
#include "progress_line.hpp"

namespace velmor_cli {

// "1:05" (min:s) or "2:35:17" (h:min:s), to the second.
[[nodiscard]] std::string clock_text(double seconds);

// A build costs about p², so the ETA weighs each surface by p².
class sweep_progress {
  public:
    sweep_progress(const family &surfaces, bool terminal);

    // Draws the surfaces finished so far in any order and the sum of their p².
    void draw(std::pair<uint64_t, double> finished);
    void clear() { line_.clear(); }
    // Counts `count` surfaces of the family, of p² summing to `weight`, as not to be done
    // (those a journal holds already).
    void leave_out(uint64_t count, double weight) {
        total_ -= std::min(total_, count);
        total_weight_ -= weight;
    }

  private:
    progress_line line_;
    uint64_t total_;
    double total_weight_;
};

}  // namespace velmor_cli
