// Memory and CPU figures: getrusage for the peak, libvelmor_spectral for what the process may
// use, so that the tool counts them as the library's automatic choices do.
#include "system.hpp"

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "velmor/spectral.h"

namespace velmor_cli {

uint64_t peak_memory_bytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

uint64_t available_memory_bytes() {
    return velmor_spectral_available_memory();
}

uint32_t available_cpus() {
    return velmor_spectral_available_cpus();
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

namespace {

unsigned closed_standard_descriptors = 0;  // bit fd for each one the caller closed

}  // namespace

void note_closed_standard_descriptor(int fd) {
    if (fd >= STDIN_FILENO && fd <= STDERR_FILENO) closed_standard_descriptors |= 1u << fd;
}

bool is_closed_standard_descriptor(int fd) {
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO &&
           (closed_standard_descriptors & (1u << fd)) != 0;
}

int standard_output_write_error() {
    return write(STDOUT_FILENO, "", 0) < 0 ? errno : 0;
}

std::size_t terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 20) return 80;
    return size.ws_col;
}

}  // namespace velmor_cli
