// A list of node numbers that doubles its counted block as it fills; false from push when the
// heap refuses, so the search stops with VELMOR_ERR_NOMEM and releases everything.
#pragma once

#include <cstdint>
#include <cstring>

#include "counted_heap.hpp"

namespace velmor::distance_detail {

class growing_list {
  public:
    [[nodiscard]] bool push(census_detail::heap_meter &meter, uint64_t value) {
        if (size_ == block_.size() && !grow(meter)) return false;
        block_[size_++] = value;
        return true;
    }
    [[nodiscard]] bool reserve(census_detail::heap_meter &meter, std::size_t count) {
        if (count <= block_.size()) return true;
        census_detail::counted_block<uint64_t> bigger;
        if (!bigger.allocate(meter, count)) return false;
        if (size_ != 0) std::memcpy(bigger.get(), block_.get(), size_ * sizeof(uint64_t));
        block_ = std::move(bigger);
        return true;
    }
    void clear() { size_ = 0; }
    // A size up to the reserved room, after the elements were written through data().
    void resize(std::size_t size) { size_ = size; }
    void release_block() {
        block_.reset();
        size_ = 0;
    }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] uint64_t *data() const { return block_.get(); }
    uint64_t operator[](std::size_t i) const { return block_[i]; }

  private:
    [[nodiscard]] bool grow(census_detail::heap_meter &meter) {
        return reserve(meter, block_.size() < 512 ? 1024 : 2 * block_.size());
    }

    census_detail::counted_block<uint64_t> block_;
    std::size_t size_ = 0;
};

}  // namespace velmor::distance_detail
