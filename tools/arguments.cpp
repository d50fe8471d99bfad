// Argument parsing shared by every command.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "cli.hpp"

namespace velmor_cli {
namespace {

bool is_negative_number(std::string_view word) {
    return word.size() >= 2 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
}

const option_def *find_long(std::span<const option_def> defs, std::string_view name) {
    for (const option_def &def : defs)
        if (def.name == name) return &def;
    return nullptr;
}

const option_def *find_short(std::span<const option_def> defs, char name) {
    for (const option_def &def : defs)
        if (def.short_name != 0 && def.short_name == name) return &def;
    return nullptr;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

}  // namespace

arguments::arguments(std::span<char *const> words, std::span<const option_def> defs) {
    bool options_ended = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string_view word = words[k];
        if (options_ended || word.size() < 2 || word[0] != '-' || is_negative_number(word)) {
            positional_.emplace_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        if (word == "-h" || word == "--help") {
            help_ = true;
            continue;
        }
        const option_def *def = nullptr;
        std::optional<std::string> inline_value;
        if (word.starts_with("--")) {
            std::string_view name = word.substr(2);
            if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
                inline_value = std::string(name.substr(eq + 1));
                name = name.substr(0, eq);
            }
            def = find_long(defs, name);
        } else if (word.size() == 2) {
            def = find_short(defs, word[1]);
        } else if (const option_def *joined = find_short(defs, word[1]);
                   joined != nullptr && joined->takes_value) {
            def = joined;  // -oFILE
            inline_value = std::string(word.substr(2));
        }
        if (def == nullptr) throw usage_error("unknown option " + quoted(word));
        const std::string name(def->name);
        if (options_.contains(name)) throw usage_error("option --" + name + " given twice");
        if (!def->takes_value) {
            if (inline_value) throw usage_error("option --" + name + " takes no value");
            options_[name] = "";
        } else if (inline_value) {
            options_[name] = *inline_value;
        } else if (k + 1 < words.size()) {
            options_[name] = words[++k];
        } else {
            throw usage_error("option --" + name + " needs a value");
        }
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
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' ||
        std::isspace(static_cast<unsigned char>(text[0])) ||
        value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw usage_error(std::string(what) + " must be a 32-bit integer, not " + quoted(text));
    return static_cast<int32_t>(value);
}

uint32_t parse_uint32(const std::string &text, std::string_view what) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || errno != 0 ||
        *end != '\0' || value > std::numeric_limits<uint32_t>::max())
        throw usage_error(std::string(what) + " must be an integer from 0 to 4294967295, not " +
                          quoted(text));
    return static_cast<uint32_t>(value);
}

uint64_t parse_bytes(const std::string &text, std::string_view what) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    const std::string_view suffix(end);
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
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || errno != 0 ||
        shift < 0 || value > (std::numeric_limits<uint64_t>::max() >> shift))
        throw usage_error(std::string(what) +
                          " must be a byte count such as 1000000, 512M or 4G, not " + quoted(text));
    return static_cast<uint64_t>(value) << shift;
}

surface_args parse_surface(const arguments &args) {
    const std::vector<std::string> &words = args.positional();
    if (words.size() != 5)
        throw usage_error("expected the five numbers A B C D P, got " +
                          std::to_string(words.size()) + " arguments");
    return surface_args{parse_int32(words[0], "A"), parse_int32(words[1], "B"),
                        parse_int32(words[2], "C"), parse_int32(words[3], "D"),
                        parse_int32(words[4], "P")};
}

std::string equation(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p) {
    const auto term = [](int32_t coefficient, const char *variable) {
        const int64_t value = coefficient;
        return (value < 0 ? " - " : " + ") + std::to_string(value < 0 ? -value : value) + variable;
    };
    return "x^2 + y^2 + z^2 = xyz" + term(a, "x") + term(b, "y") + term(c, "z") + term(d, "") +
           " (mod " + std::to_string(p) + ")";
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace velmor_cli
