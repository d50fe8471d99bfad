/*
 * Keeps a sweep's finished lines in an append-only file, so that a later run can tell which
 * surfaces are already there. Opening it takes the descriptor, checks for a regular file, locks it
 * and only then reads the content, which ends in a fresh start, a refusal by exception, or the set
 * of done surfaces that holds() looks in. From then on append() writes through the same descriptor
 * and calls sync() once the last sync is old enough. That order matters: nothing is read or cut
 * before the lock is held.
 */
#include "sweep_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor_cli {
namespace {

// Must keep beginning with any_journal_mark: read_existing uses that shorter text to tell another
// sweep's journal from an unrelated file.
constexpr std::string_view journal_mark = "# velmor sweep journal 1: ";
// What "# velmor sweep journal" of any version begins with, to tell another sweep's journal
// from a file that is none.
constexpr std::string_view any_journal_mark = "# velmor sweep journal";
// Looked at only inside append(), so lines written just before a pause wait for the next append()
// or sync().
constexpr double sync_interval_seconds = 1.0;

// from_chars stops at the first character it cannot use, so the end is compared too: "12x" is
// refused, not read as 12. A number beyond int32_t comes back as an error.
bool parse_int32_field(std::string_view text, int32_t &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// Empty fields are kept while splitting, so the count is exact, and are then refused. `fields`
// must be at least 5, as parts[0] to parts[4] are read after the count check alone. The later
// fields need only be non-empty. On false, s may be partly filled.
bool tsv_surface(std::string_view line, std::size_t fields, surface_args &s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (parts.size() != fields) return false;
    for (const std::string_view part : parts)
        if (part.empty()) return false;
    return parse_int32_field(parts[0], s.a) && parse_int32_field(parts[1], s.b) &&
           parse_int32_field(parts[2], s.c) && parse_int32_field(parts[3], s.d) &&
           parse_int32_field(parts[4], s.p);
}

// Parsing with exceptions off turns a torn line into a discarded value, which is not an object, so
// it gives false instead of throwing.
bool json_surface(std::string_view line, surface_args &s) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object()) return false;
    int32_t *const targets[] = {&s.a, &s.b, &s.c, &s.d, &s.p};
    const char *const names[] = {"a", "b", "c", "d", "p"};
    for (std::size_t k = 0; k < 5; ++k) {
        const auto it = object.find(names[k]);
        if (it == object.end() || !it->is_number_integer()) return false;
        // The range is checked in 64 bits before narrowing: 2147483648 is refused instead of
        // wrapping to -2147483648.
        const int64_t value = it->get<int64_t>();
        if (value < INT32_MIN || value > INT32_MAX) return false;
        *targets[k] = static_cast<int32_t>(value);
    }
    // The five numbers alone do not make a result line; a count of nodes must be there too,
    // whatever its value.
    return object.contains("nodes");
}

// The whole file: a journal is read once, when the sweep starts.
bool read_all(int fd, std::string &content) {
    char chunk[1 << 16];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

// Returns 0 or an errno. A short write goes on from where it stopped. A write of 0 bytes sets no
// errno and would loop for ever, so it is reported as EIO.
int write_whole(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// "sweep.tsv" gives ".", "/sweep.tsv" gives "/" and "out/sweep.tsv" gives "out".
std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string first_line(const std::string &content) {
    const std::size_t newline = content.find('\n');
    return content.substr(0, newline);
}

}  // namespace

std::string journal_header(const std::string &arguments) {
    return std::string(journal_mark) + arguments + "\n";
}

bool line_surface(std::string_view line, bool jsonl, std::size_t fields, surface_args &s) {
    return jsonl ? json_surface(line, s) : tsv_surface(line, fields, s);
}

// Multiplying after each xor makes the order of the fields count. The fields mixed here must stay
// among those key_equal compares, or equal surfaces could hash apart and be missed.
std::size_t sweep_journal::key_hash::operator()(const surface_args &s) const noexcept {
    uint64_t h = 1469598103934665603ull;
    for (const int32_t v : {s.a, s.b, s.c, s.d, s.p})
        h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
    return static_cast<std::size_t>(h);
}

bool sweep_journal::key_equal::operator()(const surface_args &l,
                                          const surface_args &r) const noexcept {
    return l.a == r.a && l.b == r.b && l.c == r.c && l.d == r.d && l.p == r.p;
}

sweep_journal::sweep_journal(const std::string &path, const std::string &header,
                             const std::string &columns, std::size_t fields, bool jsonl,
                             const std::function<void(std::string_view line)> &existing)
    : path_(path) {
    // Without O_TRUNC the old content survives the opening. O_APPEND puts each write at the
    // current end, so no seek is needed after the file has been read or cut.
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) throw failure("cannot open the journal " + path + ": " + std::strerror(errno));
    struct stat opened {};
    // The destructor does not run when the constructor throws, so each failure from here on closes
    // the descriptor itself.
    if (fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw failure("--output " + path +
                      " is not a regular file: a journal is read back when the sweep starts "
                      "again, so it must be one");
    }
    // A record lock belongs to this process alone: the build processes forked later do not
    // inherit it, so it goes with this process however it ends.
    struct flock whole {};
    // With l_start and l_len left at 0 the lock runs from the first byte to the end, however far
    // the file grows. Closing any other descriptor of this file in this process would drop it.
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd_, F_SETLK, &whole) != 0) {
        // Saved first, because close may overwrite errno. POSIX allows either EACCES or EAGAIN for
        // a lock held elsewhere.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EACCES || error == EAGAIN)
            throw failure("the journal " + path + " is in use by another sweep");
        throw failure("cannot lock the journal " + path + ": " + std::strerror(error));
    }
    try {
        read_existing(header, columns, fields, jsonl, existing);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    last_sync_ = now_seconds();
}

