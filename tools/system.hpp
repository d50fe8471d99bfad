// What the tool asks of the operating system: memory figures, whether stderr is a terminal and
// how wide it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor_cli {

// The process's peak resident set size so far, in bytes (0 when unknown).
[[nodiscard]] uint64_t peak_memory_bytes();
// MemAvailable from /proc/meminfo: memory that new work can use without swapping; the
// physical memory size when /proc/meminfo cannot be read.
[[nodiscard]] uint64_t available_memory_bytes();
[[nodiscard]] bool stderr_is_terminal();
// The width of the terminal stderr is on, 80 when it cannot be told.
[[nodiscard]] std::size_t terminal_columns();

}  // namespace velmor_cli
