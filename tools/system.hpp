// What the tool asks of the operating system: memory and CPU figures, whether stderr is a
// terminal and how wide it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor_cli {

// The process's peak resident set size so far, in bytes (0 when unknown).
[[nodiscard]] uint64_t peak_memory_bytes();
// The memory this process may still take: the smallest of MemAvailable and the room under its
// control groups' limits (velmor_spectral_available_memory).
[[nodiscard]] uint64_t available_memory_bytes();
// The CPUs this process may run on: its affinity mask, within its control groups' CPU quota
// (velmor_spectral_available_cpus).
[[nodiscard]] uint32_t available_cpus();
[[nodiscard]] bool stderr_is_terminal();
// The width of the terminal stderr is on, 80 when it cannot be told.
[[nodiscard]] std::size_t terminal_columns();

}  // namespace velmor_cli
