// Heap blocks of one census, counted so that the call can report its peak.
//
// Every block is held by a counted_block until it is released or, for the component table,
// handed to the caller; the meter adds a block's bytes while it is held and keeps the largest
// total seen. Blocks come from malloc and calloc, so a failure is a null block and every early
// return releases what was allocated so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace velmor::census_detail {

class heap_meter {
  public:
    void add(std::size_t bytes) noexcept {
        const uint64_t now = held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        uint64_t peak = peak_.load(std::memory_order_relaxed);
        while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    void remove(std::size_t bytes) noexcept { held_.fetch_sub(bytes, std::memory_order_relaxed); }
    [[nodiscard]] uint64_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> held_{0};
    std::atomic<uint64_t> peak_{0};
};

template <class T>
class counted_block {
  public:
    counted_block() = default;
    counted_block(const counted_block &) = delete;
    counted_block &operator=(const counted_block &) = delete;
    counted_block(counted_block &&other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          count_(std::exchange(other.count_, 0)),
          meter_(std::exchange(other.meter_, nullptr)) {}
    counted_block &operator=(counted_block &&other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
            meter_ = std::exchange(other.meter_, nullptr);
        }
        return *this;
    }
    ~counted_block() { reset(); }

    // count elements, uninitialised (zero-filled when zeroed); false when the heap refuses or
    // the size overflows. Any block held before is released first.
    // With an alignment beyond malloc's, the block comes from aligned_alloc and is not zeroed.
    [[nodiscard]] bool allocate(heap_meter &meter, std::size_t count, bool zeroed = false,
                                std::size_t alignment = 0) {
        reset();
        std::size_t bytes = 0;
        if (__builtin_mul_overflow(count, sizeof(T), &bytes)) return false;
        void *block = nullptr;
        if (alignment > alignof(std::max_align_t)) {
            const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
            if (rounded < bytes) return false;
            block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
        } else {
            block = zeroed ? std::calloc(count == 0 ? 1 : count, sizeof(T))
                           : std::malloc(bytes == 0 ? 1 : bytes);
        }
        if (block == nullptr) return false;
        data_ = static_cast<T *>(block);
        count_ = count;
        meter_ = &meter;
        meter.add(bytes);
        return true;
    }

    void reset() noexcept {
        if (data_ == nullptr) return;
        if (meter_ != nullptr) meter_->remove(count_ * sizeof(T));
        std::free(data_);
        data_ = nullptr;
        count_ = 0;
        meter_ = nullptr;
    }

    // Keeps the block beyond the call whose meter counted it: the meter stops counting it, and
    // the block is freed by its holder as usual.
    void detach() noexcept {
        if (meter_ != nullptr) meter_->remove(count_ * sizeof(T));
        meter_ = nullptr;
    }

    // Hands the block to the caller, who releases it with free.
    [[nodiscard]] T *release() noexcept {
        if (meter_ != nullptr) meter_->remove(count_ * sizeof(T));
        count_ = 0;
        return std::exchange(data_, nullptr);
    }

    [[nodiscard]] T *get() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    T &operator[](std::size_t i) const noexcept { return data_[i]; }
    explicit operator bool() const noexcept { return data_ != nullptr; }

  private:
    T *data_ = nullptr;
    std::size_t count_ = 0;
    heap_meter *meter_ = nullptr;
};

}  // namespace velmor::census_detail
