#include "interrupt.hpp"

#include <signal.h>

#include <atomic>

#include "terminating_signals.hpp"

namespace velmor_cli {
namespace {

std::atomic<bool> pressed{false};

// SIGINT's disposition before the watch began: the default, or the handler that removes the
// files being written (output_file), which a second Ctrl-C then runs.
struct sigaction before_watch {};
bool watching = false;

extern "C" void note_interrupt(int) {
    pressed.store(true);
}

extern "C" void note_interrupt_once(int) {
    pressed.store(true);
    sigaction(SIGINT, &before_watch, nullptr);
}

}  // namespace

interrupt_watch::interrupt_watch(bool second_ends_at_once) {
    pressed.store(false);
    struct sigaction action {};
    action.sa_handler = second_ends_at_once ? note_interrupt_once : note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    watching = catch_unless_ignored(SIGINT, action, before_watch);
}

interrupt_watch::~interrupt_watch() {
    if (watching) sigaction(SIGINT, &before_watch, nullptr);
    watching = false;
}

bool interrupt_watch::interrupted() {
    return pressed.load();
}

}  // namespace velmor_cli
