// Union-find over slots, safe to use from several threads at once.
//
// A set's root is its smallest slot: a union links the larger root under the smaller with a
// compare-and-swap, which fails (and the union retries) if another thread linked that root
// first. Finding halves the path with plain stores of a grandparent: a parent is never larger
// than its child, and a grandparent stays an ancestor whatever other threads do, so such a store
// can only shorten a path. The partition after a set of unions is the same in whatever order
// and on however many threads they ran.
#pragma once

#include <atomic>
#include <cstdint>

#include "counted_heap.hpp"
#include "workers.hpp"

namespace velmor::census_detail {

class slot_forest {
  public:
    // count singletons, written on up to `threads` threads.
    [[nodiscard]] bool allocate(heap_meter &meter, uint64_t count, unsigned threads) {
        if (!parent_.allocate(meter, count)) return false;
        for_ranges(threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t i = begin; i < end; ++i)
                parent_[i] = static_cast<uint32_t>(i);
        });
        return true;
    }

    [[gnu::always_inline]] uint32_t find(uint32_t i) const {
        for (;;) {
            const uint32_t parent = load(i);
            if (parent == i) return i;
            const uint32_t grandparent = load(parent);
            if (grandparent == parent) return parent;
            store(i, grandparent);
            i = grandparent;
        }
    }

    // Joins the sets of a and b; true when they were different sets.
    [[gnu::always_inline]] bool unite(uint32_t a, uint32_t b) {
        for (;;) {
            a = find(a);
            b = find(b);
            if (a == b) return false;
            if (a < b) std::swap(a, b);  // link the larger root a under b
            uint32_t expected = a;
            if (std::atomic_ref<uint32_t>(parent_[a])
                    .compare_exchange_weak(expected, b, std::memory_order_relaxed))
                return true;
        }
    }

    // Points i straight at its root.
    [[gnu::always_inline]] void point_at_root(uint32_t i) {
        const uint32_t parent = load(i);
        if (parent == i) return;
        const uint32_t root = find(parent);
        if (root != parent) store(i, root);
    }

    // i's parent now.
    [[gnu::always_inline]] uint32_t parent_of(uint32_t i) const { return load(i); }

    // Whether i is a root now (another thread may link it the next moment).
    [[gnu::always_inline]] bool is_root(uint32_t i) const { return load(i) == i; }

    // Fetches i's parent ahead of a find.
    [[gnu::always_inline]] void prefetch(uint32_t i) const { __builtin_prefetch(&parent_[i], 1); }

    [[nodiscard]] uint64_t size() const { return parent_.size(); }

    // Points every slot straight at its root, slot ranges handed out to up to `threads`
    // threads. Safe beside others' finds, as every store writes an ancestor; not to be run
    // while others unite.
    void flatten(unsigned threads) {
        for_ranges(threads, [&](uint64_t begin, uint64_t end) {
            for (uint64_t i = begin; i < end; ++i)
                point_at_root(static_cast<uint32_t>(i));
        });
    }
    // After flatten: the root of i with one load.
    [[nodiscard]] uint32_t flat_root(uint32_t i) const { return parent_[i]; }
    uint32_t *data() { return parent_.get(); }
    [[nodiscard]] counted_block<uint32_t> take() { return std::move(parent_); }

  private:
    template <class Body>
    void for_ranges(unsigned threads, Body body) {
        chunk_dispenser ranges(parent_.size(), uint64_t{1} << 16);
        auto job = [&](unsigned) {
            uint64_t begin = 0, end = 0;
            while (ranges.next(begin, end))
                body(begin, end);
        };
        run_on_threads(threads, job);
    }

    [[gnu::always_inline]] uint32_t load(uint32_t i) const {
        return std::atomic_ref<uint32_t>(parent_[i]).load(std::memory_order_relaxed);
    }
    [[gnu::always_inline]] void store(uint32_t i, uint32_t v) const {
        std::atomic_ref<uint32_t>(parent_[i]).store(v, std::memory_order_relaxed);
    }

    counted_block<uint32_t> parent_;
};

}  // namespace velmor::census_detail
