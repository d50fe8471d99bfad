/*
 * Turns what happened to one surface into an outcome: its line, or a message that names the
 * surface. In a build process, build_and_encode runs build_one and packs the result into one
 * string. outcome_of unpacks that string on the receiving side, or words a failure from how the
 * process ended. skipped_for_memory covers a surface that is not built at all.
 */
#include "sweep_outcome.hpp"

#include <csignal>
#include <cstring>
#include <new>

#include "family.hpp"
#include "messages.hpp"
#include "velmor/spectral.hpp"
#include "velmor/velmor.hpp"

namespace velmor_cli {

outcome build_one(const surface_args &s, const line_settings &settings, observer &watch) noexcept {
    try {
        watch.before_building(s);
        return {outcome::kind::built, sweep_line(s, settings)};
    } catch (const velmor::spectral::error &e) {
        return {outcome::kind::failed, label(s) + ": largest component: " + e.description() + " (" +
                                           velmor::spectral::status_name(e.status()) + ")"};
    } catch (const velmor::error &e) {
        return {outcome::kind::failed, label(s) + ": " + library_failure(e)};
    } catch (const std::bad_alloc &) {
        // Stands before std::exception, its base class, which would otherwise catch it first and
        // report what() instead.
        return {outcome::kind::failed, label(s) + ": out of memory"};
    } catch (const std::exception &e) {
        return {outcome::kind::failed, label(s) + ": " + e.what()};
    }
}

std::string build_and_encode(const surface_args &s, const line_settings &settings,
                             observer &watch) {
    watch.build_process_builds(s);
    const outcome result = build_one(s, settings, watch);
    // The enumerators count from zero, so a built surface with the text "x" is sent as "0x" and a
    // failed one as "2x".
    return static_cast<char>('0' + static_cast<int>(result.what)) + result.text;
}

outcome outcome_of(const surface_args &s, const build_ending &ending) {
    const int kind = ending.output.empty() ? -1 : ending.output[0] - '0';
    // `failed` is the largest enumerator and so bounds the valid digits: '2' passes, while '3', or
    // empty output (-1), falls through to the messages below. A delivered result with a valid
    // digit is taken whatever the signal or exit status.
    if (ending.delivered && kind >= 0 && kind <= static_cast<int>(outcome::kind::failed))
        return {static_cast<outcome::kind>(kind), ending.output.substr(1)};
    if (ending.signal != 0)
        return {outcome::kind::failed,
                label(s) + ": the build process was killed by signal " +
                    std::to_string(ending.signal) + " (" + strsignal(ending.signal) + ")" +
                    (ending.signal == SIGKILL ? ", as the kernel does when memory runs out" : "")};
    return {outcome::kind::failed, label(s) + ": the build process ended with exit status " +
                                       std::to_string(ending.exit_status) + " and no result"};
}

outcome skipped_for_memory(const surface_args &s, const line_settings &settings, uint64_t need,
                           uint64_t budget) {
    const char *what = uses_census(s.p, settings) ? "census" : "build";
    return {outcome::kind::skipped, label(s) + " skipped: the " + what + " needs about " +
                                        format_bytes(need) + " at its peak, more than the " +
                                        format_bytes(budget) +
                                        " of memory available (--memory sets the limit)"};
}

}  // namespace velmor_cli
