/*
 * Turns the parsed command line into the checked values a sweep runs on, and throws usage_error
 * with a message for the user when one is bad. parse_line_settings has to run before parse_family,
 * which reads its result to pick the largest prime allowed.
 */
#include "sweep_arguments.hpp"

#include <array>
#include <string>
#include <vector>

#include "system.hpp"
#include "velmor/census.h"

namespace velmor_cli {

uint32_t parse_jobs(const arguments &args) {
    if (!args.has("jobs")) return available_cpus();
    const std::string text = *args.value("jobs");
    const std::string range = "--jobs must be from 1 to " + std::to_string(max_jobs);
    int32_t jobs = 0;
    // parse_int32's own usage_error is replaced, so text that is no number gets the same message
    // as a number out of range: 'abc', '0' and '1025' are all answered with "from 1 to 1024".
    try {
        jobs = parse_int32(text, "--jobs");
    } catch (const usage_error &) {
        throw usage_error(range + ", not '" + text + "'");
    }
    if (jobs < 1 || jobs > max_jobs) throw usage_error(range + ", not '" + text + "'");
    return static_cast<uint32_t>(jobs);
}

line_settings parse_line_settings(const arguments &args) {
    line_settings settings;
    const std::string format = args.value("format").value_or("tsv");
    // tsv assigns nothing here and so relies on the default format of line_settings.
    if (format == "jsonl")
        settings.format = line_format::jsonl;
    else if (format != "tsv")
        throw usage_error("--format must be tsv or jsonl, not '" + format + "'");
    settings.spectrum = args.has("spectrum");
    settings.census = args.has("census");
    settings.build = args.has("build");
    if (settings.census && settings.spectrum)
        throw usage_error("--census and --spectrum exclude each other: a spectrum needs the graph");
    if (settings.census && settings.build)
        throw usage_error("--census and --build exclude each other");
    // True without --spectrum as well, so code that reads symmetry has to test spectrum too, as
    // sweep_header does.
    settings.symmetry = !args.has("no-symmetry");
    if (args.has("no-symmetry") && !settings.spectrum)
        throw usage_error("--no-symmetry applies to --spectrum, which is not given");
    return settings;
}

family parse_family(const arguments &args, const line_settings &settings) {
    const std::vector<std::string> &words = args.positional();
    if (words.size() != 4)
        throw usage_error("expected the four coefficients A B C D, got " +
                          std::to_string(words.size()) + " arguments");
    const std::array<coefficient_values, 4> coefficients = {
        parse_coefficient(words[0], "A"), parse_coefficient(words[1], "B"),
        parse_coefficient(words[2], "C"), parse_coefficient(words[3], "D")};
    if (!args.has("primes")) throw usage_error("missing --primes LO..HI");
    // Lines that come from censuses reach further than builds.
    const bool graphs = settings.spectrum || settings.build;
    const prime_range range = parse_primes(
        *args.value("primes"), graphs ? VELMOR_BUILD_MAX_MODULUS : VELMOR_CENSUS_MAX_MODULUS);
    // A range such as 24..28 holds no prime. Refusing it here keeps the list non-empty, which
    // family_text and measured_estimate rely on when they take front() and back().
    std::vector<int32_t> primes = primes_in(range);
    if (primes.empty())
        throw usage_error("--primes " + std::to_string(range.lo) + ".." + std::to_string(range.hi) +
                          " holds no prime");
    return family(coefficients, std::move(primes));
}

}  // namespace velmor_cli
