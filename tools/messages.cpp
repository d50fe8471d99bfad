/*
 * Turns numbers and library errors into text for the commands, with the library's own wording
 * where it has one. Only the crowding warning prints, on stderr; the rest return strings.
 */
#include "messages.hpp"

#include <cstdio>

#include "system.hpp"

namespace velmor_cli {

std::string count_of(uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string format_bytes(uint64_t bytes) {
    return velmor::detail::format_bytes(bytes);
}

void say_if_crowded(std::string_view command, const std::string &count, uint32_t asked,
                    uint32_t kind) {
    const std::string text = velmor::detail::text_of([&](char *out, std::size_t size) {
        return velmor_census_crowding_text(asked, kind, out, size);
    });
    if (!text.empty())
        std::fprintf(stderr, "velmor %.*s: %s %s\n", static_cast<int>(command.size()),
                     command.data(), count.c_str(), text.c_str());
}

std::string library_failure(const velmor::error &e) {
    std::string text = e.description();
    if (e.status() == VELMOR_ERR_NOMEM) {
        // A refused call carries the memory measured when it was refused, so that figure is shown.
        // Other out-of-memory errors carry none, and the memory is measured now, after the
        // failure.
        const auto *refusal = dynamic_cast<const memory_refusal *>(&e);
        text += ", " +
                format_bytes(refusal != nullptr ? refusal->available() : available_memory_bytes()) +
                " available";
    }
    return text + " (" + velmor::status_name(e.status()) + ")";
}

}  // namespace velmor_cli
