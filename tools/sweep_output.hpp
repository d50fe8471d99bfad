// What velmor sweep writes: its lines to standard output, whole, and a message on stderr for
// each surface skipped or failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sweep_outcome.hpp"

namespace velmor_cli {

class sweep_journal;

// Standard output takes whole lines, written straight to the descriptor: Ctrl-C interrupts no
// write (the handler restarts it), so whatever stops the sweep leaves only whole lines, and a
// failed write tells how far it got. Returns the errno of a failed write, 0 on success, and
// sets `written` to the bytes that reached the output.
[[nodiscard]] int write_all(std::string_view text, std::size_t &written);

// Ends the process at once: builds still running belong to surfaces that will never be
// printed, so there is nothing to wait for.
[[noreturn]] void stop_now(int exit_code);

struct tally {
    uint64_t built = 0, skipped = 0, failed = 0;  // built: the lines, of builds or censuses
    uint64_t censuses = 0;                        // the lines among them that came from censuses
    [[nodiscard]] uint64_t taken() const { return built + skipped + failed; }
};

// Prints outcomes in order: the lines of built surfaces together, in one write for each run of
// them, and a message on stderr for each surface skipped or failed. Counts the lines that
// reached standard output, or the journal when one is given (velmor sweep --output).
class printer {
  public:
    explicit printer(sweep_journal *journal = nullptr) : journal_(journal) {}
    // The errno of a failed write, 0 on success.
    [[nodiscard]] int print(std::vector<outcome> &outcomes, tally &count);

  private:
    int flush(tally &count);

    sweep_journal *journal_;
    std::string lines_;
    uint64_t pending_ = 0;
    uint64_t pending_censuses_ = 0;
};

}  // namespace velmor_cli
