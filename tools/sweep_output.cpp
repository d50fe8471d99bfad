/*
 * Gathers the lines of consecutive built surfaces in one buffer and writes it out at each skipped
 * or failed surface and at the end of the batch. The tally grows only by what a write is known to
 * have delivered, and the first write error ends the printing.
 */
#include "sweep_output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sweep_journal.hpp"

namespace velmor_cli {

int write_all(std::string_view text, std::size_t &written) {
    written = 0;
    while (written < text.size()) {
        const ssize_t done = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) continue;
        // A return of zero sets no errno, so EIO stands for it; retrying could loop forever.
        if (done <= 0) return done < 0 ? errno : EIO;
        written += static_cast<std::size_t>(done);
    }
    return 0;
}

void stop_now(int exit_code) {
    // _Exit need not flush stdio, so buffered messages go out first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
}

int printer::print(std::vector<outcome> &outcomes, tally &count) {
    for (outcome &result : outcomes) {
        if (result.what == outcome::kind::built) {
            lines_ += result.text;
            ++pending_;
            pending_censuses_ += result.census ? 1 : 0;
            continue;
        }
        // Earlier lines go out before this message; if that fails, this surface is neither counted
        // nor reported.
        if (const int error = flush(count)) return error;
        ++(result.what == outcome::kind::skipped ? count.skipped : count.failed);
        std::fprintf(stderr, "velmor sweep: %s\n", result.text.c_str());
    }
    return flush(count);
}

int printer::flush(tally &count) {
    std::size_t written = 0;
    // The journal takes the lines in one write: what it holds of them is seen when it is read.
    const int error = journal_ != nullptr ? journal_->append(lines_) : write_all(lines_, written);
    // Counting newlines leaves out a line cut midway.
    const uint64_t reached =
        error == 0
            ? pending_
            : static_cast<uint64_t>(std::count(lines_.begin(), lines_.begin() + written, '\n'));
    count.built += reached;
    // After a partial write this is an upper bound: with 5 lines pending, 4 from censuses, and 3
    // written, it adds 3.
    count.censuses += error == 0 ? pending_censuses_ : std::min(reached, pending_censuses_);
    lines_.clear();
    pending_ = 0;
    pending_censuses_ = 0;
    return error;
}

}  // namespace velmor_cli
