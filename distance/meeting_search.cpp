/*
 * Grows a breadth-first tree from each end until a node lies in both, then joins the two chains of
 * parents into one path. run seeds both sides and repeatedly calls expand on the one with the
 * smaller level. expand fills that side's table from several threads while the other side's table
 * is only read. Each table entry keeps the move that led to its node, and trace follows these
 * moves back to a start.
 */
#include "meeting_search.hpp"

#include <algorithm>
#include <atomic>

#include "workers.hpp"

namespace velmor::distance_detail {

namespace {

using census_detail::chunk_dispenser;
using census_detail::kMostThreads;
using census_detail::run_on_threads;

constexpr uint64_t kNodesPerChunk = 1024;
constexpr std::size_t kBatch = 16;  // nodes whose images are probed ahead together

}  // namespace

velmor_status meeting_search::expand(side &s, const side &other, uint64_t &meet) {
    // Every node of the level has its parent among its three neighbours, so it adds at most two
    // nodes (three for the start alone).
    if (!s.table.hold(meter_, s.table.count() + 3 * s.level.size(),
                      s.table.count() < (uint64_t{1} << 20) ? 1 : threads_))
        return VELMOR_ERR_NOMEM;
    growing_list found[kMostThreads];
    bool refused[kMostThreads] = {};
    std::atomic<uint64_t> met{UINT64_MAX};
    chunk_dispenser chunks(s.level.size(), kNodesPerChunk);
    auto job = [&](unsigned member) {
        // The images of a batch of nodes are found first and their slots in both tables
        // fetched ahead, so that the scattered probes overlap.
        uint64_t images[3 * kBatch];
        std::size_t held = 0;
        const auto settle = [&] {
            for (std::size_t i = 0; i < held; ++i) {
                // An image carries its move in the low two bits: node 10 by move 2 is packed as
                // 42, and 42 >> 2 = 10, 42 & 3 = 2.
                const uint64_t u = images[i] >> 2;
                // False when this side already holds the node, from an earlier level or from
                // another thread, so a node enters one found list at most.
                if (!s.table.insert(u, static_cast<uint32_t>(images[i] & 3))) continue;
                if (other.table.contains(u)) {
                    uint64_t seen = met.load(std::memory_order_relaxed);
                    // Lowers met to u if u is smaller. A failed exchange reloads seen, and the
                    // loop ends once another thread has stored a smaller number.
                    while (u < seen && !met.compare_exchange_weak(seen, u)) {
                    }
                }
                if (!found[member].push(meter_, u)) refused[member] = true;
            }
            held = 0;
        };
        uint64_t begin = 0, end = 0;
        // After a meeting the threads finish the chunks they hold and take no more, so part of the
        // level may stay unexpanded.
        while (met.load(std::memory_order_relaxed) == UINT64_MAX && !refused[member] &&
               chunks.next(begin, end)) {
            for (uint64_t i = begin; i < end; ++i) {
                const point n = surface_.node(s.level[i]);
                for (uint32_t move = 0; move < 3; ++move) {
                    const uint64_t u = surface_.number(surface_.moved(n, move));
                    s.table.prefetch(u);
                    other.table.prefetch(u);
                    images[held++] = (u << 2) | move;
                }
                if (held == 3 * kBatch) settle();
            }
            // Settled at the end of each chunk, so that a meeting or a refusal is known before the
            // next one is taken.
            settle();
        }
    };
    // No more threads than chunks of the level.
    const uint64_t chunk_count = (s.level.size() + kNodesPerChunk - 1) / kNodesPerChunk;
    const unsigned threads = chunk_count < threads_ ? static_cast<unsigned>(chunk_count) : threads_;
    threads_run_ = std::max(threads_run_, run_on_threads(threads, job));
    uint64_t total = 0;
    for (unsigned t = 0; t < kMostThreads; ++t) {
        if (refused[t]) return VELMOR_ERR_NOMEM;
        total += found[t].size();
    }
    // insert does not count, so the new nodes are added here in one step after the threads are
    // done.
    s.table.add_count(total);
    meet = met.load();
    s.level.clear();
    // The path needs only the tables, so the next level is not assembled and depth stays as it
    // was.
    if (meet != UINT64_MAX) return VELMOR_OK;
    if (!s.level.reserve(meter_, total)) return VELMOR_ERR_NOMEM;
    for (unsigned t = 0; t < kMostThreads; ++t) {
        std::copy(found[t].data(), found[t].data() + found[t].size(),
                  s.level.data() + s.level.size());
        s.level.resize(s.level.size() + found[t].size());
    }
    ++s.depth;
    return VELMOR_OK;
}

// Appends v, its parent and so on up to the side's start. Applying the stored move to a node leads
// back to its parent because a move undoes itself; a move without that property would break the
// walk.
bool meeting_search::trace(const side &s, uint64_t v, growing_list &chain) const {
    for (;;) {
        if (!chain.push(meter_, v)) return false;
        const uint32_t move = s.table.move_of(v);
        if (move == parent_table::kRoot) return true;
        v = surface_.number(surface_.moved(surface_.node(v), move));
    }
}

velmor_status meeting_search::run(uint64_t from, uint64_t to, growing_list &path) {
    path.clear();
    // Equal ends are answered here with a path of one node; the search looks for a meeting only
    // among newly inserted nodes and would miss it.
    if (from == to) return path.push(meter_, from) ? VELMOR_OK : VELMOR_ERR_NOMEM;
    const uint64_t starts[2] = {from, to};
    for (unsigned k = 0; k < 2; ++k) {
        side &s = sides_[k];
        if (!s.table.hold(meter_, 1, 1) || !s.level.push(meter_, starts[k]))
            return VELMOR_ERR_NOMEM;
        s.table.insert(starts[k], parent_table::kRoot);
        s.table.add_count(1);
    }
    uint64_t meet = UINT64_MAX;
    while (meet == UINT64_MAX) {
        // The smaller level costs less to expand; on a tie the side of from goes.
        const unsigned k = sides_[1].level.size() < sides_[0].level.size() ? 1 : 0;
        if (const velmor_status st = expand(sides_[k], sides_[1 - k], meet); st != VELMOR_OK)
            return st;
        progress_.level(sides_[0].depth + sides_[1].depth, explored());
        if (meet == UINT64_MAX && sides_[k].level.size() == 0) return kNoPath;
    }
    // The chain from the meeting node back to `from`, reversed, then on to `to`.
    growing_list back;
    if (!trace(sides_[0], meet, back) || !path.reserve(meter_, back.size()))
        return VELMOR_ERR_NOMEM;
    // back runs from the meeting node to from, so it is copied in reverse: 9, 4, 1 becomes 1, 4,
    // 9.
    for (std::size_t i = back.size(); i-- > 0;)
        path.data()[back.size() - 1 - i] = back[i];
    path.resize(back.size());
    back.release_block();
    // The meeting node is already in path, so the second trace starts one step further on. If that
    // node is the root of this side, it is to itself and the path is complete.
    const uint32_t move = sides_[1].table.move_of(meet);
    if (move != parent_table::kRoot &&
        !trace(sides_[1], surface_.number(surface_.moved(surface_.node(meet), move)), path))
        return VELMOR_ERR_NOMEM;
    return VELMOR_OK;
}

}  // namespace velmor::distance_detail
