#include "output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "system.hpp"
#include "terminating_signals.hpp"

namespace velmor_cli {
namespace {

constexpr std::size_t buffer_limit = std::size_t{1} << 20;
constexpr int max_symlink_hops = 40;  // as the kernel allows

// The temporary files being written, for the signal handler: it may only read lock-free
// atomics and call async-signal-safe functions such as unlink.
std::atomic<const char *> unfinished[8];

extern "C" void remove_unfinished_and_die(int sig) {
    for (std::atomic<const char *> &slot : unfinished)
        if (const char *path = slot.load()) unlink(path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The kernel sends SIGXFSZ to a process whose write would pass its file-size limit (ulimit -f)
// as though the process had sent it to itself; that write then fails with EFBIG, which the tool
// reports. Sent by anyone else, SIGXFSZ ends the process as the others do.
extern "C" void note_file_size_limit(int sig, siginfo_t *info, void *) {
    if (info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
    remove_unfinished_and_die(sig);
}

// The number N of a name /proc/<this process>/fd/N (or /proc/<this process>/task/<t>/fd/N),
// which /dev/stdout and /dev/fd/N lead to: one of this process's descriptors.
std::optional<int> own_descriptor_named(const std::string &name);

// The reason writing through the descriptor `fd` of this process must fail, 0 when it may be
// written: a standard descriptor the caller closed (held on /dev/null in its place), or one the
// process does not hold open for writing, names no output.
int descriptor_write_error(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (is_closed_standard_descriptor(fd) || flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return EBADF;
    return 0;
}

int track(const std::string &path) {
    for (int k = 0; k < static_cast<int>(std::size(unfinished)); ++k) {
        const char *expected = nullptr;
        if (unfinished[k].compare_exchange_strong(expected, path.c_str())) return k;
    }
    return -1;
}

void untrack(int &slot) {
    if (slot >= 0) unfinished[slot].store(nullptr);
    slot = -1;
}

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names in /proc stand for open descriptors and kernel objects, not for files in a directory
// that a temporary file could be renamed into.
bool under_proc(const std::string &directory) {
    char resolved[PATH_MAX];
    if (realpath(directory.c_str(), resolved) == nullptr) return false;
    const std::string_view name(resolved);
    return name == "/proc" || name.starts_with("/proc/");
}

// The names the chain of symlinks from `path` passes through: the path first, its end (a name
// that is no symlink, or the last one reached within the kernel's limit of hops) last.
std::vector<std::string> symlink_chain(const std::string &path) {
    std::vector<std::string> chain = {path};
    for (int hop = 0; hop < max_symlink_hops; ++hop) {
        const std::string &name = chain.back();
        struct stat link {};
        if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        char to[PATH_MAX];
        const ssize_t length = readlink(name.c_str(), to, sizeof to);
        if (length < 0 || length == static_cast<ssize_t>(sizeof to)) break;
        const std::string next(to, static_cast<std::size_t>(length));
        chain.push_back(next.starts_with('/') ? next : directory_of(name) + "/" + next);
    }
    return chain;
}

// The name of the file that writing `path` replaces: the end of its chain of symlinks.
// Nothing when the chain leads into /proc (as /dev/stdout does), where there is no such name.
std::optional<std::string> replaced_name(const std::string &path) {
    const std::vector<std::string> chain = symlink_chain(path);
    for (const std::string &name : chain)
        if (under_proc(directory_of(name))) return std::nullopt;
    return chain.back();
}

// The descriptor of this process that writing `path` writes through: the first name in its
// chain of symlinks that is one of its descriptors' names under /proc.
std::optional<int> descriptor_behind(const std::string &path) {
    for (const std::string &name : symlink_chain(path))
        if (const std::optional<int> fd = own_descriptor_named(name)) return fd;
    return std::nullopt;
}

std::optional<int> own_descriptor_named(const std::string &name) {
    char directory[PATH_MAX];
    if (realpath(directory_of(name).c_str(), directory) == nullptr) return std::nullopt;
    const std::string_view where(directory);
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    if (!where.starts_with(own) || !where.ends_with("/fd")) return std::nullopt;
    const std::string number = base_name_of(name);
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    if (error != std::errc() || end != number.data() + number.size() || fd < 0) return std::nullopt;
    return fd;
}

// A file's name with its directory resolved: the same file has the same resolved name.
std::string resolved(const std::string &name) {
    char directory[PATH_MAX];
    if (realpath(directory_of(name).c_str(), directory) == nullptr) return name;
    return std::string(directory) + "/" + base_name_of(name);
}

void sync_directory(const std::string &directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

void output_file::remove_unfinished_on_interrupt() {
    struct sigaction remove {};
    remove.sa_handler = remove_unfinished_and_die;
    sigemptyset(&remove.sa_mask);
    remove.sa_flags = SA_RESTART;
    struct sigaction file_size = remove;
    file_size.sa_sigaction = note_file_size_limit;
    file_size.sa_flags = SA_RESTART | SA_SIGINFO;
    for_each_terminating_signal(
        [&](int sig) { (void)catch_if_default(sig, sig == SIGXFSZ ? file_size : remove); });
}

bool output_file::replaces_a_file(const std::string &path) {
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return false;
    return replaced_name(path).has_value();
}

bool output_file::same_file(const std::string &a, const std::string &b) {
    struct stat first {
    }, second{};
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    const std::optional<std::string> first_name = replaced_name(a), second_name = replaced_name(b);
    return first_name && second_name && resolved(*first_name) == resolved(*second_name);
}

output_file::output_file(std::string path, observer &watch)
    : path_(std::move(path)), watch_(watch) {
    struct stat existing {};
    const bool exists = stat(path_.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) fail("cannot write", errno);
    if (exists && S_ISDIR(existing.st_mode)) fail("cannot write", EISDIR);
    const std::optional<std::string> name =
        exists && !S_ISREG(existing.st_mode) ? std::nullopt : replaced_name(path_);
    if (name) {
        target_ = *name;
        create_temporary(exists ? &existing : nullptr);
    } else {
        open_in_place();
    }
    buffer_.reserve(buffer_limit);
}

void output_file::create_temporary(const struct stat *existing) {
    std::string pattern = directory_of(target_) + "/." + base_name_of(target_) + ".XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) fail("cannot create", errno);
    temporary_ = std::move(pattern);
    slot_ = track(temporary_);
    // The replacement keeps the old file's owner (where allowed) and permissions; a new file
    // gets the permissions any new file would.
    if (existing != nullptr) {
        (void)fchown(fd_, existing->st_uid, existing->st_gid);
        (void)fchmod(fd_, existing->st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(fd_, 0666 & ~mask);
    }
}

void output_file::open_in_place() {
    if (const std::optional<int> through = descriptor_behind(path_))
        if (const int error = descriptor_write_error(*through)) fail("cannot write", error);
    // Appending never overwrites what a descriptor's file already holds.
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fail("cannot write", errno);
    struct stat opened {};
    if (fstat(fd_, &opened) == 0) {
        device_ = opened.st_dev;
        inode_ = opened.st_ino;
    }
}

output_file::~output_file() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    untrack(slot_);
}

bool output_file::is_standard_output() const {
    struct stat out {};
    return temporary_.empty() && target_.empty() && fstat(STDOUT_FILENO, &out) == 0 &&
           out.st_dev == device_ && out.st_ino == inode_;
}

void output_file::write(std::string_view text) {
    if (const int error = watch_.before_writing(text.size())) fail("cannot write", error);
    if (buffer_.size() + text.size() > buffer_limit) flush();
    buffer_.append(text);
}

void output_file::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) fail("cannot write", errno);
        done += static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
}

void output_file::finish() {
    flush();
    if (!temporary_.empty() && fsync(fd_) != 0) fail("cannot write", errno);
    if (close(std::exchange(fd_, -1)) != 0) fail("cannot write", errno);
    finished_ = true;
}

void output_file::fail(const std::string &what, int error) const {
    std::string reason = std::strerror(error);
    rlimit limit{};
    if (error == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        reason += ": the file-size limit of the process (ulimit -f) is " +
                  std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + " bytes";
    throw failure(what + " " + path_ + ": " + reason);
}

namespace {

// A file of the set already renamed over its target, and how to undo that: rename the hard link
// kept to the old file back over it, or remove the new file where there was none.
struct replaced_file {
    output_file *file;
    std::string old_copy;  // empty: no old file, or no link to it could be made
    bool existed;
};

// Puts the old files back over the ones already renamed, last first; whether all could be.
bool put_back(std::vector<replaced_file> &done) {
    bool all = true;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        const std::string &target = it->file->target();
        if (!it->old_copy.empty())
            all = rename(it->old_copy.c_str(), target.c_str()) == 0 && all;
        else if (!it->existed)
            all = unlink(target.c_str()) == 0 && all;
        else
            all = false;
        it->old_copy.clear();
    }
    return all;
}

}  // namespace

void commit(std::span<output_file *const> files) {
    sigset_t hold{}, previous{};
    sigemptyset(&hold);
    for_each_terminating_signal([&hold](int sig) { sigaddset(&hold, sig); });
    pthread_sigmask(SIG_BLOCK, &hold, &previous);
    struct restore_mask {
        sigset_t mask;
        ~restore_mask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};
    for (const output_file *file : files)
        if (!file->finished_) throw failure("internal error: " + file->path_ + " is unfinished");
    std::vector<replaced_file> done;
    struct forget_old_copies {
        std::vector<replaced_file> &done;
        ~forget_old_copies() {
            for (const replaced_file &r : done)
                if (!r.old_copy.empty()) unlink(r.old_copy.c_str());
        }
    } forget{done};
    for (output_file *file : files) {
        if (file->temporary_.empty()) continue;
        replaced_file entry{file, "", false};
        // A hard link keeps the old file, so that a later file of the set that cannot replace
        // its target puts this one back as it was. The last one needs none.
        struct stat old {};
        entry.existed = lstat(file->target_.c_str(), &old) == 0;
        if (entry.existed && file != files.back() &&
            link(file->target_.c_str(), (file->temporary_ + ".old").c_str()) == 0)
            entry.old_copy = file->temporary_ + ".old";
        if (rename(file->temporary_.c_str(), file->target_.c_str()) != 0) {
            const int error = errno;
            if (!entry.old_copy.empty()) unlink(entry.old_copy.c_str());
            std::string undone;
            for (const replaced_file &r : done)
                undone += (undone.empty() ? "" : ", ") + r.file->path_;
            const bool restored = put_back(done);
            throw failure("cannot replace " + file->path_ + ": " + std::strerror(error) +
                          (done.empty() ? ""
                           : restored   ? "; " + undone + " left as it was"
                                        : "; " + undone + " could not be put back as it was"));
        }
        untrack(file->slot_);
        file->temporary_.clear();
        done.push_back(std::move(entry));
    }
    for (const replaced_file &r : done)
        sync_directory(directory_of(r.file->target_));
}

}  // namespace velmor_cli
