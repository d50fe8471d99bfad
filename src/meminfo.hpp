// The memory that new work can use without swapping, as /proc/meminfo reports it.
//
// MemAvailable counts the page cache the kernel would give back, which the free pages alone
// leave out on a machine that has been reading files. Header-only, for libvelmor_spectral and
// the tool; libvelmor itself asks nothing of the system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace velmor::detail {

// MemAvailable in bytes; nothing where /proc/meminfo cannot be read or does not report it.
[[nodiscard]] inline std::optional<uint64_t> mem_available() noexcept {
    std::FILE *meminfo = std::fopen("/proc/meminfo", "re");
    if (meminfo == nullptr) return std::nullopt;
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, meminfo) != nullptr)
        found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    std::fclose(meminfo);
    if (!found) return std::nullopt;
    return uint64_t{kib} * 1024;
}

}  // namespace velmor::detail
