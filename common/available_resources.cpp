// Memory and CPUs this process may use: /proc/meminfo and the affinity mask, bounded by the
// limits of the control groups the process belongs to.
//
// A batch scheduler or a container puts its jobs in a control group whose limit is far below
// what the machine has; the kernel ends a process that outgrows it without a word. The groups
// are found through /proc/self/cgroup (the process's group in each hierarchy) and
// /proc/self/mountinfo (where each hierarchy is mounted): cgroup v2's single hierarchy, and
// cgroup v1's memory and cpu controllers, which a machine may mount beside it. A limit set on a
// group above the process's own binds it as well, so each group up to the hierarchy's root is
// read.
//
// Fixed buffers and stdio only: the library reports failures as statuses and throws nothing.
#include "common/available_resources.hpp"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmor::detail {
namespace {

constexpr std::size_t kPathBytes = 4096;
constexpr uint64_t kNoLimit = UINT64_MAX;

// Whether `word` is one of the comma-separated words of `list`.
[[nodiscard]] bool among(const char *list, const char *word) noexcept {
    const std::size_t length = std::strlen(word);
    for (const char *at = list; at != nullptr && *at != '\0';) {
        const char *comma = std::strchr(at, ',');
        const std::size_t part = comma != nullptr ? std::size_t(comma - at) : std::strlen(at);
        if (part == length && std::strncmp(at, word, length) == 0) return true;
        at = comma != nullptr ? comma + 1 : nullptr;
    }
    return false;
}

// A control-group hierarchy: the directory of the process's group in it, and the directory
// it is mounted on, where the walk up from the group ends.
struct hierarchy {
    char group[kPathBytes] = {};
    std::size_t mount_length = 0;
};

// The mount of the hierarchy that holds `controller` (cgroup v1), or of cgroup v2 when
// controller is null: its mount point and the group path it shows as its root, from
// /proc/self/mountinfo ("id parent dev root mount options ... - type source super-options").
[[nodiscard]] bool find_mount(const char *controller, char *mount, char *root) noexcept {
    std::FILE *mounts = std::fopen("/proc/self/mountinfo", "re");
    if (mounts == nullptr) return false;
    char line[2 * kPathBytes];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, mounts) != nullptr) {
        const char *dash = std::strstr(line, " - ");
        if (dash == nullptr) continue;
        char type[64], source[kPathBytes], options[1024];
        if (std::sscanf(dash, " - %63s %4095s %1023s", type, source, options) != 3) continue;
        const bool wanted = controller == nullptr
                                ? std::strcmp(type, "cgroup2") == 0
                                : std::strcmp(type, "cgroup") == 0 && among(options, controller);
        found = wanted && std::sscanf(line, "%*s %*s %*s %4095s %4095s", root, mount) == 2;
    }
    std::fclose(mounts);
    return found;
}

// The process's group in the hierarchy that holds `controller` (cgroup v2 when null), from
// /proc/self/cgroup ("id:controllers:path"; v2's line is "0::path").
[[nodiscard]] bool find_group(const char *controller, char *path) noexcept {
    std::FILE *groups = std::fopen("/proc/self/cgroup", "re");
    if (groups == nullptr) return false;
    char line[kPathBytes + 256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, groups) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        char *first = std::strchr(line, ':');
        char *second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
        if (second == nullptr) continue;
        *second = '\0';
        const char *controllers = first + 1;
        found = controller == nullptr ? std::strncmp(line, "0:", 2) == 0 && *controllers == '\0'
                                      : among(controllers, controller);
        if (found) std::snprintf(path, kPathBytes, "%s", second + 1);
    }
    std::fclose(groups);
    return found;
}

// The directory of the process's group in the hierarchy of `controller` (v2 when null).
[[nodiscard]] bool locate(const char *controller, hierarchy &where) noexcept {
    char mount[kPathBytes], root[kPathBytes], group[kPathBytes];
    if (!find_mount(controller, mount, root) || !find_group(controller, group)) return false;
    // A mount that shows a group as its root (a container's namespace) holds only what is
    // below it.
    const std::size_t root_length = std::strcmp(root, "/") == 0 ? 0 : std::strlen(root);
    const char *below = group;
    if (root_length > 0 && std::strncmp(group, root, root_length) == 0) below += root_length;
    if (std::strcmp(below, "/") == 0) below = "";
    where.mount_length = std::strlen(mount);
    const int written = std::snprintf(where.group, sizeof where.group, "%s%s", mount, below);
    return written > 0 && std::size_t(written) < sizeof where.group;
}

