// A component's rows with the x-move's values passed through bins.
//
// In the natural order (component_rows.hpp) a row's y- and z-images lie near it and only its
// x-image is far: reading it is a random access into the whole vector, bound by the latency of
// memory on one thread and, on many, by its bandwidth, since each far read brings a whole cache
// line for the 8 bytes it uses. Here the far values travel the other way. The rows are cut into
// bins of kBinRows, each with a buffer of as many values; a pass that produces a vector writes
// each row's value, in row order, into the buffer of the bin that holds the row's x-image, and a
// pass that applies A reads, for each row of a bin, the slot of the bin's buffer that its x-value
// went to. A bin's buffer is 128 KiB and stays in the cache of the thread that reads it; the
// writes stream through memory a whole line at a time, staged in the writer's cache and stored
// without reading the line first.
//
// This rests on the x-move being an involution: row i's x-value v[X(i)] is the value of row X(i),
// which X(i) writes into i's bin. Each member of a team writes its share of the rows (the blocks
// of for_each_member_block) into a part of every bin of its own, so the slots depend on the team's
// size; the values read do not, and every pass computes what it would over component_rows, bit
// for bit, whatever the number of threads.
//
// Per row: the bin of its x-image (2 bytes), the slot of its x-value in its own bin's buffer with
// a bit for a z-image on the next row (2 bytes), and its y-image as an offset (2 bytes); the bins
// hold 8 bytes a row. The form needs an x-move that pairs rows, z-images that are the row itself
// or, in pairs, its neighbour, y-images within 32767 rows and fewer than 2^30 rows: every
// component of a velmor graph whose y-images lie that close (they lie within about 2p rows, so
// p up to about 16000). copy_binned_rows says when a component does not fit.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "heap_meter.hpp"
#include "row_blocks.hpp"
#include "thread_team.hpp"
#include "velmor/velmor.h"

namespace velmor::spectral::detail {

// The rows of a bin, whose x-values its buffer holds; a whole number of blocks, and slots fit in
// kSlotMask.
inline constexpr uint32_t kBinRows = bin_rows;
inline constexpr uint32_t kBlocksPerBin = kBinRows / kBlockRows;
inline constexpr uint16_t kSlotMask = kBinRows - 1;
inline constexpr uint16_t kNextRowZ = 0x8000;  // the row's z-image is the next row
static_assert(kBinRows % kBlockRows == 0 && kBinRows <= kNextRowZ);
// Values a cache line holds.
inline constexpr uint32_t kLineValues = kCacheLine / sizeof(double);

[[nodiscard]] constexpr uint32_t bins_of(uint32_t rows) noexcept {
    return static_cast<uint32_t>(bin_count(rows));
}

struct binned_rows {
    uint32_t root = VELMOR_NONE;
    uint32_t n = 0;
    uint32_t bins = 0;
    unsigned members = 0;                // the team size the slots are laid out for
    uint32_t y_reach = 0;                // the farthest y-image ahead of its row, plus a line
    metered_array<uint16_t> x_bin;       // per row: the bin of its x-image
    metered_array<uint16_t> slot;        // per row: its x-value's slot | kNextRowZ
    metered_array<int16_t> y_offset;     // per row: its y-image minus the row
    metered_array<uint32_t> first_slot;  // members × bins: where member t's values in bin c begin
};

// Copies the component's rows in this form for a team of members threads. With fits = false and
// out untouched, the component does not have the structure the form needs (see above); the
// statuses are those of copy_rows otherwise. Scratch: 4 bytes per graph node and 4 per row.
[[nodiscard]] velmor_status copy_binned_rows(const velmor_graph &graph, uint32_t root,
                                             uint32_t size, unsigned members, heap_meter &meter,
                                             binned_rows &out, bool &fits) noexcept;

// The operator over binned_rows, with the interface of gathered_operator: a publish pass hands a
// vector's values to the bins, and the apply pass after it reads them as x-values.
class binned_operator {
  public:
    // Allocates the bins and the writers' staged lines (a line per member and bin).
    binned_operator(const binned_rows &rows, heap_meter &meter) noexcept;

    [[nodiscard]] explicit operator bool() const noexcept { return bins_ && stage_ && cursors_; }
    [[nodiscard]] uint32_t rows() const noexcept { return rows_.n; }
    // The team size the bins are laid out for: passes must run on a team of this size.
    [[nodiscard]] unsigned members() const noexcept { return rows_.members; }

