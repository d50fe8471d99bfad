// velmor sweep's arguments: the family, what each line holds, and the jobs.
#pragma once

#include <cstdint>

#include "cli.hpp"
#include "family.hpp"
#include "sweep_line.hpp"

namespace velmor_cli {

// The most builds a sweep runs at once, each in a process of its own.
inline constexpr int32_t max_jobs = 1024;

// --format, --spectrum, --no-symmetry, --census and --build.
[[nodiscard]] line_settings parse_line_settings(const arguments &args);
// A B C D and --primes: at most VELMOR_BUILD_MAX_MODULUS where every surface needs its graph.
[[nodiscard]] family parse_family(const arguments &args, const line_settings &settings);
// --jobs N, 1 to max_jobs; by default the CPUs the process may run on.
[[nodiscard]] uint32_t parse_jobs(const arguments &args);

}  // namespace velmor_cli
