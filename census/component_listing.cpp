// The component table: see component_listing.hpp.
#include "component_listing.hpp"

#include <algorithm>
#include <atomic>

namespace velmor::census_detail {
namespace {

constexpr uint32_t kNoComponent = UINT32_MAX;

// The table is its own draft: while the first nodes are sought, an entry holds its size, its
// lowest row in x and in reserved whether its first node was found (kFound), and the union-find's
// parents hold, slot by slot, the number of the slot's component.
constexpr uint32_t kFound = 1;

class listing {
  public:
    explicit listing(census_state &st) : st_(st), pieces_(st.pieces) {}

    velmor_status run(counted_block<velmor_census_component> &table,
                      counted_block<uint32_t> *slot_component) {
        st_.forest.flatten(st_.threads);
        velmor_status status = number_components(table);
        if (status != VELMOR_OK) return status;
        status = find_first_nodes(table);
        if (status != VELMOR_OK) return status;
        return write_table(table, slot_component);
    }

  private:
    // Numbers the components in order of their lowest row (then of their smallest slot), adds
    // up their sizes, and writes every slot's component number over its parent, on the threads
    // in three passes over blocks of rows: the roots a block holds (a root is its set's smallest
    // slot, so numbering the roots in slot order numbers the components in that order), each
    // root's number with its slot kept in the entry's reserved, and then every slot's number,
    // its root's found by bisection among the entries.
    velmor_status number_components(counted_block<velmor_census_component> &table) {
        const row_conics &rows = pieces_.rows();
        const uint64_t blocks = (uint64_t{rows.size()} + kBlock - 1) / kBlock;
        counted_block<uint64_t> first;  // per block: the number of its first root
        if (!first.allocate(st_.meter, blocks)) return VELMOR_ERR_NOMEM;
        for_blocks(blocks, [&](uint64_t b) {
            uint64_t roots = 0;
            for_pieces_of_block(b, [&](uint32_t, uint32_t slot, const row_conic &, uint32_t) {
                roots += st_.forest.flat_root(slot) == slot ? 1 : 0;
            });
            first[b] = roots;
        });
        uint64_t count = 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            const uint64_t roots = first[b];
            first[b] = count;
            count += roots;
        }
        if (!table.allocate(st_.meter, count, true)) return VELMOR_ERR_NOMEM;
        velmor_census_component *entries = table.get();
        for_blocks(blocks, [&](uint64_t b) {
            uint64_t next = first[b];
            for_pieces_of_block(b, [&](uint32_t x, uint32_t slot, const row_conic &, uint32_t) {
                if (st_.forest.flat_root(slot) != slot) return;
                entries[next].x = x;
                entries[next].reserved = slot;
                ++next;
            });
        });
        std::atomic<uint64_t> total{0};
        uint32_t *number = st_.forest.data();
        for_blocks(blocks, [&](uint64_t b) {
            uint32_t last_root = UINT32_MAX, last_number = 0;
            uint64_t sum = 0, block_total = 0;
            auto flush = [&] {
                if (sum != 0)
                    std::atomic_ref<uint64_t>(entries[last_number].size)
                        .fetch_add(sum, std::memory_order_relaxed);
                sum = 0;
            };
            const row_conics &r = pieces_.rows();
            const uint32_t end =
                static_cast<uint32_t>(std::min<uint64_t>(r.size(), (b + 1) * kBlock));
            for (uint32_t x = static_cast<uint32_t>(b * kBlock); x < end; ++x) {
                const row_conic &row = r[x];
                for (uint32_t label = 0; label < row.slots; ++label) {
                    const uint32_t slot = row.first_slot + label;
                    if (!pieces_.is_piece(row, label)) {
                        number[slot] = kNoComponent;  // a larger mirror label: no node names it
                        continue;
                    }
                    const uint32_t root = number[slot];
                    if (root != last_root) {
                        flush();
                        last_root = root;
                        last_number = number_of_root(entries, count, root);
                    }
                    number[slot] = last_number;
                    const uint32_t size = pieces_.piece_size(row, label);
                    sum += size;
                    block_total += size;
                }
            }
            flush();
            total.fetch_add(block_total, std::memory_order_relaxed);
        });
        for (uint64_t i = 0; i < count; ++i)
            entries[i].reserved = 0;
        return total.load() == rows.node_count() ? VELMOR_OK : VELMOR_ERR_INCONSISTENT;
    }

    // The number of the component whose root is root: the entries hold the roots' slots in
    // increasing order.
    static uint32_t number_of_root(const velmor_census_component *entries, uint64_t count,
                                   uint32_t root) {
        const velmor_census_component *at = std::lower_bound(
            entries, entries + count, root,
            [](const velmor_census_component &e, uint32_t r) { return e.reserved < r; });
        return static_cast<uint32_t>(at - entries);
    }

    static constexpr uint64_t kBlock = 4096;

    // Calls body(b) for every block of kBlock rows, blocks handed out to the threads.
    template <class Body>
    void for_blocks(uint64_t blocks, Body body) {
        chunk_dispenser work(blocks, 1);
        auto job = [&](unsigned) {
            uint64_t begin = 0, end = 0;
            while (work.next(begin, end))
                body(begin);
        };
        run_on_threads(st_.threads, job);
    }

