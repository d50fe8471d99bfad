// The signals that end the process when nothing catches them, and how the tool catches them: a
// signal the process ignores from its start (nohup's SIGHUP, the SIGINT and SIGQUIT a shell
// ignores for a command it starts in the background) stays ignored, and a handler someone else
// installed (a sanitizer's) stays in place.
#pragma once

#include <signal.h>

namespace velmor_cli {

// Whether the default action of `sig` ends the process: that of every signal (the real-time
// ones included) but those whose default is to be ignored (SIGCHLD, SIGURG, SIGWINCH), to stop
// the process (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU) or to continue it (SIGCONT).
[[nodiscard]] bool ends_the_process_by_default(int sig);

// Calls visit(sig) for every signal a handler may catch whose default action ends the process:
// every one from 1 to SIGRTMAX that ends_the_process_by_default, SIGKILL left out.
template <class Visit>
void for_each_terminating_signal(Visit visit) {
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
        if (sig != SIGKILL && ends_the_process_by_default(sig)) visit(sig);
}

// Installs `action` for `sig` where the signal still has its default action; leaves an ignored
// signal ignored and another handler in place. Whether it installed it.
bool catch_if_default(int sig, const struct sigaction &action);

// Installs `action` for `sig` unless the process ignores the signal; `before` receives the
// disposition it replaced, for putting it back. Whether it installed it.
bool catch_unless_ignored(int sig, const struct sigaction &action, struct sigaction &before);

// In a process forked to do the tool's work: every signal the tool caught through the two calls
// above gets its default action back, so that the work process ends as a signal says and runs
// none of the tool's handlers; a signal ignored stays ignored.
void restore_default_actions();

}  // namespace velmor_cli
