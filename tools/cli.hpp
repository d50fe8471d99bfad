// Shared pieces of the velmor command-line tool: argument parsing, the surface arguments and
// the command table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A library's limit as the help texts write it: VELMOR_CLI_NUMBER(VELMOR_CENSUS_MAX_MODULUS) is
// "16777213", so that no help restates a number the library owns.
#define VELMOR_CLI_SPELLED(x) #x
#define VELMOR_CLI_NUMBER(x) VELMOR_CLI_SPELLED(x)

namespace velmor_cli {

class observer;

// Exit codes of every command.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;  // the library or a file operation failed
inline constexpr int exit_usage = 2;    // invalid arguments
inline constexpr int exit_interrupted = 130;

// Invalid arguments: reported with the command's usage line and exit status 2.
class usage_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failure that is not the library's (a file that cannot be written): exit status 1.
class failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct option_def {
    std::string_view name;  // long name without the dashes, e.g. "root"
    char short_name;        // 0 when there is none
    bool takes_value;
};

// A command's arguments split into positional words and options. A word that starts with '-'
// followed by a digit is a (negative) number, not an option; "--" ends the options.
class arguments {
  public:
    arguments(std::span<char *const> words, std::span<const option_def> defs);

    [[nodiscard]] const std::vector<std::string> &positional() const { return positional_; }
    [[nodiscard]] bool has(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
    [[nodiscard]] bool wants_help() const { return help_; }

  private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string, std::less<>> options_;
    bool help_ = false;
};

// The surface x² + y² + z² ≡ xyz + Ax + By + Cz + D (mod P) as its five numbers are given on
// the command line, before the library reduces them.
struct surface_args {
    int32_t a, b, c, d, p;
};

[[nodiscard]] int32_t parse_int32(const std::string &text, std::string_view what);
[[nodiscard]] uint32_t parse_uint32(const std::string &text, std::string_view what);
// "4G", "512M", "1000000": a byte count with an optional K, M, G or T suffix (powers of 1024).
[[nodiscard]] uint64_t parse_bytes(const std::string &text, std::string_view what);
// --threads N: 0 (every core) to `most`, the library's own limit (VELMOR_SPECTRAL_MAX_THREADS,
// VELMOR_CENSUS_MAX_THREADS).
[[nodiscard]] int32_t parse_threads(const std::string &text, int32_t most);
// Reads A B C D P from the positional words, which must be exactly five.
[[nodiscard]] surface_args parse_surface(const arguments &args);

// Seconds since an arbitrary start, for timing.
[[nodiscard]] double now_seconds();

struct command {
    std::string_view name;
    std::string_view usage;    // after "usage: velmor "
    std::string_view summary;  // one line for the command list
    std::string_view help;     // the rest of "velmor NAME --help"
    std::span<const option_def> options;
    // Runs the command; `watch` is told what observer.hpp lists.
    int (*run)(const arguments &args, observer &watch);
};

const command &info_command();
const command &components_command();
const command &export_command();
const command &sweep_command();
const command &spectrum_command();
const command &census_command();
const command &distances_command();
const command &path_command();
const command &diameter_command();

}  // namespace velmor_cli