// The result of this last sync is dropped, so a caller that needs to know of a failure must call
// sync() itself first.
sweep_journal::~sweep_journal() {
    if (fd_ < 0) return;
    (void)sync();
    ::close(fd_);
}

// The message promises an untouched file, so this may be called only before anything is cut or
// written.
void sweep_journal::refuse(const std::string &why) const {
    throw failure("--output " + path_ + " " + why + "; it is left as it is");
}

void sweep_journal::read_existing(const std::string &header, const std::string &columns,
                                  std::size_t fields, bool jsonl,
                                  const std::function<void(std::string_view)> &existing) {
    std::string content;
    if (!read_all(fd_, content))
        throw failure("cannot read the journal " + path_ + ": " + std::strerror(errno));
    // Both first lines are compared as one text, so the same arguments with other column names are
    // refused as well.
    const std::string opening = header + columns;
    // Nothing, or only the beginning of the two first lines, as a run stopped while it created
    // the file leaves it: nothing is lost by starting afresh.
    if (content.size() <= opening.size() && opening.compare(0, content.size(), content) == 0) {
        start_fresh(header, columns);
        return;
    }
    if (!content.starts_with(opening)) {
        if (content.starts_with(any_journal_mark))
            refuse("is the journal of another sweep, \"" + first_line(content) +
                   "\", not of this one, \"" + first_line(header) +
                   "\": give that sweep's arguments to continue it, or name another file");
        refuse("exists and is not the journal of a velmor sweep (its first line is not \"" +
               std::string(any_journal_mark) + " ...\")");
    }
    // The whole lines after the opening; the end of the last one is where the journal ends.
    std::size_t end = opening.size(), at = opening.size();
    uint64_t line_number = columns.empty() ? 1 : 2;
    // A bad line is only remembered here, since what follows decides. Good, bad, bad, end of file:
    // both bad lines are cut off. Good, bad, good: the file is refused, though `existing` has by
    // then been handed the first good line.
    std::size_t first_bad = std::string::npos;
    uint64_t first_bad_number = 0;
    while (at < content.size()) {
        const std::size_t newline = content.find('\n', at);
        ++line_number;
        surface_args s{};
        // A last line without its newline is torn even if it would parse, as its last field may
        // have lost digits.
        const bool whole =
            newline != std::string::npos &&
            line_surface(std::string_view(content).substr(at, newline - at), jsonl, fields, s);
        if (!whole) {
            if (first_bad == std::string::npos) {
                first_bad = at;
                first_bad_number = line_number;
            }
            if (newline == std::string::npos) break;
            at = newline + 1;
            continue;
        }
        if (first_bad != std::string::npos)
            refuse("holds at line " + std::to_string(first_bad_number) +
                   " what is not a line of this sweep, with whole lines after it");
        // A repeated surface adds its weight once, though its line is still handed on. p becomes a
        // double before the product: 50000 squared is 2.5e9, beyond int32_t.
        if (done_.insert(s).second) done_weight_ += static_cast<double>(s.p) * s.p;
        // The view includes the newline and points into `content`, which ends with this call, so
        // the callback must copy what it keeps.
        existing(std::string_view(content).substr(at, newline + 1 - at));
        at = newline + 1;
        end = at;
    }
    if (end < content.size()) {
        if (ftruncate(fd_, static_cast<off_t>(end)) != 0 || fsync(fd_) != 0)
            throw failure("cannot cut the torn end off the journal " + path_ + ": " +
                          std::strerror(errno));
        std::fprintf(stderr,
                     "velmor sweep: the journal %s ended in a torn line (%zu bytes from line "
                     "%llu on), cut off\n",
                     path_.c_str(), content.size() - end,
                     static_cast<unsigned long long>(first_bad_number));
    }
}

void sweep_journal::start_fresh(const std::string &header, const std::string &columns) {
    if (ftruncate(fd_, 0) != 0 || write_whole(fd_, header + columns) != 0 || fsync(fd_) != 0)
        throw failure("cannot write the journal " + path_ + ": " + std::strerror(errno));
    // The new name is kept only once its directory is synced too.
    const int directory = ::open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the directory is not an error: the journal itself is already written
    // and synced.
    if (directory >= 0) {
        (void)fsync(directory);
        ::close(directory);
    }
}

// Answers for what was read at opening; append() does not add to the set.
bool sweep_journal::holds(const surface_args &s) const {
    return done_.contains(s);
}

// The caller supplies the newlines: nothing here adds or checks them, and the next run reads a
// line without one as torn.
int sweep_journal::append(std::string_view lines) {
    if (lines.empty()) return 0;
    if (const int error = write_whole(fd_, lines)) return error;
    unsynced_ = true;
    if (now_seconds() - last_sync_ >= sync_interval_seconds) return sync();
    return 0;
}

int sweep_journal::sync() {
    if (!unsynced_) return 0;
    last_sync_ = now_seconds();
    unsynced_ = false;
    // fdatasync is enough: it also flushes the new file size, which is needed to read the data
    // back, and may leave out the timestamps.
    return fdatasync(fd_) == 0 ? 0 : errno;
}

}  // namespace velmor_cli
