// The counting allocator: see counting_allocator.hpp.
//
// glibc exports its allocator under __libc_* names as well, which lets the replacements forward
// without dlsym (whose own use of calloc would recurse). Sizes come from malloc_usable_size, so
// a block's bytes are the same when it is counted in and when it is counted out.
#include "counting_allocator.hpp"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <new>

extern "C" {
// Replaces the process-wide C and C++ allocation functions with versions that track live blocks,
// usable bytes and their peak, and that can fail one chosen request. A new block passes through
// should_fail, then a __libc_ function, then count_in; a release passes through count_out and then
// __libc_free. The totals are shared atomics that any thread may move, while a test drives the
// failure side by calling arm, running its code and calling disarm for the report.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *block);
}

namespace velmor_test::heap {
namespace {

// Signed, so releasing a block that was never counted in takes a total below zero instead of
// wrapping to a huge number.
std::atomic<int64_t> blocks{0};
std::atomic<int64_t> bytes{0};
std::atomic<int64_t> peak{0};

// Armed state. Arming is done by one test thread around one library call.
std::atomic<bool> armed{false};
std::atomic<uint64_t> requests{0};
uint64_t fail_at = 0;
armed_report report{};

// compare_exchange_weak writes the current peak back into seen when it loses, so each retry
// compares against the newer value. With peak 100 and now 120, a thread that finds 150 stored
// meanwhile stops and leaves 150.
void raise_peak(int64_t now) {
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void count_in(void *block) {
    if (block == nullptr) return;
    blocks.fetch_add(1, std::memory_order_relaxed);
    const auto size = static_cast<int64_t>(malloc_usable_size(block));
    raise_peak(bytes.fetch_add(size, std::memory_order_relaxed) + size);
}

void count_out(void *block) {
    if (block == nullptr) return;
    blocks.fetch_sub(1, std::memory_order_relaxed);
    bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

// True when this request is the one to fail.
bool should_fail(call kind, std::size_t size) {
    if (!armed.load(std::memory_order_relaxed)) return false;
    // Atomic numbering gives each request its own n, so at most one of them matches fail_at and
    // writes report. With fail_at 3, the third request fails while the fourth and later ones are
    // served and still counted.
    const uint64_t n = requests.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n != fail_at) return false;
    report.injected = true;
    report.failed_call = kind;
    report.failed_size = size;
    return true;
}

void *counted_malloc(call kind, std::size_t size) {
    if (should_fail(kind, size)) return nullptr;
    void *block = __libc_malloc(size);
    count_in(block);
    return block;
}

void *counted_aligned(std::size_t alignment, std::size_t size) {
    if (should_fail(call::aligned, size)) return nullptr;
    void *block = __libc_memalign(alignment, size);
    count_in(block);
    return block;
}

void counted_free(void *block) {
    // Counting comes first because malloc_usable_size needs a block that is still allocated.
    count_out(block);
    __libc_free(block);
}

void *throwing_new(std::size_t size) {
    // A zero-byte new must still yield a non-null pointer, so it asks for one byte; an injected
    // failure then reports size 1.
    void *block = counted_malloc(call::operator_new, size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void *throwing_aligned_new(std::size_t size, std::align_val_t alignment) {
    void *block = counted_aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

usage outstanding() {
    return {blocks.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed)};
}

void reset_peak() {
    peak.store(bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

int64_t peak_bytes() {
    return peak.load(std::memory_order_relaxed);
}

void arm(uint64_t k) {
    // Resetting report sets failed_call to call::none, its zero value. The flag goes up last,
    // after the numbering and the target are in place.
    report = armed_report{};
    requests.store(0, std::memory_order_relaxed);
    fail_at = k;
    armed.store(true, std::memory_order_seq_cst);
}

armed_report disarm() {
    armed.store(false, std::memory_order_seq_cst);
    report.allocations = requests.load(std::memory_order_relaxed);
    return report;
}

}  // namespace velmor_test::heap

using namespace velmor_test::heap;

extern "C" {

void *malloc(std::size_t size) {
    return counted_malloc(call::malloc, size);
}

void *calloc(std::size_t count, std::size_t size) {
    std::size_t total = 0;
    // An overflowing product returns before should_fail, so it uses up no request number.
    // Otherwise total is the size reported on failure: 3 items of 8 bytes give 24.
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (should_fail(call::calloc, total)) return nullptr;
    void *block = __libc_calloc(count, size);
    count_in(block);
    return block;
}

void *realloc(void *block, std::size_t size) {
    if (block == nullptr) return counted_malloc(call::realloc, size);
    if (size == 0) {  // glibc frees the block and returns null
        counted_free(block);
        return nullptr;
    }
    // Taken now because block may be gone once __libc_realloc succeeds.
    const std::size_t old_size = malloc_usable_size(block);
    if (should_fail(call::realloc, size)) return nullptr;
    void *moved = __libc_realloc(block, size);
    if (moved == nullptr) return nullptr;  // the old block stays allocated and counted
    // The old block leaves the totals before the new one enters, so the peak sees only the result.
    // With 1000 bytes outstanding, growing a block from 24 to 40 usable bytes goes through 976 to
    // 1016.
    blocks.fetch_sub(1, std::memory_order_relaxed);
    bytes.fetch_sub(static_cast<int64_t>(old_size), std::memory_order_relaxed);
    count_in(moved);
    return moved;
}

void *reallocarray(void *block, std::size_t count, std::size_t size) {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    // Runs the realloc above, so counting and injection happen there once, and a zero product
    // frees the block.
    return realloc(block, total);
}

void free(void *block) {
    counted_free(block);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
    return counted_aligned(alignment, size);
}

void *memalign(std::size_t alignment, std::size_t size) {
    return counted_aligned(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    void *block = counted_aligned(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"

void *operator new(std::size_t size) {
    return throwing_new(size);
}
void *operator new[](std::size_t size) {
    return throwing_new(size);
}
// The nothrow forms hand the null of a failed request to the caller instead of turning it into
// std::bad_alloc.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return counted_malloc(call::operator_new, size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return counted_malloc(call::operator_new, size == 0 ? 1 : size);
}
void *operator new(std::size_t size, std::align_val_t alignment) {
    return throwing_aligned_new(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return throwing_aligned_new(size, alignment);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return counted_aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t &) noexcept {
    return counted_aligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

// Every form of delete takes the same path, since the size is read from the block itself and
// __libc_free also accepts blocks from __libc_memalign.
void operator delete(void *block) noexcept {
    counted_free(block);
}
void operator delete[](void *block) noexcept {
    counted_free(block);
}
void operator delete(void *block, std::size_t) noexcept {
    counted_free(block);
}
void operator delete[](void *block, std::size_t) noexcept {
    counted_free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    counted_free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    counted_free(block);
}
void operator delete(void *block, std::align_val_t) noexcept {
    counted_free(block);
}
void operator delete[](void *block, std::align_val_t) noexcept {
    counted_free(block);
}
void operator delete(void *block, std::size_t, std::align_val_t) noexcept {
    counted_free(block);
}
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept {
    counted_free(block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    counted_free(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    counted_free(block);
}
