// Words several commands print: counts with their noun, byte counts and the library's failures.
// The tool reaches the library's text helpers only through this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmor/velmor.hpp"

namespace velmor_cli {

// "1 entry", "3 entries": the count and the noun that agrees with it.
[[nodiscard]] std::string count_of(uint64_t count, std::string_view one, std::string_view many);

// "176.9 GiB", "512 bytes", "1 byte": a byte count in the largest binary unit that keeps it >= 1.
[[nodiscard]] std::string format_bytes(uint64_t bytes);

// A library call refused before it started because its peak exceeds the memory available
// then: the velmor::error it would have failed with, and that memory.
class memory_refusal : public velmor::error {
  public:
    memory_refusal(const velmor::error &failure, uint64_t available)
        : velmor::error(failure), available_(available) {}
    [[nodiscard]] uint64_t available() const noexcept { return available_; }

  private:
    uint64_t available_;
};

// Says on stderr, as "velmor COMMAND: COUNT is more than the 5 CPUs ...", that `asked` threads
// or builds at once (a VELMOR_CROWDING_* kind) are more than the CPUs the process may run on,
// and how many run (velmor_census_crowding_text); says nothing when they are not. `count` is
// the option as the user gave it, "--threads 64".
void say_if_crowded(std::string_view command, const std::string &count, uint32_t asked,
                    uint32_t kind);

// The library's failure in the tool's words: what it means for these inputs, what the machine
// has when memory ran out, and the status name, e.g. "p = 9 is not prime (VELMOR_ERR_NOT_PRIME)".
[[nodiscard]] std::string library_failure(const velmor::error &e);

}  // namespace velmor_cli
