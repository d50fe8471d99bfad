/*
 * Walks one component breadth first and reports its level sizes, its last level and, on request,
 * the nodes of the outer levels. prepare must succeed before run, since it sets words_ and
 * allocates the maps. run seeds the maps with the start, then has expand turn the current level
 * into the next one and swaps the two maps, until a level yields nothing new. Inside expand the
 * threads share the maps: whoever first sets a node's bit in the reached map owns that node.
 */
#include "level_search.hpp"

#include <algorithm>
#include <atomic>

#include "workers.hpp"

namespace velmor::distance_detail {

namespace {

using census_detail::chunk_dispenser;
using census_detail::kMostThreads;
using census_detail::run_on_threads;

constexpr uint64_t kWordsPerChunk = 4096;
constexpr std::size_t kBatch = 32;  // nodes whose images are fetched ahead together

// The word is v / 64 and the bit v % 64: node 130 is bit 2 of word 2.
[[gnu::always_inline]] inline bool test_bit(const uint64_t *map, uint64_t v) {
    return ((__atomic_load_n(&map[v >> 6], __ATOMIC_RELAXED) >> (v & 63)) & 1) != 0;
}

// Sets bit v; true when this call set it.
[[gnu::always_inline]] inline bool claim_bit(uint64_t *map, uint64_t v) {
    const uint64_t mask = uint64_t{1} << (v & 63);
    // The or returns the word as it was before, so of several threads setting the same bit exactly
    // one sees it clear.
    return (__atomic_fetch_or(&map[v >> 6], mask, __ATOMIC_RELAXED) & mask) == 0;
}

}  // namespace

// Rounds the chunks up: 10000 words in chunks of 4096 make 3, so 8 allowed threads become 3. No
// work at all still gives 1.
unsigned level_search::threads_for(uint64_t work, uint64_t chunk) const {
    // No more threads than chunks: a small map is not worth starting threads for.
    const uint64_t chunks = (work + chunk - 1) / chunk;
    return chunks < threads_ ? static_cast<unsigned>(chunks == 0 ? 1 : chunks) : threads_;
}

// Must agree with what prepare allocates. For p = 5, 50 bits round up to one word, so three maps
// take 24 bytes. The product is taken in 64 bits because 2p² can exceed 32.
uint64_t level_search::map_bytes(uint32_t p) {
    const uint64_t words = (2 * uint64_t{p} * p + 63) / 64;
    return 3 * words * sizeof(uint64_t);
}

bool level_search::prepare() {
    words_ = (surface_.number_count() + 63) / 64;
    return reached_.allocate(meter_, words_, true) && first_.allocate(meter_, words_, true) &&
           second_.allocate(meter_, words_, true);
}

level_search::level_outcome level_search::expand(uint64_t *current, uint64_t *next,
                                                 growing_list *kept) {
    chunk_dispenser chunks(words_, kWordsPerChunk);
    uint64_t found[kMostThreads] = {};
    uint64_t smallest[kMostThreads];
    // UINT64_MAX is neutral for the minimum, so members that never ran do not disturb the totals
    // below.
    std::fill(smallest, smallest + kMostThreads, UINT64_MAX);
    // kept has room for the whole level (run reserves it), so the threads only claim places.
    std::atomic<uint64_t> kept_at{kept != nullptr ? kept->size() : 0};
    auto job = [&](unsigned member) {
        uint64_t begin = 0, end = 0;
        uint64_t *reached = reached_.get();
        // The images of a batch of nodes are found first and their words fetched ahead, so that
        // the x-moves' scattered reads overlap instead of waiting one by one.
        uint64_t images[3 * kBatch];
        std::size_t held = 0;
        const auto settle = [&] {
            for (std::size_t i = 0; i < held; ++i) {
                const uint64_t u = images[i];
                // The plain read comes first to spare an atomic write for nodes already reached;
                // the claim still decides, since another thread may set the bit in between. Only
                // its winner marks next and counts, so a node is counted once.
                if (test_bit(reached, u) || !claim_bit(reached, u)) continue;
                claim_bit(next, u);
                ++found[member];
            }
            held = 0;
        };
        while (chunks.next(begin, end)) {
            for (uint64_t w = begin; w < end; ++w) {
                uint64_t bits = current[w];
                if (bits == 0) continue;
                // The word belongs to this thread's chunk alone, so a plain store will do.
                // Clearing it leaves this map empty for its turn as next after the swap in run.
                current[w] = 0;
                while (bits != 0) {
                    // Takes the lowest set bit, and the next line drops it: word 2 with bits 10100
                    // gives nodes 130 and then 132.
                    const uint64_t v = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
                    bits &= bits - 1;
                    if (v < smallest[member]) smallest[member] = v;
                    if (kept != nullptr)
                        kept->data()[kept_at.fetch_add(1, std::memory_order_relaxed)] = v;
                    const point n = surface_.node(v);
                    for (unsigned move = 0; move < 3; ++move) {
                        const uint64_t u = surface_.number(surface_.moved(n, move));
                        __builtin_prefetch(&reached[u >> 6], 1);
                        __builtin_prefetch(&next[u >> 6], 1);
                        images[held++] = u;
                    }
                    // held grows by 3 for each node, so it meets 96 exactly and images cannot
                    // overflow.
                    if (held == 3 * kBatch) settle();
                }
            }
        }
        // Batches run on across chunks, so the last one is usually partly full and would be lost
        // without this call.
        settle();
    };
    threads_run_ = run_on_threads(threads_for(words_, kWordsPerChunk), job);
    level_outcome outcome{0, UINT64_MAX};
    if (kept != nullptr) kept->resize(kept_at.load(std::memory_order_relaxed));
    for (unsigned t = 0; t < kMostThreads; ++t) {
        outcome.found += found[t];
        outcome.smallest = std::min(outcome.smallest, smallest[t]);
    }
    return outcome;
}

void level_search::clear_reached() {
    chunk_dispenser chunks(words_, kWordsPerChunk * 16);
    auto job = [&](unsigned) {
        uint64_t begin = 0, end = 0;
        while (chunks.next(begin, end))
            std::fill(reached_.get() + begin, reached_.get() + end, uint64_t{0});
    };
    run_on_threads(threads_for(words_, kWordsPerChunk * 16), job);
}

velmor_status level_search::run(uint64_t start, levels &out, uint32_t keep_from, growing_list *kept,
                                growing_list *level_starts) {
    out.sizes.clear();
    if (!out.sizes.push(meter_, 1)) return VELMOR_ERR_NOMEM;
    // The reached map still holds the previous search's component. The two level maps need no
    // clearing after a finished search: each word was cleared as it was expanded, and the last
    // expansion set no bits.
    clear_reached();
    uint64_t *current = first_.get();
    uint64_t *next = second_.get();
    claim_bit(reached_.get(), start);
    claim_bit(current, start);
    uint64_t reached = 1;
    uint32_t depth = 0;
    for (;;) {
        progress_.level(depth, reached);
        growing_list *keep_here = nullptr;
        // When kept is given, level_starts must be given too.
        if (kept != nullptr && depth >= keep_from) {
            if (!level_starts->push(meter_, kept->size())) return VELMOR_ERR_NOMEM;
            // sizes[depth] is the exact size of the level about to be expanded, so the threads can
            // write into kept without it moving.
            if (!kept->reserve(meter_, kept->size() + out.sizes[depth])) return VELMOR_ERR_NOMEM;
            keep_here = kept;
        }
        const level_outcome level = expand(current, next, keep_here);
        if (keep_here != nullptr)
            std::sort(kept->data() + (*level_starts)[level_starts->size() - 1],
                      kept->data() + kept->size());
        // Nothing new means that the level just expanded was the last, so its smallest node is the
        // farthest one asked for. With sizes 1, 3, 2 the third expansion finds nothing: the
        // eccentricity is 2 and reached is 6.
        if (level.found == 0) {
            out.eccentricity = depth;
            out.farthest = level.smallest;
            out.reached = reached;
            return VELMOR_OK;
        }
        if (!out.sizes.push(meter_, level.found)) return VELMOR_ERR_NOMEM;
        reached += level.found;
        ++depth;
        std::swap(current, next);
    }
}

}  // namespace velmor::distance_detail
