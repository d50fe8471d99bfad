// A counting, failure-injecting allocator for test executables.
//
// Linking counting_allocator.cpp into an executable replaces malloc, calloc, realloc, free,
// aligned_alloc, posix_memalign and every form of operator new and delete for the whole process:
// the shared library's calls resolve to the executable's definitions, so the library's real code
// runs against this allocator. Blocks come from glibc's own allocator underneath; the counts are
// kept here, independent of any bookkeeping in the code under test.
//
// It cannot coexist with a sanitizer's allocator, so only unsanitized builds link it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor_test::heap {

// Blocks and usable bytes currently allocated through this allocator. Blocks from before the
// process's first allocation through it can skew the absolute values, so compare two readings.
struct usage {
    int64_t blocks;
    int64_t bytes;
    bool operator==(const usage &) const = default;
};
[[nodiscard]] usage outstanding();

// The high-water mark of outstanding bytes since the last reset_peak, which starts it at the
// bytes outstanding then.
void reset_peak();
[[nodiscard]] int64_t peak_bytes();

enum class call { none, malloc, calloc, realloc, aligned, operator_new };

// What happened while the allocator was armed.
struct armed_report {
    uint64_t allocations;  // allocation requests seen (realloc included, free not)
    bool injected;         // whether the armed request was reached and failed
    call failed_call;      // the kind of request that was failed
    std::size_t failed_size;
};

// Fails the k-th allocation request (k >= 1) made from now on; every other request is served.
void arm(uint64_t k);
// Stops counting and failing; returns what happened since arm.
armed_report disarm();

}  // namespace velmor_test::heap
