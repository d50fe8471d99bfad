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
// The standard descriptors (0, 1, 2) the caller closed, which the tool holds open on /dev/null
// in their place (tool.cpp): a path that leads to one of them names no output.
void note_closed_standard_descriptor(int fd);
[[nodiscard]] bool is_closed_standard_descriptor(int fd);
// The errno a write to standard output fails with before anything is written, 0 when it takes
// writes: EBADF for a descriptor the caller closed (the tool holds it on /dev/null opened for
// reading). A full disk or a closed pipe shows only when something is written.
[[nodiscard]] int standard_output_write_error();
// The width of the terminal stderr is on, 80 when it cannot be told.
[[nodiscard]] std::size_t terminal_columns();

}  // namespace velmor_cli
