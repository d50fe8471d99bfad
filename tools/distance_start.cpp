/*
 * Turns the command-line words into a surface, a thread count and a starting node, and guards a
 * search against running out of memory. Callers validate the word count with parse_surface_then
 * before start_node picks coordinates out by position. The memory check belongs between the two,
 * because start_node may run a whole census.
 */
#include "distance_start.hpp"

#include <cstdio>

#include "messages.hpp"
#include "progress_line.hpp"
#include "system.hpp"
#include "velmor/census.hpp"

namespace velmor_cli {

int32_t distance_threads(const arguments &args) {
    return args.has("threads") ? parse_threads(*args.value("threads"), VELMOR_DISTANCE_MAX_THREADS)
                               : 0;
}

surface_args parse_surface_then(const arguments &args, std::size_t extra, const char *expected) {
    const std::vector<std::string> &words = args.positional();
    // Too many words are refused as well as too few: with extra = 2 exactly seven pass.
    if (words.size() != 5 + extra)
        throw usage_error(std::string("expected ") + expected + ", got " +
                          std::to_string(words.size()) + " arguments");
    return surface_args{parse_int32(words[0], "A"), parse_int32(words[1], "B"),
                        parse_int32(words[2], "C"), parse_int32(words[3], "D"),
                        parse_int32(words[4], "P")};
}

// Does not check k itself; the word count has to be settled beforehand.
uint32_t coordinate(const arguments &args, std::size_t k, const char *what) {
    return parse_uint32(args.positional()[k], what);
}

velmor::node_coordinates start_node(const arguments &args, const surface_args &s, int32_t threads) {
    // The braces fix the order of evaluation from left to right, so when several coordinates are
    // bad, X is the one reported.
    if (const std::optional<std::string> from = args.value("from"))
        return {parse_uint32(*from, "X"), coordinate(args, 5, "Y"), coordinate(args, 6, "Z")};
    velmor::census_options o;
    o.threads = threads;
    const velmor::census_result c = velmor::census(s.a, s.b, s.c, s.d, s.p, o);
    // k refers into c, so the coordinates are copied out before c is destroyed.
    const velmor_census_component &k = c.components()[velmor::summarize(c).largest_index];
    return {k.x, k.y, k.z};
}

void check_search_fits(const surface_args &s, uint64_t peak, const char *function, uint32_t call) {
    if (peak == 0) return;
    const uint64_t available = available_memory_bytes();
    // A search that needs exactly what is available still goes ahead.
    if (peak <= available) return;
    // The failure text takes coordinates, but no starting node has been chosen at this stage, so
    // zeros fill the places.
    const velmor::node_coordinates none{0, 0, 0};
    throw memory_refusal(velmor::error(VELMOR_ERR_NOMEM, function,
                                       velmor::detail::text_of([&](char *text, std::size_t size) {
                                           return velmor_distance_failure_text(
                                               VELMOR_ERR_NOMEM, call, s.a, s.b, s.c, s.d, s.p,
                                               none.data(), none.data(), 1, text, size);
                                       })),
                         available);
}

std::string node_text(uint32_t x, uint32_t y, uint32_t z) {
    // The longest text, with three ten-digit numbers, is 36 characters and a terminator, well
    // within 48.
    char text[48];
    std::snprintf(text, sizeof text, "(%u, %u, %u)", x, y, z);
    return text;
}

std::string describe_search(const char *what, velmor_distance_progress &record) {
    char text[160];
    const unsigned long long searches = load_progress(record.searches);
    // The count of searches appears from the second one on, so a command that makes a single
    // search never shows it. The temporary string behind c_str() lives until the whole call ends.
    std::snprintf(text, sizeof text, "%s: level %u, %llu nodes reached%s", what,
                  load_progress(record.depth),
                  static_cast<unsigned long long>(load_progress(record.reached)),
                  searches > 1 ? (", " + std::to_string(searches) + " searches").c_str() : "");
    return text;
}

}  // namespace velmor_cli
