// The component table: see component_listing.hpp.
#include "component_listing.hpp"

#include <algorithm>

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
        st_.forest.flatten();
        velmor_status status = number_components(table);
        if (status != VELMOR_OK) return status;
        status = find_first_nodes(table);
        if (status != VELMOR_OK) return status;
        return write_table(table, slot_component);
    }

  private:
    // Numbers the components in order of their lowest row (then of their smallest slot), adds
    // up their sizes, and writes every slot's component number over its parent. A root is its
    // set's smallest slot, so it is met, and numbered, before the set's other slots, whose
    // parent is then already a number.
    velmor_status number_components(counted_block<velmor_census_component> &table) {
        const row_conics &rows = pieces_.rows();
        uint64_t count = 0;
        for (uint32_t x = 0; x < rows.size(); ++x) {
            const row_conic &row = rows[x];
            for (uint32_t label = 0; label < row.slots; ++label) {
                const uint32_t slot = row.first_slot + label;
                if (pieces_.is_piece(row, label) && st_.forest.flat_root(slot) == slot) ++count;
            }
        }
        if (!table.allocate(st_.meter, count, true)) return VELMOR_ERR_NOMEM;
        uint32_t *number = st_.forest.data();
        uint32_t next = 0;
        uint64_t total = 0;
        for (uint32_t x = 0; x < rows.size(); ++x) {
            const row_conic &row = rows[x];
            for (uint32_t label = 0; label < row.slots; ++label) {
                const uint32_t slot = row.first_slot + label;
                if (!pieces_.is_piece(row, label)) {
                    number[slot] = kNoComponent;  // a larger mirror label: no node names it
                    continue;
                }
                const uint32_t root = number[slot];
                if (root == slot) {
                    table[next].x = x;
                    number[slot] = next++;
                } else {
                    number[slot] = number[root];
                }
                const uint32_t size = pieces_.piece_size(row, label);
                table[number[slot]].size += size;
                total += size;
            }
        }
        return total == rows.node_count() ? VELMOR_OK : VELMOR_ERR_INCONSISTENT;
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
