// A shortest path between two nodes by breadth-first search from both ends, each side's nodes
// in a parent_table. The side with the smaller level expands it (the threads share out the
// level); every node a side reaches for the first time is looked up in the other side's table.
// Before a side expands its level k, no node lies within k of its start and within j (the other
// side's depth) of the other start, so the first node found in both lies at distance k + 1 and
// j, and the path through it, of length k + 1 + j, is a shortest one: the search stops there.
// A side whose level comes out empty has reached its whole component: the nodes lie in two.
#pragma once

#include <cstdint>

#include "growing_list.hpp"
#include "parent_table.hpp"
#include "progress.hpp"
#include "surface.hpp"
#include "velmor/velmor.h"

namespace velmor::distance_detail {

inline constexpr velmor_status kNoPath = VELMOR_ERR_NO_PATH;

class meeting_search {
  public:
    meeting_search(const surface &s, unsigned threads, heap_meter &meter,
                   const progress_writer &progress)
        : surface_(s), threads_(threads), meter_(meter), progress_(progress) {}

    // Finds a shortest path from node number `from` to `to`: VELMOR_OK with path holding its node
    // numbers from `from` to `to`, kNoPath when they lie in different components, or
    // VELMOR_ERR_NOMEM.
    [[nodiscard]] velmor_status run(uint64_t from, uint64_t to, growing_list &path);

    [[nodiscard]] uint64_t explored() const {
        return sides_[0].table.count() + sides_[1].table.count();
    }
    [[nodiscard]] unsigned threads_run() const { return threads_run_; }

  private:
    struct side {
        parent_table table;
        growing_list level;
        uint32_t depth = 0;
    };

    // Expands side s's level into its next one; VELMOR_OK and meet = a node both sides hold (or
    // UINT64_MAX when none was found).
    [[nodiscard]] velmor_status expand(side &s, const side &other, uint64_t &meet);
    [[nodiscard]] bool trace(const side &s, uint64_t v, growing_list &chain) const;

    const surface &surface_;
    unsigned threads_;
    heap_meter &meter_;
    const progress_writer &progress_;
    side sides_[2];
    unsigned threads_run_ = 1;
};

}  // namespace velmor::distance_detail
