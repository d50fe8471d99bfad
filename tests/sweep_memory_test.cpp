// The sweep's memory estimate against the heap's measured high-water mark: velmor sweep admits
// builds by sweep_peak_bytes, so a line, from the graph with or without the spectrum of its
// largest component or from the census, must never take more. The interposed allocator
// (counting_allocator.cpp) sees the library's, the spectral library's and the line's own
// allocations.
#include <gtest/gtest.h>

#include <string>

#include "counting_allocator.hpp"
#include "sweep_line.hpp"

namespace velmor_test {
namespace {

TEST(SweepMemory, TheEstimateCoversALine) {
    // One node largest, two components, many components (d = 4), a giant one, and larger p.
    const velmor_cli::surface_args surfaces[] = {
        {0, 0, 0, 1, 2},   {0, 0, 0, 0, 5},
        {0, 0, 0, 4, 31},  {-3, 2147483647, 5, -2147483647 - 1, 53},
        {1, 2, 3, 4, 101}, {0, 0, 0, 0, 211}};
    for (const velmor_cli::surface_args &s : surfaces) {
        const velmor_cli::line_settings plain{velmor_cli::line_format::jsonl, false, false, true};
        const velmor_cli::line_settings spectrum{velmor_cli::line_format::jsonl, true};
        const velmor_cli::line_settings census{velmor_cli::line_format::jsonl, false, true};
        const velmor_cli::line_settings chosen{velmor_cli::line_format::jsonl};
        for (const velmor_cli::line_settings &settings : {plain, spectrum, census, chosen}) {
            SCOPED_TRACE("p = " + std::to_string(s.p) + ", d = " + std::to_string(s.d) +
                         (settings.spectrum ? ", with spectrum" : "") +
                         (settings.census ? ", census" : "") + (settings.build ? ", build" : ""));
            const int64_t before = heap::outstanding().bytes;
            heap::reset_peak();
            const std::string line = velmor_cli::sweep_line(s, settings);
            const int64_t peak = heap::peak_bytes() - before;
            EXPECT_FALSE(line.empty());
            EXPECT_LE(peak, static_cast<int64_t>(velmor_cli::sweep_peak_bytes(s.p, settings)));
        }
        EXPECT_LT(velmor_cli::sweep_peak_bytes(s.p, plain),
                  velmor_cli::sweep_peak_bytes(s.p, spectrum));
    }
}

}  // namespace
}  // namespace velmor_test
