/*
 * A hash table of node numbers with the move that reached each, in one 64-bit word per slot and
 * with linear probing. Threads may insert together, since a slot is taken by a single
 * compare-and-exchange. hold must make room beforehand and must not overlap other use of the
 * table, because it replaces the slots.
 */
#include "parent_table.hpp"

#include "workers.hpp"

namespace velmor::distance_detail {

namespace {

// first_slot keeps only the low bits, so the high ones are folded into them to scatter
// neighbouring numbers.
[[gnu::always_inline]] inline uint64_t mixed(uint64_t v) {
    v ^= v >> 31;
    v *= 0x7fb5d329728ea185ULL;
    v ^= v >> 27;
    v *= 0x81dadef4bc2dd44dULL;
    return v ^ (v >> 33);
}

// Adding 1 keeps the word from being 0, which marks a free slot: node 0 by move 0 is stored as 4.
[[gnu::always_inline]] inline uint64_t word_of(uint64_t v, uint32_t move) {
    return ((v + 1) << 2) | move;
}

}  // namespace

// Keeps the table at most three quarters full, so probes reach a free slot: 768 nodes fit 1024
// slots, 769 need 2048. The mask needs a power of two.
uint64_t parent_table::capacity_for(uint64_t count) {
    uint64_t capacity = 1024;
    while (capacity / 4 * 3 < count)
        capacity *= 2;
    return capacity;
}

uint64_t parent_table::first_slot(uint64_t v) const {
    return mixed(v) & mask_;
}

bool parent_table::hold(census_detail::heap_meter &meter, uint64_t count, unsigned threads) {
    const uint64_t capacity = capacity_for(count);
    if (capacity <= slots_.size()) return true;
    census_detail::counted_block<uint64_t> bigger;
    if (!bigger.allocate(meter, capacity, true)) return false;
    census_detail::counted_block<uint64_t> old = std::move(slots_);
    slots_ = std::move(bigger);
    // Set before the old words are inserted again, as their places depend on it.
    mask_ = capacity - 1;
    census_detail::chunk_dispenser chunks(old.size(), 1 << 16);
    auto job = [&](unsigned) {
        uint64_t begin = 0, end = 0;
        while (chunks.next(begin, end))
            for (uint64_t i = begin; i < end; ++i)
                if (old[i] != 0) insert((old[i] >> 2) - 1, static_cast<uint32_t>(old[i] & 3));
    };
    census_detail::run_on_threads(threads, job);
    return true;
}

bool parent_table::insert(uint64_t v, uint32_t move) {
    const uint64_t word = word_of(v, move);
    for (uint64_t i = first_slot(v);; i = (i + 1) & mask_) {
        uint64_t seen = __atomic_load_n(&slots_[i], __ATOMIC_RELAXED);
        if (seen == 0) {
            if (__atomic_compare_exchange_n(&slots_[i], &seen, word, false, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED))
                return true;
        }
        // After a lost exchange seen holds the other thread's word, so the same node is recognised
        // here; a different one sends the probe on. The first move stored for a node stays.
        if ((seen >> 2) == (word >> 2)) return false;
    }
}

bool parent_table::contains(uint64_t v) const {
    const uint64_t key = v + 1;
    for (uint64_t i = first_slot(v);; i = (i + 1) & mask_) {
        const uint64_t seen = __atomic_load_n(&slots_[i], __ATOMIC_RELAXED);
        if (seen == 0) return false;
        if ((seen >> 2) == key) return true;
    }
}

// The node must be in the table: unlike contains, this probe does not stop at a free slot.
uint32_t parent_table::move_of(uint64_t v) const {
    const uint64_t key = v + 1;
    for (uint64_t i = first_slot(v);; i = (i + 1) & mask_) {
        const uint64_t seen = slots_[i];
        if ((seen >> 2) == key) return static_cast<uint32_t>(seen & 3);
    }
}

}  // namespace velmor::distance_detail