// The first line of directory/file, without its newline.
[[nodiscard]] bool read_line(const char *directory, const char *file, char *line,
                             std::size_t size) noexcept {
    char path[kPathBytes + 64];
    std::snprintf(path, sizeof path, "%s/%s", directory, file);
    std::FILE *in = std::fopen(path, "re");
    if (in == nullptr) return false;
    const bool read = std::fgets(line, int(size), in) != nullptr;
    std::fclose(in);
    if (read) line[std::strcspn(line, "\n")] = '\0';
    return read;
}

// A file holding one number; kNoLimit for "max" and for what cannot be read.
[[nodiscard]] uint64_t read_number(const char *directory, const char *file) noexcept {
    char line[64];
    if (!read_line(directory, file, line, sizeof line)) return kNoLimit;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(line, &end, 10);
    return end != line && (*end == '\0' || *end == ' ') ? uint64_t{value} : kNoLimit;
}

// Calls visit(directory) for the process's group in the hierarchy and every group above it.
template <class Visit>
void for_each_enclosing_group(const char *controller, Visit visit) noexcept {
    hierarchy where;
    if (!locate(controller, where)) return;
    for (std::size_t length = std::strlen(where.group);;) {
        where.group[length] = '\0';
        visit(where.group);
        if (length <= where.mount_length) return;
        while (length > where.mount_length && where.group[length - 1] != '/')
            --length;
        if (length > where.mount_length) --length;  // the slash before the last name
    }
}

// What a group lets its processes take: limit − usage, kNoLimit without a limit.
[[nodiscard]] uint64_t room(uint64_t limit, uint64_t usage) noexcept {
    if (limit == kNoLimit) return kNoLimit;
    if (usage == kNoLimit) usage = 0;
    return limit > usage ? limit - usage : 0;
}

[[nodiscard]] uint64_t room_in_groups() noexcept {
    uint64_t least = kNoLimit;
    const auto keep_least = [&least](uint64_t value) {
        if (value < least) least = value;
    };
    for_each_enclosing_group(nullptr, [&](const char *group) {
        keep_least(room(read_number(group, "memory.max"), read_number(group, "memory.current")));
    });
    for_each_enclosing_group("memory", [&](const char *group) {
        keep_least(room(read_number(group, "memory.limit_in_bytes"),
                        read_number(group, "memory.usage_in_bytes")));
    });
    return least;
}

// MemAvailable counts the page cache the kernel would give back, which the free pages alone
// leave out on a machine that has been reading files.
[[nodiscard]] uint64_t machine_memory_available() noexcept {
    if (std::FILE *meminfo = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, meminfo) != nullptr)
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(meminfo);
        if (found) return uint64_t{kib} * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
}

// CPUs a quota over a period allows, rounded up; kNoLimit without a quota.
[[nodiscard]] uint64_t quota_cpus(uint64_t quota, uint64_t period) noexcept {
    if (quota == kNoLimit || period == kNoLimit || period == 0) return kNoLimit;
    return (quota + period - 1) / period;
}

[[nodiscard]] uint64_t cpus_in_groups() noexcept {
    uint64_t least = kNoLimit;
    for_each_enclosing_group(nullptr, [&](const char *group) {
        char line[64];
        unsigned long long quota = 0, period = 0;
        if (read_line(group, "cpu.max", line, sizeof line) &&
            std::sscanf(line, "%llu %llu", &quota, &period) == 2) {
            const uint64_t cpus = quota_cpus(quota, period);
            if (cpus < least) least = cpus;
        }
    });
    for_each_enclosing_group("cpu", [&](const char *group) {
        // cpu.cfs_quota_us is -1 without a quota, which read_number does not take as a number.
        char line[64];
        if (!read_line(group, "cpu.cfs_quota_us", line, sizeof line) || line[0] == '-') return;
        const uint64_t cpus = quota_cpus(read_number(group, "cpu.cfs_quota_us"),
                                         read_number(group, "cpu.cfs_period_us"));
        if (cpus < least) least = cpus;
    });
    return least;
}

}  // namespace

uint64_t available_memory_bytes() noexcept {
    const uint64_t machine = machine_memory_available(), groups = room_in_groups();
    return groups < machine ? groups : machine;
}

uint32_t available_cpu_count() noexcept {
    uint64_t cpus = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = uint64_t(CPU_COUNT(&set));
    if (cpus == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        cpus = online > 0 ? uint64_t(online) : 1;
    }
    const uint64_t quota = cpus_in_groups();
    if (quota < cpus) cpus = quota;
    return cpus > 0 ? uint32_t(cpus) : 1u;
}

}  // namespace velmor::detail
