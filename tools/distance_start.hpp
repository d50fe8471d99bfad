// What velmor distances, path and diameter share: the node a search starts from, its thread
// count, the refusal of a search whose memory does not fit before it starts, and the progress
// line while it runs.
#pragma once

#include <cstdint>
#include <string>

#include "cli.hpp"
#include "observer.hpp"
#include "progress_line.hpp"
#include "system.hpp"
#include "velmor/distance.hpp"

namespace velmor_cli {

// A B C D P followed by `extra` more words (the coordinates of nodes).
[[nodiscard]] surface_args parse_surface_then(const arguments &args, std::size_t extra,
                                              const char *expected);

// Coordinate `what` from word k of the positional words.
[[nodiscard]] uint32_t coordinate(const arguments &args, std::size_t k, const char *what);

// --from X Y Z (Y and Z the two words after A B C D P) when given, else the first node of the
// largest component (a census's), which is the node velmor components lists first.
[[nodiscard]] velmor::node_coordinates start_node(const arguments &args, const surface_args &s,
                                                  int32_t threads);

// --threads N (default 0: every CPU).
[[nodiscard]] int32_t distance_threads(const arguments &args);

// Throws the VELMOR_ERR_NOMEM refusal of `function` when `peak` exceeds the memory available
// (only for a modulus the library accepts: any other gets its own refusal).
void check_search_fits(const surface_args &s, uint64_t peak, const char *function, uint32_t call);

// "(x, y, z)"
[[nodiscard]] std::string node_text(uint32_t x, uint32_t y, uint32_t z);

// The progress record as a line: "distances: level 12, 1234567 nodes reached".
[[nodiscard]] std::string describe_search(const char *what, velmor_distance_progress &record);

// What `search` returns, given the options of `threads` threads and a progress record, which
// the progress line shows under the name `what` until the search returns.
template <class Search>
[[nodiscard]] auto searched_with_progress(const char *what, int32_t threads, observer &watch,
                                          Search &&search) {
    velmor_distance_progress record{};
    velmor::distance_options o;
    o.threads = threads;
    o.progress = &record;
    progress_line line(stderr_is_terminal(), watch.progress_delay());
    const progress_thread drawing(line, [&] { return describe_search(what, record); });
    return search(o);
}

}  // namespace velmor_cli
