// What a large family would take, measured here on its first surfaces, and the refusal of a
// family of more than confirm_above surfaces without --yes.
#pragma once

#include <cstdint>
#include <string>

#include "family.hpp"
#include "observer.hpp"
#include "sweep_line.hpp"

namespace velmor_cli {

// A family larger than this is built only with --yes.
inline constexpr uint64_t confirm_above = 1000000;

// "204 surfaces at 2 primes from 101 to 103"
[[nodiscard]] std::string family_text(const family &surfaces);
// "1000" or "more than 18446744073709551615" for a count that saturated.
[[nodiscard]] std::string count_text(uint64_t count);

// Throws usage_error, with the family's size and the time it would take on `jobs` jobs, when
// the family holds more than confirm_above surfaces and the sweep was not confirmed.
void confirm_size(const family &surfaces, const line_settings &settings, uint32_t jobs,
                  bool confirmed, observer &watch);

}  // namespace velmor_cli
