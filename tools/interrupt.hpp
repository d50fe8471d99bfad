// Ctrl-C while a command runs. The handler only sets a flag, the one thing a signal handler can
// do safely, and the command looks at it between its steps: velmor sweep stops printing, velmor
// spectrum ends with status 130 once it has removed what it began to write. A process that
// ignores SIGINT from its start (a command a shell started in the background) keeps ignoring it.
#pragma once

namespace velmor_cli {

class interrupt_watch {
  public:
    // Catches SIGINT until destroyed, unless the process ignores it. With `second_ends_at_once`
    // a second Ctrl-C gets what SIGINT did before the watch (its own action, or the removal of
    // the files being written), for a command that may take a while to stop; without, every
    // Ctrl-C only sets the flag, for a command that must clean up first.
    explicit interrupt_watch(bool second_ends_at_once);
    interrupt_watch(const interrupt_watch &) = delete;
    interrupt_watch &operator=(const interrupt_watch &) = delete;
    ~interrupt_watch();  // SIGINT's disposition before the watch again

    // Whether Ctrl-C was pressed since the watch began.
    [[nodiscard]] static bool interrupted();
};

}  // namespace velmor_cli
