// Runs the velmor tool as a child process for the tool tests: its stdout and stderr, exit
// status or signal, in a chosen directory and environment; scratch directories and the text
// helpers the tests read the output with.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control_group.hpp"
#include "velmor/velmor.hpp"

extern char **environ;

namespace velmor_tool_test {

namespace fs = std::filesystem;

struct run_result {
    int exit_code = -1;  // -1 when the tool did not exit normally
    int signal = 0;
    std::string out, err;
};

// How a tool is started besides its arguments.
struct launch {
    int stderr_fd = -1;  // stderr on this descriptor instead of a pipe
    // The tests' observer settings, "NAME=value" (tool_hooks.cpp): when there are any, the
    // tool runs as the hooked program, with them added to this process's environment.
    std::vector<std::string> hooks;
    std::string directory;              // the working directory, when not this one's
    bool without_dac_override = false;  // root that must respect permission bits
    std::string cgroup_procs;           // the cgroup.procs of a control group to run in
    std::vector<int> closed;            // standard descriptors closed, as `>&-` closes them
    std::vector<int> cpus;              // the CPUs it may run on, when not this process's
    bool no_core_dump = false;          // a signal that dumps core leaves no file
    std::vector<int> ignored;           // signals ignored from the start, as nohup ignores SIGHUP
    rlim_t file_size_limit = RLIM_INFINITY;  // ulimit -f, in bytes
    bool own_process_group = false;  // a group of its own, for a signal to it and its children
};

inline std::vector<char *> c_strings(std::vector<std::string> &words) {
    std::vector<char *> pointers;
    for (std::string &w : words)
        pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
}

inline launch in_directory(const std::string &directory) {
    launch how;
    how.directory = directory;
    return how;
}

inline launch with_hooks(const std::string &setting) {
    launch how;
    how.hooks = {setting};
    return how;
}

// In a forked child: root loses the capability to write where permission bits forbid it, now
// and across exec (a process that is not root has nothing to lose, and the calls fail
// harmlessly). Only async-signal-safe calls.
inline void drop_dac_override() {
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    const uint32_t bit = 1u << CAP_DAC_OVERRIDE;
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
    syscall(SYS_capset, &header, data);
}

// A running tool with its stdout and stderr on pipes (or stderr on a given descriptor).
class child {
  public:
    explicit child(const std::vector<std::string> &args, const launch &how = {}) {
        int out_pipe[2], err_pipe[2];
        EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
        const char *program = how.hooks.empty() ? VELMOR_TOOL : VELMOR_HOOKED_TOOL;
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char **entry = environ; *entry != nullptr; ++entry)
            env.emplace_back(*entry);
        env.insert(env.end(), how.hooks.begin(), how.hooks.end());
        std::vector<char *> argv = c_strings(words), envp = c_strings(env);
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        for (const int cpu : how.cpus)
            CPU_SET(cpu, &cpus);
        // Only async-signal-safe calls between fork and exec: this process may have threads.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(how.stderr_fd >= 0 ? how.stderr_fd : err_pipe[1], STDERR_FILENO);
            if (!how.directory.empty() && chdir(how.directory.c_str()) != 0) _exit(126);
            if (how.without_dac_override) drop_dac_override();
            if (!how.cgroup_procs.empty() && !enter_cgroup(how.cgroup_procs.c_str())) _exit(125);
            for (const int fd : how.closed)
                close(fd);
            if (!how.cpus.empty()) sched_setaffinity(0, sizeof cpus, &cpus);
            if (how.own_process_group) setpgid(0, 0);
            for (const int sig : how.ignored)
                ::signal(sig, SIG_IGN);
            if (how.file_size_limit != RLIM_INFINITY) {
                const rlimit limit{how.file_size_limit, how.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (how.no_core_dump) {
                const rlimit none{0, 0};
                setrlimit(RLIMIT_CORE, &none);
            }
            execve(program, argv.data(), envp.data());
            _exit(127);
        }
        EXPECT_GT(pid_, 0);
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
    }
    child(const child &) = delete;
    child &operator=(const child &) = delete;
    ~child() {
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Reads stdout until it holds `lines` newline characters (or ends); returns what it read.
    const std::string &read_lines(std::size_t lines) {
        while (std::count(result_.out.begin(), result_.out.end(), '\n') < std::ptrdiff_t(lines) &&
               pump())
            ;
        return result_.out;
    }

    void signal(int sig) { kill(pid_, sig); }
    // Sends sig to every process of the tool's group (launch::own_process_group).
    void signal_group(int sig) { kill(-pid_, sig); }

    // Waits until the tool stops (SIGSTOP); false when it ends instead, whose status finish()
    // then reports.
    bool wait_until_stopped() {
        int status = 0;
        if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
        if (WIFSTOPPED(status)) return true;
        record_ending(status);
        return false;
    }

    // Reads the tool's output to its end and waits for it; a tool that has written nothing for
    // a minute is taken to hang and is killed, so that a test fails instead of waiting for ever.
    run_result finish() {
        while (pump())
            ;
        if (waited_) return result_;
        if (out_fd_ >= 0 || err_fd_ >= 0) kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        record_ending(status);
        return result_;
    }

  private:
    void record_ending(int status) {
        waited_ = true;
        if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    }

    // Moves available output from both pipes into the result; false once both are closed.
    bool pump() {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (out_fd_ < 0 && err_fd_ < 0) return false;
        if (poll(fds, 2, 60000) <= 0) return false;
        int *const own[2] = {&out_fd_, &err_fd_};
        std::string *const into[2] = {&result_.out, &result_.err};
        for (int k = 0; k < 2; ++k) {
            if (*own[k] < 0 || fds[k].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = read(*own[k], buffer, sizeof buffer);
            if (got > 0) {
                into[k]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(*own[k]);
                *own[k] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool waited_ = false;
    run_result result_;
};

inline run_result run_tool(const std::vector<std::string> &args, const launch &how = {}) {
    child c(args, how);
    return c.finish();
}

struct terminal_run {
    run_result result;     // stdout on a pipe; stderr is empty here
    std::string terminal;  // everything the tool wrote to the terminal
};

// Runs the tool with stderr on a pseudo-terminal, as a user at a terminal sees it.
inline terminal_run run_on_terminal(const std::vector<std::string> &args, launch how = {}) {
    terminal_run run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    // Drained while the tool runs, so that it never blocks on a full buffer; read() fails with
    // EIO once the tool, the last holder of the slave, is gone.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(master, buffer, sizeof buffer)) > 0)
            run.terminal.append(buffer, static_cast<std::size_t>(got));
    });
    {
        how.stderr_fd = slave;
        child c(args, how);
        close(slave);
        run.result = c.finish();
    }
    reader.join();
    close(master);
    return run;
}

inline std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    return split(text, '\n');
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

struct surface {
    int32_t a, b, c, d, p;
    [[nodiscard]] std::vector<std::string> args() const {
        return {std::to_string(a), std::to_string(b), std::to_string(c), std::to_string(d),
                std::to_string(p)};
    }
    [[nodiscard]] velmor::graph build() const { return velmor::graph::build(a, b, c, d, p); }
};

inline std::vector<std::string> with(const std::string &command, const surface &s,
                                     std::vector<std::string> rest = {}) {
    std::vector<std::string> args = {command};
    for (const std::string &w : s.args())
        args.push_back(w);
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

class scratch_dir {
  public:
    scratch_dir() {
        std::string pattern = (fs::temp_directory_path() / "velmor-tool-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_dir() { fs::remove_all(path_); }
    [[nodiscard]] std::string file(const std::string &name) const {
        return (path_ / name).string();
    }
    [[nodiscard]] std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    fs::path path_;
};

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace velmor_tool_test
