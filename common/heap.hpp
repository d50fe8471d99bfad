// Heap blocks owned by RAII holders.
//
// Every block the library hands to a caller comes from the process heap (malloc, calloc) and is
// released with free by velmor_free or velmor_csr_free. Inside the library a block is held by a
// heap_block until ownership passes to the caller with release(), so every early return
// releases what was allocated so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace velmor::detail {

struct free_deleter {
    void operator()(void *block) const noexcept { std::free(block); }
};

template <class T>
using heap_block = std::unique_ptr<T, free_deleter>;

// count * size, or false when the product does not fit a size_t.
[[nodiscard]] inline bool checked_bytes(std::size_t count, std::size_t size, std::size_t &bytes) {
    return !__builtin_mul_overflow(count, size, &bytes);
}

// An uninitialised block of count elements; null on failure or overflow.
template <class T>
[[nodiscard]] heap_block<T> allocate(std::size_t count) {
    std::size_t bytes = 0;
    if (!checked_bytes(count, sizeof(T), bytes)) return nullptr;
    return heap_block<T>(static_cast<T *>(std::malloc(bytes == 0 ? 1 : bytes)));
}

// A zero-filled block of count elements; null on failure or overflow.
template <class T>
[[nodiscard]] heap_block<T> allocate_zeroed(std::size_t count) {
    return heap_block<T>(static_cast<T *>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
}

}  // namespace velmor::detail
