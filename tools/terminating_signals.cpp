/*
 * Catches signals and remembers which ones, so that a forked process can later undo just those.
 * Both catching functions read the current disposition, install the action only if it qualifies,
 * then add the signal to one file-wide set that restore_default_actions walks.
 */
#include "terminating_signals.hpp"

namespace velmor_cli {
namespace {

// The signals the tool installed a handler for; written only outside signal handlers.
sigset_t caught_signals;
bool caught_initialised = false;

void note_caught(int sig) {
    // sigaddset needs a set that sigemptyset has prepared; preparing it on the first catch only
    // keeps signals noted earlier.
    if (!caught_initialised) {
        sigemptyset(&caught_signals);
        caught_initialised = true;
    }
    sigaddset(&caught_signals, sig);
}

}  // namespace

bool ends_the_process_by_default(int sig) {
    switch (sig) {
        case SIGCHLD:
        case SIGURG:
        case SIGWINCH:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGCONT:
            return false;
        default:
            // SIGKILL passes too, so a caller that installs handlers has to leave it out; 0 and
            // negative numbers do not.
            return sig >= 1 && sig <= SIGRTMAX;
    }
}

bool catch_if_default(int sig, const struct sigaction &action) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) return false;  // one the C library keeps
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return false;
    if (sigaction(sig, &action, nullptr) != 0) return false;
    note_caught(sig);
    return true;
}

bool catch_unless_ignored(int sig, const struct sigaction &action, struct sigaction &before) {
    if (sigaction(sig, nullptr, &before) != 0) return false;
    // Unlike catch_if_default, this replaces another handler; `before` is filled even when an
    // ignored signal makes it return false.
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) return false;
    if (sigaction(sig, &action, nullptr) != 0) return false;
    note_caught(sig);
    return true;
}

void restore_default_actions() {
    if (!caught_initialised) return;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        struct sigaction current {};
        // sigismember returns -1 for an invalid number, hence the test against 1.
        if (sigismember(&caught_signals, sig) != 1 || sigaction(sig, nullptr, &current) != 0)
            continue;
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(sig, &fallback, nullptr);
    }
}

}  // namespace velmor_cli
