// What the benchmark programs measure of their own process: wall time, resident memory and its
// peak (from /proc/self).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmor_bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM), or 0.
inline double status_bytes(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    double kb = 0;
    const std::size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            kb = std::strtod(line + len + 1, nullptr);
            break;
        }
    }
    std::fclose(f);
    return kb * 1024;
}

// Restarts the peak-RSS mark (VmHWM) at the current RSS.
inline void reset_peak() {
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

}  // namespace velmor_bench
