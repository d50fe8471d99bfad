// Ctrl-C while a command runs. The handler only sets a flag, the one thing a signal handler can
// do safely, and the command looks at it between its steps: velmor sweep stops printing, velmor
// spectrum ends with status 130 once it has removed what it began to write.
#pragma once

namespace velmor_cli {

class interrupt_watch {
  public:
    // Catches SIGINT until destroyed. With `second_ends_at_once` a second Ctrl-C ends the
    // process at once (SIGINT's own action), for a command that may take a while to stop;
    // without, every Ctrl-C only sets the flag, for a command that must clean up first.
    explicit interrupt_watch(bool second_ends_at_once);
    interrupt_watch(const interrupt_watch &) = delete;
    interrupt_watch &operator=(const interrupt_watch &) = delete;
    ~interrupt_watch();  // SIGINT's own action again

    // Whether Ctrl-C was pressed since the watch began.
    [[nodiscard]] static bool interrupted();
};

}  // namespace velmor_cli
