// Heap blocks of one spectral call, counted so that the call can report its peak.
//
// Blocks come from the process heap through src/heap.hpp's holders; the meter adds a block's
// bytes while it is held and keeps the largest total seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "src/heap.hpp"

namespace velmor::spectral::detail {

using velmor::detail::heap_block;

class heap_meter {
  public:
    void add(uint64_t bytes) noexcept {
        current_ += bytes;
        if (current_ > peak_) peak_ = current_;
    }
    void remove(uint64_t bytes) noexcept { current_ -= bytes; }
    [[nodiscard]] uint64_t peak() const noexcept { return peak_; }

  private:
    uint64_t current_ = 0;
    uint64_t peak_ = 0;
};

// An array of count elements from the heap, counted by a meter while it is held. Move-only;
// empty (data() null) when the allocation failed.
template <class T>
class metered_array {
  public:
    metered_array() noexcept = default;
    metered_array(heap_meter &meter, std::size_t count) noexcept
        : block_(velmor::detail::allocate<T>(count)), meter_(&meter), count_(count) {
        if (block_) meter_->add(bytes());
    }
    metered_array(metered_array &&other) noexcept
        : block_(std::move(other.block_)),
          meter_(std::exchange(other.meter_, nullptr)),
          count_(std::exchange(other.count_, 0)) {}
    metered_array &operator=(metered_array &&other) noexcept {
        if (this != &other) {
            reset();
            block_ = std::move(other.block_);
            meter_ = std::exchange(other.meter_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    metered_array(const metered_array &) = delete;
    metered_array &operator=(const metered_array &) = delete;
    ~metered_array() { reset(); }

    // Releases the block now (its bytes leave the meter).
    void reset() noexcept {
        if (block_ && meter_ != nullptr) meter_->remove(bytes());
        block_.reset();
        count_ = 0;
    }

    [[nodiscard]] explicit operator bool() const noexcept { return block_ != nullptr; }
    [[nodiscard]] T *data() const noexcept { return block_.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    T &operator[](std::size_t i) const noexcept { return block_.get()[i]; }

  private:
    [[nodiscard]] uint64_t bytes() const noexcept { return uint64_t{sizeof(T)} * count_; }

    heap_block<T> block_;
    heap_meter *meter_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace velmor::spectral::detail