    // Where a pass over one bin finds the images of its rows. x ignores the vector: it reads
    // the x-value that the last publish pass left in the bin's buffer.
    class view {
      public:
        view(const binned_rows &rows, const double *bin, const double *next_bin,
             uint32_t first_row) noexcept
            : slot_(rows.slot.data()),
              y_offset_(rows.y_offset.data()),
              bin_(bin),
              next_bin_(next_bin),
              first_row_(first_row),
              y_reach_(rows.y_reach),
              rows_(rows.n) {}
        // A line every kLineValues rows: of the next bin's buffer, while this one is read, and of
        // v as far ahead as the farthest y-image, which the hardware does not fetch in time.
        // Always inlined: GCC takes a function whose only effect is a prefetch for one without
        // effects, and drops the call.
        [[gnu::always_inline]] void prefetch(const double *v, uint32_t i) const noexcept {
            const uint32_t offset = i - first_row_;
            if (offset % kLineValues != 0) return;
            if (next_bin_ != nullptr) __builtin_prefetch(next_bin_ + offset, 0, 3);
            if (y_reach_ < rows_ - i) __builtin_prefetch(v + i + y_reach_, 0, 3);
        }
        [[nodiscard]] double x(const double *, uint32_t i) const noexcept {
            return bin_[slot_[i] & kSlotMask];
        }
        [[nodiscard]] double y(const double *v, uint32_t i) const noexcept {
            return v[static_cast<uint32_t>(static_cast<int32_t>(i) + y_offset_[i])];
        }
        // i + 1 when i's bit says so, i − 1 when i − 1's does (Z pairs the two), else i.
        [[nodiscard]] double z(const double *v, uint32_t i) const noexcept {
            const uint32_t next = slot_[i] >> 15;
            const uint32_t previous = i == 0 ? 0u : static_cast<uint32_t>(slot_[i - 1] >> 15);
            return v[i + next - previous];
        }

      private:
        const uint16_t *slot_;
        const int16_t *y_offset_;
        const double *bin_;
        const double *next_bin_;
        uint32_t first_row_;
        uint32_t y_reach_;
        uint32_t rows_;
    };

    // One member's writer into the bins, fed the rows of its share in order.
    class publisher {
      public:
        publisher(const binned_rows &rows, unsigned member, double *bins, double *stage,
                  uint32_t *cursor) noexcept;
        void put(uint32_t row, double value) noexcept {
            const uint32_t bin = x_bin_[row];
            const uint32_t slot = cursor_[bin]++;
            double *line = stage_ + std::size_t{bin} * kLineValues;
            line[slot % kLineValues] = value;
            if (slot % kLineValues != kLineValues - 1) return;
            const uint32_t begin = slot + 1 - kLineValues;
            if (begin >= first_[bin])
                stream_line(bins_ + begin, line);
            else
                write_part(bin, slot + 1);
        }
        // Writes the lines still staged and makes every write visible to the other members.
        void finish() noexcept;

      private:
        // This member's slots of the staged line that ends before slot `end`, which it shares
        // with another member's part of the bin's buffer.
        void write_part(uint32_t bin, uint32_t end) noexcept;
        // A whole line into a bin's buffer, without reading it first.
        static void stream_line(double *target, const double *line) noexcept {
#if defined(__SSE2__)
            for (uint32_t k = 0; k < kLineValues; k += 2)
                _mm_stream_pd(target + k, _mm_load_pd(line + k));
#else
            for (uint32_t k = 0; k < kLineValues; ++k)
                target[k] = line[k];
#endif
        }

        const uint16_t *x_bin_;
        const uint32_t *first_;
        double *bins_;
        double *stage_;
        uint32_t *cursor_;
        uint32_t bins_count_;
    };

    // body(begin, end, sums, view) over every block of rows, the team taking whole bins as its
    // members ask for them (thread_team::run_items).
    template <class Body>
    void apply_pass(thread_team &team, double *partials, unsigned width,
                    Body &&body) const noexcept {
        const uint32_t n = rows_.n, bin_total = rows_.bins, blocks = block_count(n);
        const double *bins = bins_.data();
        auto one_bin = [&](uint32_t c) {
            const double *bin = bins + std::size_t{c} * kBinRows;
            const view rows(rows_, bin, c + 1 < bin_total ? bin + kBinRows : nullptr, c * kBinRows);
            const uint32_t end_block = (c + 1) * kBlocksPerBin;
            for (uint32_t b = c * kBlocksPerBin; b < end_block && b < blocks; ++b)
                body(block_begin(b), block_end(b, n), block_sums(partials, b, width), rows);
        };
        team.run_items(bin_total, one_bin);
    }

    // body(begin, end, sums, publisher) over every block of rows, each member over the share the
    // slots were laid out for; put(i, v[i]) for every row of the vector the next apply_pass reads.
    template <class Body>
    void publish_pass(thread_team &team, double *partials, unsigned width, Body &&body) noexcept {
        const uint32_t n = rows_.n, blocks = block_count(n);
        auto share = [&](unsigned member, unsigned size) {
            publisher out(rows_, member, bins_.data(), stage_of(member), cursor_of(member));
            const uint32_t last = first_of_share(member + 1, size, blocks);
            for (uint32_t b = first_of_share(member, size, blocks); b < last; ++b)
                body(block_begin(b), block_end(b, n), block_sums(partials, b, width), out);
            out.finish();
        };
        team.run(share);
    }

  private:
    [[nodiscard]] double *stage_of(unsigned member) const noexcept {
        return stage_.data() + std::size_t{member} * rows_.bins * kLineValues;
    }
    [[nodiscard]] uint32_t *cursor_of(unsigned member) const noexcept {
        return cursors_.data() + std::size_t{member} * rows_.bins;
    }

    const binned_rows &rows_;
    metered_array<double> bins_;
    metered_array<double> stage_;
    metered_array<uint32_t> cursors_;
};

}  // namespace velmor::spectral::detail
