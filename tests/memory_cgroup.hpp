// A memory control group of a test's own, as a batch scheduler or a container gives its jobs:
// a child enters it between fork and exec, and the kernel holds it to the limit. It is made
// below the group this process is in, so that every limit above still applies, in cgroup v2
// where that hierarchy has the memory controller, else in cgroup v1's memory controller, and
// removed when the test is done.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace velmor_tool_test {

class memory_cgroup {
  public:
    // A group limited to `limit` bytes (swap included where the kernel counts it); with
    // `oom_killer` false, one whose out-of-memory killer is disabled, so that the kernel makes
    // a process at the limit wait or fail instead of ending it (cgroup v1 only). Null where
    // none can be made, with the reason in `why_not`.
    static std::unique_ptr<memory_cgroup> make(uint64_t limit, bool oom_killer,
                                               std::string &why_not) {
        if (geteuid() != 0) {
            why_not = "making a memory control group needs root";
            return nullptr;
        }
        std::unique_ptr<memory_cgroup> group(new memory_cgroup);
        const std::string v2 = v2_parent(), v1 = v1_parent();
        if (!v2.empty() && oom_killer) {
            if (!group->create(v2)) return refuse(why_not, "cannot make a group in " + v2);
            group->version_ = 2;
            if (!group->set("memory.max", std::to_string(limit)))
                return refuse(why_not, "cannot set memory.max in " + group->path_);
            (void)group->set("memory.swap.max", "0");
            return group;
        }
        if (v1.empty())
            return refuse(why_not, oom_killer ? "no memory controller is mounted"
                                              : "no cgroup v1 memory controller, the only one "
                                                "whose out-of-memory killer can be disabled");
        if (!group->create(v1)) return refuse(why_not, "cannot make a group in " + v1);
        group->version_ = 1;
        if (!group->set("memory.limit_in_bytes", std::to_string(limit)))
            return refuse(why_not, "cannot set memory.limit_in_bytes in " + group->path_);
        (void)group->set("memory.memsw.limit_in_bytes", std::to_string(limit));
        if (!oom_killer && !group->set("memory.oom_control", "1"))
            return refuse(why_not, "cannot disable the out-of-memory killer in " + group->path_);
        return group;
    }

    memory_cgroup(const memory_cgroup &) = delete;
    memory_cgroup &operator=(const memory_cgroup &) = delete;

    // Ends what is still inside (a process waiting for memory ends once the limit is lifted),
    // then removes the group.
    ~memory_cgroup() {
        if (path_.empty()) return;
        (void)set(version_ == 2 ? "memory.max" : "memory.limit_in_bytes", "max");
        if (version_ == 1) {
            (void)set("memory.memsw.limit_in_bytes", "-1");
            (void)set("memory.limit_in_bytes", "-1");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rmdir(path_.c_str()) != 0 && errno == EBUSY &&
               std::chrono::steady_clock::now() < deadline) {
            std::ifstream procs(path_ + "/cgroup.procs");
            for (pid_t pid = 0; procs >> pid;)
                kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The file a process writes "0" into to enter the group.
    [[nodiscard]] std::string procs() const { return path_ + "/cgroup.procs"; }
    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] int version() const { return version_; }

  private:
    memory_cgroup() = default;

    static std::unique_ptr<memory_cgroup> refuse(std::string &why_not, const std::string &why) {
        why_not = why;
        return nullptr;
    }

    // The mount point of the hierarchy of `type` ("cgroup2", or "cgroup" with the memory
    // option) and the root it shows, from /proc/self/mountinfo.
    static std::string mount_of(const std::string &type, std::string &root) {
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            const std::size_t dash = line.find(" - ");
            if (dash == std::string::npos) continue;
            std::istringstream tail(line.substr(dash + 3)), head(line);
            std::string fstype, source, options, skip, mount;
            tail >> fstype >> source >> options;
            if (fstype != type) continue;
            if (type == "cgroup" && ("," + options + ",").find(",memory,") == std::string::npos)
                continue;
            head >> skip >> skip >> skip >> root >> mount;
            return mount;
        }
        return "";
    }

    // This process's group in the hierarchy: the path after "0::" (v2) or after ":memory:".
    static std::string own_group(const std::string &marker) {
        std::ifstream groups("/proc/self/cgroup");
        for (std::string line; std::getline(groups, line);) {
            const std::size_t at = line.find(marker);
            if (at != std::string::npos && (marker != "0::" || at == 0))
                return line.substr(at + marker.size());
        }
        return "";
    }

    static std::string join(const std::string &mount, const std::string &root, std::string group) {
        if (root != "/" && group.starts_with(root)) group = group.substr(root.size());
        return group == "/" ? mount : mount + group;
    }

    // Where a v2 group with the memory controller can be made: this process's group delegates
    // the controller to its children.
    static std::string v2_parent() {
        std::string root;
        const std::string mount = mount_of("cgroup2", root);
        if (mount.empty()) return "";
        const std::string parent = join(mount, root, own_group("0::"));
        std::ifstream delegated(parent + "/cgroup.subtree_control");
        std::string controllers;
        std::getline(delegated, controllers);
        return (" " + controllers + " ").find(" memory ") != std::string::npos ? parent : "";
    }

    static std::string v1_parent() {
        std::string root;
        const std::string mount = mount_of("cgroup", root);
        if (mount.empty()) return "";
        return join(mount, root, own_group(":memory:"));
    }

    bool create(const std::string &parent) {
        std::string pattern = parent + "/velmor-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return false;
        path_ = pattern;
        return true;
    }

    [[nodiscard]] bool set(const std::string &file, const std::string &value) const {
        const int fd = open((path_ + "/" + file).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = write(fd, value.data(), value.size()) == ssize_t(value.size());
        close(fd);
        return written;
    }

    std::string path_;
    int version_ = 0;
};

// In a forked child, before exec: enters the group whose cgroup.procs is `procs`. Only
// async-signal-safe calls.
inline bool enter_cgroup(const char *procs) {
    const int fd = open(procs, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = write(fd, "0", 1) == 1;
    close(fd);
    return entered;
}

}  // namespace velmor_tool_test
