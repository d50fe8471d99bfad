// What became of one surface of a sweep, and how a build process sends it back.
#pragma once

#include <cstdint>
#include <string>

#include "build_process.hpp"
#include "cli.hpp"
#include "observer.hpp"
#include "sweep_line.hpp"

namespace velmor_cli {

// A surface's stdout line, or the stderr message saying why there is none.
struct outcome {
    enum class kind { built, skipped, failed };
    kind what;
    std::string text;
    bool census = false;  // a line that came from the surface's census, not its graph
};

// Builds s (or takes its census) and makes its line; a failure of the library or of memory is
// the surface's failure, in the tool's words.
[[nodiscard]] outcome build_one(const surface_args &s, const line_settings &settings,
                                observer &watch) noexcept;

// What a build process sends back for s: the outcome's kind as one digit, then its text.
[[nodiscard]] std::string build_and_encode(const surface_args &s, const line_settings &settings,
                                           observer &watch);

// The outcome of s from how its build process ended: what it sent, or how it died.
[[nodiscard]] outcome outcome_of(const surface_args &s, const build_ending &ending);

// s is not built: its peak `need` exceeds the `budget` of memory.
[[nodiscard]] outcome skipped_for_memory(const surface_args &s, const line_settings &settings,
                                         uint64_t need, uint64_t budget);

}  // namespace velmor_cli
