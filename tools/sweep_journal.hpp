// velmor sweep --output FILE: the sweep's lines appended to FILE as they are printed, so that a
// sweep stopped at any moment (a kill, a power cut) and started again with the same arguments
// takes up where it stopped. FILE is an append-only journal by design, the one output the tool
// writes in place; it is never replaced, and a file that is not this sweep's journal is refused
// and left as it is.
//
// The journal's layout and the rule of what it holds done are documented in
// docs/sweep-journal.md, which velmor.sweep(..., output=path) follows as well: the first line
// records the arguments that decide the lines, with tsv the column names come second, then one
// whole line per surface in the family's order; a torn end is cut off before the next run
// appends, and a bad line with whole lines after it means the file is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cli.hpp"

namespace velmor_cli {

// The first line of the journal of the sweep described by `arguments` (the canonical form
// above), newline included.
[[nodiscard]] std::string journal_header(const std::string &arguments);

// The surface a whole line of a sweep (tsv or jsonl) is about; nothing when the line is not one
// with `fields` tab-separated fields (tsv) or a JSON object with integer a, b, c, d, p (jsonl).
[[nodiscard]] bool line_surface(std::string_view line, bool jsonl, std::size_t fields,
                                surface_args &s);

class sweep_journal {
  public:
    // Opens the journal at `path` for the sweep whose first line is `header` and whose second
    // is `columns` (empty for jsonl), creating it when it does not exist (or is empty, or holds
    // only the beginning of these two lines), and locks it against a second sweep. Each line
    // already there is handed to `existing`. Throws velmor_cli::failure, leaving the file as it
    // was, when it is not a journal, is another sweep's, is in use, or cannot be read or
    // written; cuts off a torn end (and says so on stderr).
    sweep_journal(const std::string &path, const std::string &header, const std::string &columns,
                  std::size_t fields, bool jsonl,
                  const std::function<void(std::string_view line)> &existing);
    sweep_journal(const sweep_journal &) = delete;
    sweep_journal &operator=(const sweep_journal &) = delete;
    ~sweep_journal();

    // Whether FILE holds a line of s.
    [[nodiscard]] bool holds(const surface_args &s) const;
    // How many surfaces FILE held when it was opened, and the sum of their p².
    [[nodiscard]] uint64_t done() const { return done_.size(); }
    [[nodiscard]] double done_weight() const { return done_weight_; }
    [[nodiscard]] const std::string &path() const { return path_; }

    // Appends whole lines in one write, and syncs them to the disk when the last sync is a
    // second old. Returns the errno of a failed write or sync, 0 on success; a failed write
    // may leave a torn line, which the next run cuts off.
    [[nodiscard]] int append(std::string_view lines);
    // Syncs what was appended; the errno of a failure, 0 on success.
    [[nodiscard]] int sync();

  private:
    struct key_hash {
        std::size_t operator()(const surface_args &s) const noexcept;
    };
    struct key_equal {
        bool operator()(const surface_args &l, const surface_args &r) const noexcept;
    };

    void read_existing(const std::string &header, const std::string &columns, std::size_t fields,
                       bool jsonl, const std::function<void(std::string_view)> &existing);
    void start_fresh(const std::string &header, const std::string &columns);
    [[noreturn]] void refuse(const std::string &why) const;

    std::string path_;
    int fd_ = -1;
    std::unordered_set<surface_args, key_hash, key_equal> done_;
    double done_weight_ = 0;
    double last_sync_ = 0;
    bool unsynced_ = false;
};

}  // namespace velmor_cli
