// What the tool asks of the operating system: memory figures and whether stderr is a terminal.
#pragma once

#include <cstdint>

namespace velmor_cli {

// The process's peak resident set size so far, in bytes (0 when unknown).
[[nodiscard]] uint64_t peak_memory_bytes();
// MemAvailable from /proc/meminfo: memory that new work can use without swapping; the
// physical memory size when /proc/meminfo cannot be read.
[[nodiscard]] uint64_t available_memory_bytes();
[[nodiscard]] bool stderr_is_terminal();

}  // namespace velmor_cli
