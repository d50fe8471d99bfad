// A family of surfaces: every prime of a range and, for each of A, B, C, D, one value, a range
// of values or every residue modulo p. Its surfaces come in one fixed order: by p, then a, b,
// c, d, each ascending.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"

namespace velmor_cli {

// The values one coefficient takes: LO..HI (a single value is LO..LO), or `all`, the residues
// 0..p-1 at each prime p.
struct coefficient_values {
    bool all = false;
    int32_t lo = 0, hi = 0;

    [[nodiscard]] int64_t first() const { return all ? 0 : lo; }
    [[nodiscard]] int64_t last(int32_t p) const { return all ? p - 1 : hi; }
    [[nodiscard]] uint64_t count(int32_t p) const {
        return static_cast<uint64_t>(last(p) - first() + 1);
    }
    // As it is written on the command line: "4", "-3..7" or "all".
    [[nodiscard]] std::string text() const;
};

// "5", "-3..7" or "all"; `name` ("A") is what an error message calls it.
[[nodiscard]] coefficient_values parse_coefficient(const std::string &word, std::string_view name);

struct prime_range {
    int32_t lo, hi;
};
// "LO..HI" with 2 <= LO <= HI <= most, or "P" for P..P.
[[nodiscard]] prime_range parse_primes(const std::string &text, int32_t most);
[[nodiscard]] std::vector<int32_t> primes_in(prime_range range);

class family {
  public:
    family(const std::array<coefficient_values, 4> &coefficients, std::vector<int32_t> primes);

    // How many surfaces there are; UINT64_MAX when there are more.
    [[nodiscard]] uint64_t size() const { return size_; }
    // The sum of p^2 over the surfaces: a build's cost grows with its nodes, about p^2.
    [[nodiscard]] double weight() const { return weight_; }
    [[nodiscard]] const std::vector<int32_t> &primes() const { return primes_; }
    [[nodiscard]] const std::array<coefficient_values, 4> &coefficients() const {
        return coefficients_;
    }
    // "0 0 0 all": the coefficients as they were given.
    [[nodiscard]] std::string coefficients_text() const;
    // How many surfaces there are at the prime p (saturating).
    [[nodiscard]] uint64_t surfaces_at(int32_t p) const;
    // The family's surfaces at the prime p alone, in the same order.
    [[nodiscard]] family at_prime(int32_t p) const { return family(coefficients_, {p}); }
    // The words A B C D of the family's first surfaces at the prime p, about `count` of them
    // (fewer where p has fewer): a range of the first values of each coefficient, the ones
    // that turn fastest (D, then C, ...) kept longest.
    [[nodiscard]] std::array<std::string, 4> first_words(int32_t p, uint64_t count) const;

    // Hands out the surfaces one by one, in the family's order.
    class cursor {
      public:
        explicit cursor(const family &f);
        [[nodiscard]] std::optional<surface_args> next();

      private:
        void start_prime();
        const family &family_;
        std::size_t prime_ = 0;
        std::array<int64_t, 4> value_{};  // wider than the coefficients, to step past HI
    };

  private:
    std::array<coefficient_values, 4> coefficients_;
    std::vector<int32_t> primes_;
    uint64_t size_ = 0;
    double weight_ = 0;
};

// How the sweep's messages name one of its surfaces: "p = 31, (a, b, c, d) = (0, 0, 0, 4)".
[[nodiscard]] std::string label(const surface_args &s);

}  // namespace velmor_cli
