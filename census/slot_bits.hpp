// One bit per slot, set and read atomically from several threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "counted_heap.hpp"

namespace velmor::census_detail {

class slot_bits {
  public:
    [[nodiscard]] bool allocate(heap_meter &meter, uint64_t slots) {
        // The extra word holds the remainder: 130 slots need 3 words, and 0 slots still get one.
        return words_.allocate(meter, slots / 64 + 1, true);
    }
    void set(uint32_t slot) {
        std::atomic_ref<uint64_t>(words_[slot / 64])
            .fetch_or(uint64_t{1} << (slot % 64), std::memory_order_relaxed);
    }
    [[nodiscard]] bool test(uint32_t slot) const {
        return (std::atomic_ref<uint64_t>(words_[slot / 64]).load(std::memory_order_relaxed) >>
                (slot % 64)) &
               1;
    }
    void clear(uint32_t slot) {
        std::atomic_ref<uint64_t>(words_[slot / 64])
            .fetch_and(~(uint64_t{1} << (slot % 64)), std::memory_order_relaxed);
    }

    // Clears every bit; not to be run while others set or test bits.
    void clear_all() {
        for (uint64_t i = 0; i < words_.size(); ++i)
            words_[i] = 0;
    }

  private:
    counted_block<uint64_t> words_;
};

}  // namespace velmor::census_detail
