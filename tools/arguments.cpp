// Argument parsing shared by every command, on CLI11.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

#include <CLI/CLI.hpp>

#include "cli.hpp"

namespace velmor_cli {
namespace {

// Turns a command's words into positional strings and a map of options, then turns those strings
// into range-checked numbers. The arguments constructor builds a CLI11 parser from the command's
// option table, runs it once and copies the outcome into the members that has and value read. The
// parse functions work on the stored text afterwards and throw usage_error with the argument's
// name in the message. Errors raised by CLI11 leave the constructor as usage_error too, so callers
// handle one exception type for bad input.
std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Accepts the name with or without its dashes, because the two CLI11 messages differ in that. The
// result points into the caller's table and is null for a name the table lacks, such as the help
// flag.
const option_def *named(std::span<const option_def> defs, std::string_view name) {
    if (name.starts_with("--")) name.remove_prefix(2);
    for (const option_def &def : defs)
        if (def.name == name) return &def;
    return nullptr;
}

// CLI11 reports a missing value as "--top: 1 required TEXT missing" and a value given to a flag
// as "json was given a disallowed flag override"; the tool says it its own way.
usage_error in_the_tools_words(const CLI::ArgumentMismatch &e, std::span<const option_def> defs) {
    const std::string_view message = e.what();
    if (const std::size_t end = message.find(" was given a disallowed flag override");
        end != std::string_view::npos)
        if (const option_def *def = named(defs, message.substr(0, end)))
            return usage_error("option --" + std::string(def->name) + " takes no value");
    // In "--top: 1 required TEXT missing" the colon is at index 5, so the name looked up is
    // "--top".
    if (const std::size_t end = message.find(": ");
        end != std::string_view::npos && message.ends_with(" missing"))
        if (const option_def *def = named(defs, message.substr(0, end)))
            return usage_error("option --" + std::string(def->name) + " needs a value");
    // Anything not recognised keeps CLI11's own wording.
    return usage_error(std::string(message));
}

}  // namespace

arguments::arguments(std::span<char *const> words, std::span<const option_def> defs) {
    CLI::App app;
    app.set_help_flag();  // help is one of the tool's own flags, with its own text
    app.allow_extras();   // unknown options are reported below, in the tool's words
    CLI::Option *help = app.add_flag("-h,--help")->disable_flag_override();
    // CLI11 holds a reference to positional_ and fills it during parse.
    app.add_option("words", positional_);
    // The option pointers belong to app, so they are used only inside this constructor.
    std::vector<std::pair<const option_def *, CLI::Option *>> declared;
    for (const option_def &def : defs) {
        std::string names = "--" + std::string(def.name);
        if (def.short_name != 0) names = std::string("-") + def.short_name + "," + names;
        // TakeAll lets a repeated option through the parse with all its values, so that the count
        // check below can reject it in the tool's words.
        CLI::Option *option = def.takes_value
                                  ? app.add_option(names)->expected(1)->multi_option_policy(
                                        CLI::MultiOptionPolicy::TakeAll)
                                  : app.add_flag(names)->disable_flag_override();
        declared.emplace_back(&def, option);
    }

    // CLI11 skips the first entry as the program's name, so one is put before the command's words.
    std::vector<const char *> argv = {"velmor"};
    for (char *word : words)
        argv.push_back(word);
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ArgumentMismatch &e) {
        // ArgumentMismatch derives from ParseError and has to be caught first.
        throw in_the_tools_words(e, defs);
    } catch (const CLI::ParseError &e) {
        throw usage_error(e.what());
    }
    help_ = help->count() > 0;
    // Help wins over unknown and repeated options, which are checked only below; options_ then
    // stays empty.
    if (help_) return;
    // CLI11 keeps the "--" that ends the options among the words it did not take.
    for (const std::string &word : app.remaining())
        if (word != "--") throw usage_error("unknown option " + in_quotes(word));
    for (const auto &[def, option] : declared) {
        const std::string name(def->name);
        if (option->count() > 1) throw usage_error("option --" + name + " given twice");
        // An option that was not given gets no entry, which is how has and value tell it is
        // absent.
        if (option->count() == 1)
            options_[name] = def->takes_value ? option->results().front() : "";
    }
}

bool arguments::has(std::string_view name) const {
    return options_.find(name) != options_.end();
}

std::optional<std::string> arguments::value(std::string_view name) const {
    const auto it = options_.find(name);
    if (it == options_.end()) return std::nullopt;
    return it->second;
}

int32_t parse_int32(const std::string &text, std::string_view what) {
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // strtoll skips leading spaces, hence the separate test for them. Text without digits, such as
    // "abc", leaves end at its start, and "12x" leaves it at the x; 2147483648 fits a long long
    // and fails the range test.
    if (text.empty() || errno != 0 || *end != '\0' ||
        std::isspace(static_cast<unsigned char>(text[0])) ||
        value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw usage_error(std::string(what) + " must be a 32-bit integer, not " + in_quotes(text));
    return static_cast<int32_t>(value);
}

uint32_t parse_uint32(const std::string &text, std::string_view what) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the result, so "-18446744073709551615" would come
    // out as 1; requiring a digit first rules out signs and spaces.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || errno != 0 ||
        *end != '\0' || value > std::numeric_limits<uint32_t>::max())
        throw usage_error(std::string(what) + " must be an integer from 0 to 4294967295, not " +
                          in_quotes(text));
    return static_cast<uint32_t>(value);
}

uint64_t parse_bytes(const std::string &text, std::string_view what) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    const std::string_view suffix(end);
    // Stays -1 for an unknown suffix and is tested before the shifts, since shifting by a negative
    // amount is undefined.
    int shift = -1;
    if (suffix.empty())
        shift = 0;
    else if (suffix == "K" || suffix == "KiB")
        shift = 10;
    else if (suffix == "M" || suffix == "MiB")
        shift = 20;
    else if (suffix == "G" || suffix == "GiB")
        shift = 30;
    else if (suffix == "T" || suffix == "TiB")
        shift = 40;
    // The limit is shifted down rather than the value up, so the test itself cannot overflow:
    // 16777215T passes and 16777216T does not. "512M" gives 512 << 20, or 536870912.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || errno != 0 ||
        shift < 0 || value > (std::numeric_limits<uint64_t>::max() >> shift))
        throw usage_error(std::string(what) +
                          " must be a byte count such as 1000000, 512M or 4G, not " +
                          in_quotes(text));
    return static_cast<uint64_t>(value) << shift;
}

int32_t parse_threads(const std::string &text, int32_t most) {
    const std::string range = "--threads must be from 0 (every core) to " + std::to_string(most);
    // Malformed text leaves this at -1, so it gets the same range message as a number out of
    // bounds.
    int32_t threads = -1;
    try {
        threads = parse_int32(text, "--threads");
    } catch (const usage_error &) {
    }
    if (threads < 0 || threads > most) throw usage_error(range + ", not '" + text + "'");
    return threads;
}

surface_args parse_surface(const arguments &args) {
    const std::vector<std::string> &words = args.positional();
    if (words.size() != 5)
        throw usage_error("expected the five numbers A B C D P, got " +
                          std::to_string(words.size()) + " arguments");
    // Braced initializers are evaluated from left to right, so the first bad word is the one
    // reported.
    return surface_args{parse_int32(words[0], "A"), parse_int32(words[1], "B"),
                        parse_int32(words[2], "C"), parse_int32(words[3], "D"),
                        parse_int32(words[4], "P")};
}

double now_seconds() {
    // A steady clock does not jump when the system time is set, so differences between two
    // readings hold.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace velmor_cli