    // Calls body(x, slot, row, label) for every piece of block b's rows, in slot order.
    template <class Body>
    void for_pieces_of_block(uint64_t b, Body body) const {
        const row_conics &rows = pieces_.rows();
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(rows.size(), (b + 1) * kBlock));
        for (uint32_t x = static_cast<uint32_t>(b * kBlock); x < end; ++x) {
            const row_conic &row = rows[x];
            for (uint32_t label = 0; label < row.slots; ++label)
                if (pieces_.is_piece(row, label)) body(x, row.first_slot + label, row, label);
        }
    }

    [[nodiscard]] uint32_t component_of(uint32_t x, uint32_t y, uint32_t z) const {
        return st_.forest.data()[pieces_.slot(x, y, z)];
    }

    // Walks row x in velmor_build's order until every component whose lowest row it is has its
    // first node; `waiting` is how many those are.
    void walk_row(velmor_census_component *table, uint32_t x, uint32_t waiting) {
        const modulus &m = pieces_.mod();
        const reduced_coefficients s = pieces_.coefficients();
        const uint32_t p = m.p();
        const uint32_t half = (p + 1) / 2;
        const cyclic_logs &logs = st_.logs;
        // Δ(y) = (x² − 4)y² + (2Cx + 4B)y + (C² + 4Ax − 4x² + 4K)
        const uint32_t lead = m.sub(m.mul(x, x), m.residue(4));
        const uint32_t linear = m.add(m.mul(m.mul(2, s.C), x), m.mul(4, s.B));
        const uint32_t constant =
            m.add(m.sub(m.add(m.mul(s.C, s.C), m.mul(m.mul(4, s.A), x)), m.mul(4, m.mul(x, x))),
                  m.mul(4, s.K));
        uint64_t index = pieces_.rows()[x].first_node;
        for (uint32_t y = 0; y < p && waiting > 0; ++y) {
            const uint32_t d = m.add(m.mul(m.add(m.mul(lead, y), linear), y), constant);
            if (!logs.is_square(d)) continue;
            const uint32_t root = logs.smaller_root(d);
            const uint32_t sum = m.add(m.mul(x, y), s.C);  // m
            const uint32_t z0 = m.mul(m.add(sum, root), half);
            const uint32_t count = d == 0 ? 1 : 2;
            for (uint32_t k = 0; k < count && waiting > 0; ++k, ++index) {
                const uint32_t z = k == 0 ? z0 : m.mul(m.sub(sum, root), half);
                velmor_census_component &c = table[component_of(x, y, z)];
                // Only the thread walking row x writes the components whose lowest row it is.
                if (c.x != x || c.reserved == kFound) continue;
                c = velmor_census_component{index, c.size, x, y, z, kFound};
                --waiting;
            }
        }
    }

    velmor_status find_first_nodes(counted_block<velmor_census_component> &table) {
        // Runs of components sharing a lowest row, handed out to the threads.
        const uint64_t count = table.size();
        velmor_census_component *entries = table.get();
        chunk_dispenser runs(count, 1);
        auto job = [&](unsigned) {
            uint64_t begin = 0, end = 0;
            while (runs.next(begin, end)) {
                // Only the first component of a run walks its row.
                const uint32_t x = entries[begin].x;
                if (begin > 0 && entries[begin - 1].x == x) continue;
                uint32_t waiting = 0;
                for (uint64_t i = begin; i < count && entries[i].x == x; ++i)
                    ++waiting;
                walk_row(entries, x, waiting);
            }
        };
        st_.progress.phase(VELMOR_CENSUS_PHASE_LISTING, count);
        run_on_threads(st_.threads, job);
        for (uint64_t i = 0; i < count; ++i)
            if (entries[i].reserved != kFound) return VELMOR_ERR_INCONSISTENT;
        return VELMOR_OK;
    }

    // Sorts the table by first node. With the membership, each entry carries its number through
    // the sort, and every slot's number becomes its component's position.
    velmor_status write_table(counted_block<velmor_census_component> &table,
                              counted_block<uint32_t> *slot_component) {
        const uint64_t count = table.size();
        velmor_census_component *entries = table.get();
        for (uint64_t i = 0; i < count; ++i)
            entries[i].reserved = static_cast<uint32_t>(i);
        std::sort(entries, entries + count,
                  [](const velmor_census_component &a, const velmor_census_component &b) {
                      return a.first < b.first;
                  });
        if (slot_component == nullptr) {
            for (uint64_t i = 0; i < count; ++i)
                entries[i].reserved = 0;
            return VELMOR_OK;
        }
        counted_block<uint32_t> position;  // per number: the position in the table
        if (!position.allocate(st_.meter, count)) return VELMOR_ERR_NOMEM;
        for (uint64_t i = 0; i < count; ++i) {
            position[entries[i].reserved] = static_cast<uint32_t>(i);
            entries[i].reserved = 0;
        }
        uint32_t *number = st_.forest.data();
        for (uint64_t slot = 0; slot < st_.forest.size(); ++slot)
            if (number[slot] != kNoComponent) number[slot] = position[number[slot]];
        *slot_component = st_.forest.take();
        return VELMOR_OK;
    }

    census_state &st_;
    const piece_arithmetic &pieces_;
};
}  // namespace

velmor_status list_components(census_state &st, counted_block<velmor_census_component> &table,
                              counted_block<uint32_t> *slot_component) {
    listing l(st);
    return l.run(table, slot_component);
}

}  // namespace velmor::census_detail
