/*
 * Both SIGINT handlers and interrupted() share one process-wide flag, so a new watch clears it for
 * all.
 */
#include "interrupt.hpp"

#include <atomic>
#include <csignal>

namespace velmor_cli {
namespace {

std::atomic<bool> pressed{false};

extern "C" void note_interrupt(int) {
    pressed.store(true);
}

extern "C" void note_interrupt_once(int) {
    pressed.store(true);
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

interrupt_watch::interrupt_watch(bool second_ends_at_once) {
    // Cleared before the handler is installed; the other order could erase a press arriving in
    // between.
    pressed.store(false);
    std::signal(SIGINT, second_ends_at_once ? note_interrupt_once : note_interrupt);
}

interrupt_watch::~interrupt_watch() {
    std::signal(SIGINT, SIG_DFL);
}

bool interrupt_watch::interrupted() {
    return pressed.load();
}

}  // namespace velmor_cli
