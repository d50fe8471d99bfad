// The velmor tool's entry: the descriptors, the command table, the overview, the version and
// each command's usage, failures and exit status (tool.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include "tool.hpp"

#include "cli.hpp"
#include "messages.hpp"
#include "observer.hpp"
#include "system.hpp"
#include "velmor/census.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {
namespace {

const command *const commands[] = {&info_command(),  &components_command(), &export_command(),
                                   &sweep_command(), &spectrum_command(),   &census_command(),
                                   &distances_command(), &path_command(), &diameter_command()};

void print_overview(std::FILE *to) {
    std::fprintf(
        to,
        "usage: velmor COMMAND ARGS...\n"
        "\n"
        "Builds the graph of the surface x^2 + y^2 + z^2 = xyz + Ax + By + Cz + D (mod P)\n"
        "for any 32-bit A, B, C, D, or counts its components without the graph. P is a prime\n"
        "from 2 to %d for info, components, export and spectrum, which build the graph,\n"
        "and from 2 to %d for census and sweep, which count without it (sweep with\n"
        "--spectrum or --build: %d).\n"
        "\n"
        "commands:\n",
        velmor::max_modulus, VELMOR_CENSUS_MAX_MODULUS, velmor::max_modulus);
    for (const command *cmd : commands)
        std::fprintf(to, "  %-11s %.*s\n", std::string(cmd->name).c_str(),
                     static_cast<int>(cmd->summary.size()), cmd->summary.data());
    std::fprintf(to,
                 "\n"
                 "'velmor COMMAND --help' describes a command; 'velmor --version' prints the\n"
                 "version.\n"
                 "Exit status: 0 success, 1 the library or a file operation failed, 2 invalid\n"
                 "arguments, 130 interrupted.\n");
}

// A full disk or a closed pipe must not pass for success. The reason is the failed flush's;
// after an earlier failure, a write of nothing still names a descriptor not open for writing.
void check_standard_output() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int reason = errno;
    if (flushed && !std::ferror(stdout)) return;
    if (flushed) reason = write(STDOUT_FILENO, "", 0) < 0 ? errno : 0;
    throw failure(std::string("cannot write to standard output") +
                  (reason != 0 ? std::string(": ") + std::strerror(reason) : ""));
}

// Prints the overview or the version: exit status 0, or 1 when standard output cannot take it.
int print_to_stdout(void (*print)()) {
    print();
    try {
        check_standard_output();
    } catch (const failure &e) {
        std::fprintf(stderr, "velmor: %s\n", e.what());
        return exit_failure;
    }
    return exit_ok;
}

void print_version() {
    std::printf("velmor %d.%d.%d\n", VELMOR_VERSION_MAJOR, VELMOR_VERSION_MINOR,
                VELMOR_VERSION_PATCH);
}

void print_usage_line(std::FILE *to, const command &cmd) {
    std::fprintf(to, "usage: velmor %.*s\n", static_cast<int>(cmd.usage.size()), cmd.usage.data());
}

int run_command(const command &cmd, std::span<char *const> words, observer &watch) {
    const std::string name(cmd.name);
    try {
        const arguments args(words, cmd.options);
        if (args.wants_help()) {
            print_usage_line(stdout, cmd);
            std::printf("\n%.*s", static_cast<int>(cmd.help.size()), cmd.help.data());
            check_standard_output();
            return exit_ok;
        }
        const int status = cmd.run(args, watch);
        check_standard_output();
        return status;
    } catch (const usage_error &e) {
        std::fprintf(stderr, "velmor %s: %s\n", name.c_str(), e.what());
        print_usage_line(stderr, cmd);
        std::fprintf(stderr, "Try 'velmor %s --help' for more.\n", name.c_str());
        return exit_usage;
    } catch (const velmor::error &e) {
        std::fprintf(stderr, "velmor %s: %s\n", name.c_str(), library_failure(e).c_str());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "velmor %s: out of memory\n", name.c_str());
    } catch (const failure &e) {
        std::fprintf(stderr, "velmor %s: %s\n", name.c_str(), e.what());
        return exit_failure;  // standard output's own failure among them, said once
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmor %s: %s\n", name.c_str(), e.what());
    }
    // A command that failed after it printed (spectrum prints what it computed first) may also
    // have failed to print it: that is said too.
    try {
        check_standard_output();
    } catch (const failure &e) {
        std::fprintf(stderr, "velmor %s: %s\n", name.c_str(), e.what());
    }
    return exit_failure;
}

// Descriptors 0, 1 and 2 are open before the tool opens anything, so that no socket, output
// file or temporary file takes their place and receives what is meant for the terminal. One
// that the caller closed (`>&-`) is opened on /dev/null in the mode that makes its use fail, as
// the standard tools do: standard input for writing, standard output and error for reading, so
// that a report written to a closed standard output still fails as it should. The descriptor
// that cannot be opened so, or nothing.
std::optional<int> open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened == fd) {
            note_closed_standard_descriptor(fd);
            continue;
        }
        if (opened >= 0) close(opened);
        return fd;
    }
    return std::nullopt;
}

}  // namespace

int run_tool(int argc, char **argv, observer &watch) {
    if (const std::optional<int> closed = open_standard_descriptors()) {
        std::fprintf(stderr,
                     "velmor: descriptor %d is closed and /dev/null cannot be opened in its "
                     "place: %s\n",
                     *closed, std::strerror(errno));
        return exit_failure;
    }
    if (argc < 2) {
        print_overview(stderr);
        return exit_usage;
    }
    const std::string_view name = argv[1];
    if (name == "-h" || name == "--help" || name == "help")
        return print_to_stdout([] { print_overview(stdout); });
    if (name == "--version") return print_to_stdout(print_version);
    for (const command *cmd : commands)
        if (cmd->name == name)
            return run_command(*cmd, std::span<char *const>(argv + 2, argv + argc), watch);
    std::fprintf(
        stderr,
        "velmor: unknown command '%s'\nusage: velmor COMMAND ARGS...   (commands: ", argv[1]);
    for (std::size_t k = 0; k < std::size(commands); ++k)
        std::fprintf(stderr, "%s%s", k ? ", " : "", std::string(commands[k]->name).c_str());
    std::fprintf(stderr, ")\nTry 'velmor --help' for more.\n");
    return exit_usage;
}

}  // namespace velmor_cli
