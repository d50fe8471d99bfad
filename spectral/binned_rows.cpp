// Copying a component's rows into the binned form, and the bins' writer (see binned_rows.hpp).
#include "binned_rows.hpp"

#include <cstring>

#include "component_rows.hpp"

namespace velmor::spectral::detail {
namespace {

// The rows of member's share of the blocks, for a team of members threads.
struct row_range {
    uint32_t begin, end;
};

[[nodiscard]] row_range rows_of(unsigned member, unsigned members, uint32_t n) noexcept {
    const uint32_t blocks = block_count(n);
    const uint32_t first = first_of_share(member, members, blocks);
    const uint32_t last = first_of_share(member + 1, members, blocks);
    return {first == last ? 0 : block_begin(first), first == last ? 0 : block_end(last - 1, n)};
}

// Whether row l, with images {x, y, z}, can be written in the binned form, given whether the row
// before it has its z-image on l; sets next_z when l's z-image is the next row.
[[nodiscard]] bool row_fits(uint32_t l, const uint32_t images[3], bool previous_points_here,
                            bool &next_z) noexcept {
    const int64_t y_offset = int64_t{images[1]} - int64_t{l};
    if (y_offset < INT16_MIN || y_offset > INT16_MAX) return false;
    const uint32_t z = images[2];
    next_z = z == l + 1;
    if (previous_points_here) return z + 1 == l;
    return z == l || next_z;
}

// first_slot[t·bins + c] = where member t's values in bin c begin: after those of the members
// before it. Each row l's value goes, in row order within its member's share, to the next free
// slot of bin x_bin[l], which is where row x_image[l] finds its x-value (the x-move pairs the two).
[[nodiscard]] bool lay_out_slots(const uint32_t *x_image, uint32_t n, uint32_t bins,
                                 unsigned members, heap_meter &meter, binned_rows &out) noexcept {
    metered_array<uint32_t> cursor(meter, bins);
    if (!cursor) return false;
    uint32_t *first = out.first_slot.data();
    std::memset(first, 0, sizeof(uint32_t) * members * bins);
    for (unsigned t = 0; t < members; ++t) {
        const row_range share = rows_of(t, members, n);
        for (uint32_t l = share.begin; l < share.end; ++l)
            ++first[std::size_t{t} * bins + out.x_bin[l]];
    }
    for (uint32_t c = 0; c < bins; ++c) {
        uint32_t slot = c * kBinRows;
        for (unsigned t = 0; t < members; ++t) {
            const uint32_t values = first[std::size_t{t} * bins + c];
            first[std::size_t{t} * bins + c] = slot;
            slot += values;
        }
    }
    for (unsigned t = 0; t < members; ++t) {
        std::memcpy(cursor.data(), first + std::size_t{t} * bins, sizeof(uint32_t) * bins);
        const row_range share = rows_of(t, members, n);
        for (uint32_t l = share.begin; l < share.end; ++l) {
            const uint32_t c = out.x_bin[l];
            out.slot[x_image[l]] |= static_cast<uint16_t>(cursor[c]++ - c * kBinRows);
        }
    }
    return true;
}

}  // namespace

velmor_status copy_binned_rows(const velmor_graph &graph, uint32_t root, uint32_t size,
                               unsigned members, heap_meter &meter, binned_rows &out,
                               bool &fits) noexcept {
    fits = false;
    if (size >= (uint32_t{1} << 30) || members == 0) return VELMOR_OK;
    const uint32_t bins = bins_of(size);
    binned_rows rows;
    rows.x_bin = metered_array<uint16_t>(meter, size);
    rows.slot = metered_array<uint16_t>(meter, size);
    rows.y_offset = metered_array<int16_t>(meter, size);
    rows.first_slot = metered_array<uint32_t>(meter, std::size_t{members} * bins);
    metered_array<uint32_t> x_image(meter, size);
    if (!rows.x_bin || !rows.slot || !rows.y_offset || !rows.first_slot || !x_image)
        return VELMOR_ERR_NOMEM;
    {
        metered_array<uint32_t> local;
        const velmor_status numbered = number_members(graph, root, size, meter, local);
        if (numbered != VELMOR_OK) return numbered;
        bool previous_points_here = false;
        uint32_t l = 0;
        for (uint32_t j = root; j < graph.node_count && l < size; ++j) {
            if (graph.nodes[j].root != root) continue;
            uint32_t images[3];
            const velmor_status found = member_images(graph, local.data(), j, images);
            if (found != VELMOR_OK) return found;
            bool next_z = false;
            if (!row_fits(l, images, previous_points_here, next_z)) return VELMOR_OK;
            x_image[l] = images[0];
            rows.x_bin[l] = static_cast<uint16_t>(images[0] / kBinRows);
            rows.y_offset[l] = static_cast<int16_t>(int64_t{images[1]} - int64_t{l});
            rows.slot[l] = next_z ? kNextRowZ : 0;
            if (images[1] > l && images[1] - l > rows.y_reach) rows.y_reach = images[1] - l;
            previous_points_here = next_z;
            ++l;
        }
    }
    for (uint32_t l = 0; l < size; ++l)
        if (x_image[x_image[l]] != l) return VELMOR_OK;
    if (!lay_out_slots(x_image.data(), size, bins, members, meter, rows)) return VELMOR_ERR_NOMEM;
    rows.root = root;
    rows.n = size;
    rows.bins = bins;
    rows.members = members;
    rows.y_reach += kLineValues;
    out = std::move(rows);
    fits = true;
    return VELMOR_OK;
}

binned_operator::binned_operator(const binned_rows &rows, heap_meter &meter) noexcept
    : rows_(rows),
      bins_(meter, rows.n),
      stage_(meter, std::size_t{rows.members} * rows.bins * kLineValues),
      cursors_(meter, std::size_t{rows.members} * rows.bins) {}

binned_operator::publisher::publisher(const binned_rows &rows, unsigned member, double *bins,
                                      double *stage, uint32_t *cursor) noexcept
    : x_bin_(rows.x_bin.data()),
      first_(rows.first_slot.data() + std::size_t{member} * rows.bins),
      bins_(bins),
      stage_(stage),
      cursor_(cursor),
      bins_count_(rows.bins) {
    std::memcpy(cursor_, first_, sizeof(uint32_t) * bins_count_);
}

void binned_operator::publisher::write_part(uint32_t bin, uint32_t end) noexcept {
    const uint32_t begin = (end - 1) / kLineValues * kLineValues;
    const double *line = stage_ + std::size_t{bin} * kLineValues;
    for (uint32_t s = begin < first_[bin] ? first_[bin] : begin; s < end; ++s)
        bins_[s] = line[s - begin];
}

void binned_operator::publisher::finish() noexcept {
    for (uint32_t c = 0; c < bins_count_; ++c)
        if (cursor_[c] % kLineValues != 0 && cursor_[c] > first_[c]) write_part(c, cursor_[c]);
#if defined(__SSE2__)
    _mm_sfence();  // streaming stores are weakly ordered: publish them before the team's barrier
#endif
}

}  // namespace velmor::spectral::detail
