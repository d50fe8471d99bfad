// A bit vector with a rank directory: rank(pos) = the number of set bits before pos.
//
// Bits live in 64-byte blocks, each one cache line: a header word, then seven payload words of
// 64 bits, so 448 bits per block. The header's low 32 bits hold the number of set bits in all
// earlier blocks; bit 32 flags a block whose 448 bits are all set. A rank look-up reads a single
// cache line: the header plus at most seven population counts, or in a full block a single
// addition. The directory costs 64 of every 512 bits, 1.143 bits of storage per payload bit.
//
// The blocks are written once, front to back, by rank_bits_writer; afterwards they are only read.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/heap.hpp"
#include "popcount.hpp"
#include "velmor/memory.hpp"

namespace velmor::detail {

struct alignas(64) rank_block {
    uint64_t header;
    uint64_t word[7];
};
static_assert(sizeof(rank_block) == rank_block_bytes);

constexpr uint64_t kRankBlockBits = rank_block_bits;
static_assert(kRankBlockBits == 64 * 7);
constexpr uint64_t kRankBlockFull = uint64_t{1} << 32;

// The blocks for bit_count bits and one spare at the end, on a cache-line boundary inside a
// heap block of member_bitmap_bytes(bit_count) bytes.
class rank_bits {
  public:
    [[nodiscard]] bool allocate_for(uint64_t bit_count) {
        storage_ = allocate<unsigned char>(member_bitmap_bytes(bit_count));
        if (!storage_) return false;
        const auto address = reinterpret_cast<uintptr_t>(storage_.get());
        blocks_ = reinterpret_cast<rank_block *>((address + 63) & ~uintptr_t{63});
        return true;
    }

    [[nodiscard]] rank_block *blocks() const { return blocks_; }

  private:
    heap_block<unsigned char> storage_;
    rank_block *blocks_ = nullptr;
};

[[gnu::always_inline]] inline const rank_block &block_of(const rank_block *blocks, uint64_t pos) {
    return blocks[pos / kRankBlockBits];
}

[[gnu::always_inline]] inline void prefetch_block_of(const rank_block *blocks, uint64_t pos) {
    __builtin_prefetch(&blocks[pos / kRankBlockBits]);
}

// Set bits before offset r (0 ≤ r < 448) of block b, the header's base not included.
[[gnu::always_inline]] inline uint32_t rank_in_block(const rank_block &b, uint32_t r) {
    const uint32_t w = r >> 6;
    const uint64_t below = (uint64_t{1} << (r & 63)) - 1;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 7; ++k) {
        const uint64_t mask = k < w ? ~uint64_t{0} : (k == w ? below : 0);
        sum += popcount64(b.word[k] & mask);
    }
    return sum;
}

[[gnu::always_inline]] inline uint32_t block_base(const rank_block &b) {
    return static_cast<uint32_t>(b.header);
}

// Bit r (0 ≤ r < 448) of block b.
[[gnu::always_inline]] inline bool bit_at(const rank_block &b, uint32_t r) {
    return ((b.word[r >> 6] >> (r & 63)) & 1) != 0;
}

// Fills the blocks bit by bit from position 0; finish() closes the last block and writes the
// spare one.
class rank_bits_writer {
  public:
    explicit rank_bits_writer(rank_block *blocks) : blocks_(blocks) {}

    [[gnu::always_inline]] void push_bit(bool bit) {
        word_ |= uint64_t{bit} << filled_;
        if (++filled_ == 64) flush_word();
    }

    void finish() {
        if (filled_ != 0) flush_word();
        while (word_index_ != 0)
            flush_word();
        rank_block &spare = blocks_[block_];
        std::memset(&spare, 0, sizeof spare);
        spare.header = static_cast<uint32_t>(total_);
    }

  private:
    void flush_word() {
        rank_block &b = blocks_[block_];
        if (word_index_ == 0) block_start_ = total_;
        b.word[word_index_] = word_;
        const uint32_t set = popcount64(word_);
        total_ += set;
        block_set_ += set;
        word_ = 0;
        filled_ = 0;
        if (++word_index_ == 7) {
            b.header = static_cast<uint32_t>(block_start_) |
                       (block_set_ == kRankBlockBits ? kRankBlockFull : 0);
            ++block_;
            word_index_ = 0;
            block_set_ = 0;
        }
    }

    rank_block *blocks_;
    uint64_t word_ = 0;
    uint32_t filled_ = 0;
    uint32_t word_index_ = 0;
    uint32_t block_set_ = 0;
    uint64_t block_ = 0;
    uint64_t block_start_ = 0;
    uint64_t total_ = 0;
};

}  // namespace velmor::detail
