// The nodes one side of a path search has reached, each with the move that reached it: an
// open-addressing hash set of 8-byte words, (number + 1)·4 + move, 0 for an empty slot. The
// parent of a node is its image under that move (moves are involutions), so no parent is
// stored. Threads insert at once with compare-and-swap; the table is grown between levels,
// never while threads insert.
#pragma once

#include <cstdint>

#include "counted_heap.hpp"

namespace velmor::distance_detail {

class parent_table {
  public:
    static constexpr uint32_t kRoot = 3;  // the move of a search's own start

    // Room for at least `count` nodes at a load of at most 3/4; false when the heap refuses.
    // Nodes already held are carried over (by `threads` threads).
    [[nodiscard]] bool hold(census_detail::heap_meter &meter, uint64_t count, unsigned threads);

    // Adds node v reached by move; true when v was not there before.
    bool insert(uint64_t v, uint32_t move);
    [[nodiscard]] bool contains(uint64_t v) const;
    // Fetches the slot where a search for v starts, ahead of an insert or a lookup.
    void prefetch(uint64_t v) const { __builtin_prefetch(&slots_[first_slot(v)], 1); }
    // The move that reached v, which the table holds.
    [[nodiscard]] uint32_t move_of(uint64_t v) const;

    [[nodiscard]] uint64_t count() const { return count_; }
    void add_count(uint64_t n) { count_ += n; }
    [[nodiscard]] static uint64_t capacity_for(uint64_t count);

  private:
    [[nodiscard]] uint64_t first_slot(uint64_t v) const;

    census_detail::counted_block<uint64_t> slots_;
    uint64_t mask_ = 0;
    uint64_t count_ = 0;
};

}  // namespace velmor::distance_detail
