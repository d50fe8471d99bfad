// What this process may use of the machine: memory it can still take and CPUs it can run on,
// as the system and the process's control groups allow. libvelmor_spectral and libvelmor_census
// size their "all cores" by them, libvelmor_spectral its automatic basis and libvelmor_census a
// sweep's memory budget; libvelmor_spectral exports both readings, so that the tool and the
// Python package count the same way.
#pragma once

#include <cstdint>

namespace velmor::detail {

// The smallest of MemAvailable (the free pages where /proc/meminfo does not report it) and the
// room left under every memory limit of the process's control groups, v1 and v2, its own and
// each one above it: limit − usage. 0 when the system reports nothing.
[[nodiscard]] uint64_t available_memory_bytes() noexcept;

// The CPUs of the process's affinity mask, at most the CPU quota of its control groups
// (quota / period, rounded up) where one is set; at least 1.
[[nodiscard]] uint32_t available_cpu_count() noexcept;

}  // namespace velmor::detail
