/*
 * Parses the coefficient and prime ranges of a sweep, counts the surfaces they describe and hands
 * them out one at a time. The parsers reject empty ranges, and the family class relies on that
 * when it counts values and steps through them. A cursor reads the coefficients and primes of the
 * family it was made from, so that family must outlive it. Counts saturate at the 64-bit maximum
 * instead of wrapping.
 */
#include "family.hpp"

#include <algorithm>
#include <limits>

#include "velmor/velmor.hpp"

namespace velmor_cli {
namespace {

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// The halves of "LO..HI", or nothing when the text has no "..".
std::optional<std::pair<std::string, std::string>> range_halves(const std::string &text) {
    // Splits at the first "..": "-3..7" gives "-3" and "7". Either half may be empty, which is
    // left to the number parser.
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos) return std::nullopt;
    return std::pair{text.substr(0, dots), text.substr(dots + 2)};
}

uint64_t saturating_product(uint64_t l, uint64_t r) {
    // Compares by division, because the product itself could already have wrapped. Testing l first
    // avoids dividing by 0.
    if (l != 0 && r > std::numeric_limits<uint64_t>::max() / l)
        return std::numeric_limits<uint64_t>::max();
    return l * r;
}

uint64_t saturating_sum(uint64_t l, uint64_t r) {
    return r > std::numeric_limits<uint64_t>::max() - l ? std::numeric_limits<uint64_t>::max()
                                                        : l + r;
}

}  // namespace

std::string coefficient_values::text() const {
    // Has to come first: with all set, parse_coefficient leaves lo and hi at 0, which would print
    // as "0".
    if (all) return "all";
    if (lo == hi) return std::to_string(lo);
    return std::to_string(lo) + ".." + std::to_string(hi);
}

coefficient_values parse_coefficient(const std::string &word, std::string_view name) {
    if (word == "all") return {true, 0, 0};
    const std::string what(name);
    const auto halves = range_halves(word);
    if (!halves) {
        try {
            const int32_t value = parse_int32(word, name);
            return {false, value, value};
        } catch (const usage_error &) {
            // Replaces the plain integer error with one that names all three accepted forms, since
            // the word might have been meant as any of them.
            throw usage_error(what +
                              " must be a 32-bit integer, a range LO..HI of them or all, not " +
                              in_quotes(word));
        }
    }
    const int32_t lo = parse_int32(halves->first, what + " LO");
    const int32_t hi = parse_int32(halves->second, what + " HI");
    if (lo > hi)
        throw usage_error(what + " " + in_quotes(word) +
                          " is an empty range: LO must not exceed HI");
    return {false, lo, hi};
}

prime_range parse_primes(const std::string &text, int32_t most) {
    const auto halves = range_halves(text);
    // A single number serves as both ends, so "31" gives 31..31.
    const int32_t from = parse_int32(halves ? halves->first : text, "--primes LO");
    const int32_t to = parse_int32(halves ? halves->second : text, "--primes HI");
    if (from < 2 || to > most || from > to)
        throw usage_error("--primes must be LO..HI with 2 <= LO <= HI <= " + std::to_string(most) +
                          ", not " + in_quotes(text));
    return {from, to};
}

// A sieve of Eratosthenes. It starts at 2 even when range.lo is large, because the small primes
// are needed to cross out composites: 10..20 yields 11, 13, 17 and 19. The flags take memory in
// proportion to range.hi.
std::vector<int32_t> primes_in(prime_range range) {
    std::vector<bool> composite(static_cast<std::size_t>(range.hi) + 1, false);
    std::vector<int32_t> primes;
    for (int64_t n = 2; n <= range.hi; ++n) {
        if (composite[static_cast<std::size_t>(n)]) continue;
        if (n >= range.lo) primes.push_back(static_cast<int32_t>(n));
        // Smaller multiples of n have a smaller prime factor and are already marked. The 64-bit
        // type matters: 46341 * 46341 exceeds the 32-bit maximum.
        for (int64_t m = n * n; m <= range.hi; m += n)
            composite[static_cast<std::size_t>(m)] = true;
    }
    return primes;
}

family::family(const std::array<coefficient_values, 4> &coefficients, std::vector<int32_t> primes)
    : coefficients_(coefficients), primes_(std::move(primes)) {
    for (const int32_t p : primes_) {
        const uint64_t at_p = surfaces_at(p);
        size_ = saturating_sum(size_, at_p);
        // Converting to double first keeps p * p out of 32-bit arithmetic. With coefficients 0 0 0
        // all, p = 31 adds 31 * 961 = 29791.
        weight_ += static_cast<double>(at_p) * p * p;
    }
}

uint64_t family::surfaces_at(int32_t p) const {
    uint64_t count = 1;
    for (const coefficient_values &values : coefficients_)
        count = saturating_product(count, values.count(p));
    return count;
}

std::array<std::string, 4> family::first_words(int32_t p, uint64_t count) const {
    std::array<std::string, 4> words;
    // Spends count from D back to A. With all four set to all, p = 31 and count = 100, D takes 31
    // values and leaves 100 / 31 = 3, C takes 3, and B and A take one each: "0", "0", "0..2",
    // "0..30", or 93 surfaces. The lower bound of 1 keeps the division valid when count is 0.
    for (std::size_t k = words.size(); k-- > 0;) {
        const coefficient_values &values = coefficients_[k];
        const uint64_t taken = std::max<uint64_t>(1, std::min(values.count(p), count));
        count = std::max<uint64_t>(1, count / taken);
        const int64_t last = values.first() + static_cast<int64_t>(taken) - 1;
        words[k] = std::to_string(values.first()) +
                   (taken > 1 ? ".." + std::to_string(last) : std::string());
    }
    return words;
}

std::string family::coefficients_text() const {
    std::string text;
    for (const coefficient_values &values : coefficients_) {
        if (!text.empty()) text += ' ';
        text += values.text();
    }
    return text;
}

family::cursor::cursor(const family &f) : family_(f) {
    start_prime();
}

void family::cursor::start_prime() {
    for (std::size_t k = 0; k < value_.size(); ++k)
        value_[k] = family_.coefficients_[k].first();
}

std::optional<surface_args> family::cursor::next() {
    if (prime_ >= family_.primes_.size()) return std::nullopt;
    const int32_t p = family_.primes_[prime_];
    // Copied before the odometer moves, so value_ always holds the surface that the next call will
    // return.
    const surface_args s{static_cast<int32_t>(value_[0]), static_cast<int32_t>(value_[1]),
                         static_cast<int32_t>(value_[2]), static_cast<int32_t>(value_[3]), p};
    // An odometer with d turning fastest; past the last d of the last a, the next prime.
    std::size_t k = value_.size();
    while (k > 0) {
        --k;
        // Stops at the first coefficient that still has a value left; one that has run out returns
        // to its first value and carries to the one before it. With D = 0..1, d goes 0, 1, then
        // back to 0 while c advances.
        if (++value_[k] <= family_.coefficients_[k].last(p)) return s;
        value_[k] = family_.coefficients_[k].first();
    }
    ++prime_;
    start_prime();
    return s;
}

std::string label(const surface_args &s) {
    return "p = " + std::to_string(s.p) + ", (a, b, c, d) = (" + std::to_string(s.a) + ", " +
           std::to_string(s.b) + ", " + std::to_string(s.c) + ", " + std::to_string(s.d) + ")";
}

}  // namespace velmor_cli
