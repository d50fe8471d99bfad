// libvelmor_spectral's memory, for C++: the sizes of what velmor_spectral_extremes allocates and
// its peak heap computed from them.
//
// The library lays out its blocks with the constants in namespace velmor::spectral::detail
// below, so velmor::spectral::extremes_peak_bytes follows the code that allocates. Everything
// here is constexpr and exception-free; spectral.hpp includes this header.
#ifndef VELMOR_SPECTRAL_MEMORY_HPP
#define VELMOR_SPECTRAL_MEMORY_HPP

#include <cstdint>

namespace velmor {
namespace spectral {
namespace detail {

// The most threads a team runs, whatever a call asks for.
inline constexpr uint32_t max_team_threads = 256;

inline constexpr uint64_t cache_line_bytes = 64;

// The Lanczos iteration keeps four vectors of one double per row, and at most this much per
// step for its coefficients and the small tridiagonal problem.
inline constexpr uint64_t lanczos_vector_bytes = 4 * sizeof(double);
inline constexpr uint64_t lanczos_step_bytes = 160;

// velmor_spectral_symmetric_extremes, counting the repeats of a component without symmetries,
// holds two vectors of its rows beyond extremes_peak_bytes (one more for each repeat found).
inline constexpr uint64_t repeat_search_vector_bytes = 2 * sizeof(double);

// Copying a component's rows numbers its members in a 4-byte map over every node of the graph.
inline constexpr uint64_t member_map_bytes = 4;

// The gathered form of the rows: the local indices of a row's x-, y- and z-images.
inline constexpr uint64_t gathered_row_bytes = 12;

// The binned form: per row the bin of its x-image, the slot of its x-value and its y-image as an
// offset (2 bytes each), and while copying its x-image's 4-byte local index; the bins hold one
// double a row. A bin serves bin_rows rows, and each thread of the team stages one cache line
// and keeps two 4-byte cursors (where its values begin, where they have reached) for every bin.
inline constexpr uint64_t binned_row_bytes = 6;
inline constexpr uint64_t binned_copy_row_bytes = 4;
inline constexpr uint64_t bin_value_bytes = 8;
inline constexpr uint32_t bin_rows = 16384;
inline constexpr uint64_t bin_thread_bytes = cache_line_bytes + 2 * sizeof(uint32_t);

[[nodiscard]] constexpr uint64_t bin_count(uint64_t rows) noexcept {
    return (rows + bin_rows - 1) / bin_rows;
}

[[nodiscard]] constexpr uint64_t gathered_peak_bytes(uint64_t n, uint64_t graph_nodes) noexcept {
    const uint64_t copying = gathered_row_bytes * n + member_map_bytes * graph_nodes;
    const uint64_t iterating = (gathered_row_bytes + lanczos_vector_bytes) * n;
    return copying > iterating ? copying : iterating;
}

[[nodiscard]] constexpr uint64_t binned_peak_bytes(uint64_t n, uint64_t graph_nodes,
                                                   uint64_t threads) noexcept {
    // While copying, the threads' starting cursors are laid out beside the rows; the map is
    // released before the last cursor table (one per bin) is made.
    const uint64_t copying = (binned_row_bytes + binned_copy_row_bytes) * n +
                             member_map_bytes * graph_nodes + 4 * threads * bin_count(n);
    const uint64_t iterating = (binned_row_bytes + bin_value_bytes + lanczos_vector_bytes) * n +
                               bin_thread_bytes * threads * bin_count(n);
    return copying > iterating ? copying : iterating;
}

}  // namespace detail

// What one Lanczos vector kept by velmor_spectral_extremes holds, for a component of n nodes:
// a double a row, in whole cache lines. The kept vectors come on top of extremes_peak_bytes.
[[nodiscard]] constexpr uint64_t kept_vector_bytes(uint64_t n) noexcept {
    constexpr uint64_t per_line = detail::cache_line_bytes / sizeof(double);
    return (n + per_line - 1) / per_line * detail::cache_line_bytes;
}

// The heap velmor_spectral_extremes holds at its peak for a component of n nodes in a graph of
// graph_nodes nodes on a team of threads threads (0, or more than a team has, counts as the
// most a team has), without its per-step coefficients (at most
// detail::lanczos_step_bytes a step). The rows take the binned form where the component has the
// structure for it, 46 bytes per node with the four vectors and a little per thread, and the
// gathered form otherwise, 44 bytes per node; copying either needs 4 bytes per graph node
// besides. Either may be chosen, so this is the larger of the two.
[[nodiscard]] constexpr uint64_t extremes_peak_bytes(uint32_t n, uint32_t graph_nodes,
                                                     uint32_t threads = 0) noexcept {
    const uint64_t team =
        threads == 0 || threads > detail::max_team_threads ? detail::max_team_threads : threads;
    const uint64_t gathered = detail::gathered_peak_bytes(n, graph_nodes);
    const uint64_t binned = detail::binned_peak_bytes(n, graph_nodes, team);
    return gathered > binned ? gathered : binned;
}

}  // namespace spectral
}  // namespace velmor

#endif  // VELMOR_SPECTRAL_MEMORY_HPP
