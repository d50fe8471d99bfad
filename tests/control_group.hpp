// A control group of a test's own, as a batch scheduler or a container gives its jobs: a
// memory limit or a CPU quota. A child enters it between fork and exec, and the kernel holds it
// to the limit. It is made below the group this process is in, so that every limit above still
// applies, in cgroup v2 where that hierarchy delegates the controller, else in cgroup v1's
// hierarchy of the controller, and removed when the test is done.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

class control_group {
  public:
    // A group limited to `limit` bytes (swap included where the kernel counts it); with
    // `oom_killer` false, one whose out-of-memory killer is disabled, so that the kernel makes
    // a process at the limit wait or fail instead of ending it (cgroup v1 only). Null where
    // none can be made, with the reason in `why_not`.
    static std::unique_ptr<control_group> memory(uint64_t limit, bool oom_killer,
                                                 std::string &why_not) {
        std::unique_ptr<control_group> group = made("memory", oom_killer, why_not);
        if (!group) return nullptr;
        if (group->version_ == 2) {
            if (!group->set("memory.max", std::to_string(limit)))
                return refuse(why_not, "cannot set memory.max in " + group->path_);
            (void)group->set("memory.swap.max", "0");
            return group;
        }
        if (!group->set("memory.limit_in_bytes", std::to_string(limit)))
            return refuse(why_not, "cannot set memory.limit_in_bytes in " + group->path_);
        (void)group->set("memory.memsw.limit_in_bytes", std::to_string(limit));
        if (!oom_killer && !group->set("memory.oom_control", "1"))
            return refuse(why_not, "cannot disable the out-of-memory killer in " + group->path_);
        return group;
    }

    // A group whose processes may use `quota_us` of CPU time in every `period_us`.
    static std::unique_ptr<control_group> cpu_quota(uint64_t quota_us, uint64_t period_us,
                                                    std::string &why_not) {
        std::unique_ptr<control_group> group = made("cpu", true, why_not);
        if (!group) return nullptr;
        const bool set =
            group->version_ == 2
                ? group->set("cpu.max", std::to_string(quota_us) + " " + std::to_string(period_us))
                : group->set("cpu.cfs_period_us", std::to_string(period_us)) &&
                      group->set("cpu.cfs_quota_us", std::to_string(quota_us));
        if (!set) return refuse(why_not, "cannot set the CPU quota in " + group->path_);
        return group;
    }

    control_group(const control_group &) = delete;
    control_group &operator=(const control_group &) = delete;

    // Ends what is still inside (a process waiting for memory ends once the limit is lifted),
    // then removes the group.
    ~control_group() {
        if (path_.empty()) return;
        if (controller_ == "memory") {
            (void)set(version_ == 2 ? "memory.max" : "memory.limit_in_bytes", "max");
            if (version_ == 1) {
                (void)set("memory.memsw.limit_in_bytes", "-1");
                (void)set("memory.limit_in_bytes", "-1");
            }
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
    control_group() = default;

    static std::unique_ptr<control_group> refuse(std::string &why_not, const std::string &why) {
        why_not = why;
        return nullptr;
    }

    // An empty group for `controller` below this process's own: cgroup v2 when it delegates
    // the controller and `v2_will_do`, else cgroup v1.
    static std::unique_ptr<control_group> made(const std::string &controller, bool v2_will_do,
                                               std::string &why_not) {
        if (geteuid() != 0) return refuse(why_not, "making a control group needs root");
        std::unique_ptr<control_group> group(new control_group);
        group->controller_ = controller;
        const std::string v2 = v2_will_do ? v2_parent(controller) : "";
        const std::string parent = !v2.empty() ? v2 : v1_parent(controller);
        if (parent.empty())
            return refuse(why_not, v2_will_do ? "no " + controller + " controller is mounted"
                                              : "no cgroup v1 " + controller +
                                                    " controller, the only one that can do this");
        std::string pattern = parent + "/velmor-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return refuse(why_not,
                          "cannot make a group in " + parent + ": " + std::strerror(errno));
        group->path_ = pattern;
        group->version_ = v2.empty() ? 1 : 2;
        return group;
    }

    // The mount point of the hierarchy of `type` ("cgroup2", or "cgroup" with `controller`
    // among its options) and the root it shows, from /proc/self/mountinfo.
    static std::string mount_of(const std::string &type, const std::string &controller,
                                std::string &root) {
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            const std::size_t dash = line.find(" - ");
            if (dash == std::string::npos) continue;
            std::istringstream tail(line.substr(dash + 3)), head(line);
            std::string fstype, source, options, skip, mount;
            tail >> fstype >> source >> options;
            if (fstype != type) continue;
            if (type == "cgroup" &&
                ("," + options + ",").find("," + controller + ",") == std::string::npos)
                continue;
            head >> skip >> skip >> skip >> root >> mount;
            return mount;
        }
        return "";
    }

    // This process's group in a hierarchy: the path of its line in /proc/self/cgroup whose
    // controllers are `controllers` ("" for cgroup v2), or that holds `controller` (v1).
    static std::string own_group(const std::string &controller, bool v2) {
        std::ifstream groups("/proc/self/cgroup");
        for (std::string line; std::getline(groups, line);) {
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const bool wanted =
                v2 ? line.starts_with("0::")
                   : ("," + controllers + ",").find("," + controller + ",") != std::string::npos;
            if (wanted) return line.substr(second + 1);
        }
        return "";
    }

    static std::string join(const std::string &mount, const std::string &root, std::string group) {
        if (root != "/" && group.starts_with(root)) group = group.substr(root.size());
        return group == "/" || group.empty() ? mount : mount + group;
    }

    // Where a v2 group with `controller` can be made: this process's group delegates the
    // controller to its children.
    static std::string v2_parent(const std::string &controller) {
        std::string root;
        const std::string mount = mount_of("cgroup2", controller, root);
        if (mount.empty()) return "";
        const std::string parent = join(mount, root, own_group(controller, true));
        std::ifstream delegated(parent + "/cgroup.subtree_control");
        std::string controllers;
        std::getline(delegated, controllers);
        return (" " + controllers + " ").find(" " + controller + " ") != std::string::npos ? parent
                                                                                           : "";
    }

    static std::string v1_parent(const std::string &controller) {
        std::string root;
        const std::string mount = mount_of("cgroup", controller, root);
        if (mount.empty()) return "";
        return join(mount, root, own_group(controller, false));
    }

    [[nodiscard]] bool set(const std::string &file, const std::string &value) const {
        const int fd = open((path_ + "/" + file).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = write(fd, value.data(), value.size()) == ssize_t(value.size());
        close(fd);
        return written;
    }

    std::string path_;
    std::string controller_;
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
