// The component table: see component_listing.hpp.
#include "component_listing.hpp"

#include <algorithm>

namespace velmor::census_detail {
namespace {

constexpr uint32_t kNoComponent = UINT32_MAX;

struct component_draft {
    uint64_t size = 0;
    uint32_t lowest_row = 0;
    bool found = false;
    velmor_census_component entry{};
};

class listing {
  public:
    explicit listing(census_state &st) : st_(st), pieces_(st.pieces) {}

    velmor_status run(counted_block<velmor_census_component> &table,
                      counted_block<uint32_t> *slot_component) {
        st_.forest.flatten();
        velmor_status status = number_components();
        if (status != VELMOR_OK) return status;
        status = find_first_nodes();
        if (status != VELMOR_OK) return status;
        return write_table(table, slot_component);
    }

  private:
    // Numbers the components in order of their lowest row (then of their smallest slot), and
    // adds up their sizes. number_[root] is the component of the set whose root that is.
    velmor_status number_components() {
        const row_conics &rows = pieces_.rows();
        // Written and read at roots only: zero-filled on demand, its other pages never touched.
        if (!number_.allocate(st_.meter, st_.forest.size(), true)) return VELMOR_ERR_NOMEM;
        uint64_t count = 0;
        for (uint32_t x = 0; x < rows.size(); ++x) {
            const row_conic &row = rows[x];
            for (uint32_t label = 0; label < row.slots; ++label) {
                const uint32_t slot = row.first_slot + label;
                if (pieces_.is_piece(row, label) && st_.forest.flat_root(slot) == slot) ++count;
            }
        }
        if (!drafts_.allocate(st_.meter, count)) return VELMOR_ERR_NOMEM;
        uint32_t next = 0;
        uint64_t total = 0;
        for (uint32_t x = 0; x < rows.size(); ++x) {
            const row_conic &row = rows[x];
            for (uint32_t label = 0; label < row.slots; ++label) {
                const uint32_t slot = row.first_slot + label;
                if (!pieces_.is_piece(row, label)) continue;
                const uint32_t root = st_.forest.flat_root(slot);
                // A root is its set's smallest slot, so it is met before the set's other pieces.
                if (root == slot) {
                    number_[slot] = next;
                    drafts_[next] = component_draft{};
                    drafts_[next].lowest_row = x;
                    ++next;
                }
                const uint32_t size = pieces_.piece_size(row, label);
                drafts_[number_[root]].size += size;
                total += size;
            }
        }
        return total == rows.node_count() ? VELMOR_OK : VELMOR_ERR_INCONSISTENT;
    }

    [[nodiscard]] uint32_t component_of(uint32_t x, uint32_t y, uint32_t z) const {
        return number_[st_.forest.flat_root(pieces_.slot(x, y, z))];
    }

    // Walks row x in velmor_build's order until every component whose lowest row it is has its
    // first node; `waiting` is how many those are.
    void walk_row(uint32_t x, uint32_t waiting) {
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
                component_draft &c = drafts_[component_of(x, y, z)];
                // Only the thread walking row x writes the components whose lowest row it is.
                if (c.lowest_row != x || c.found) continue;
                c.found = true;
                c.entry = velmor_census_component{index, c.size, x, y, z, 0};
                --waiting;
            }
        }
    }

    velmor_status find_first_nodes() {
        // Runs of components sharing a lowest row, handed out to the threads.
        const uint64_t count = drafts_.size();
        chunk_dispenser runs(count, 1);
        auto job = [&](unsigned) {
            uint64_t begin = 0, end = 0;
            while (runs.next(begin, end)) {
                // Only the first component of a run walks its row.
                const uint32_t x = drafts_[begin].lowest_row;
                if (begin > 0 && drafts_[begin - 1].lowest_row == x) continue;
                uint32_t waiting = 0;
                for (uint64_t i = begin; i < count && drafts_[i].lowest_row == x; ++i)
                    ++waiting;
                walk_row(x, waiting);
            }
        };
        st_.progress.phase(VELMOR_CENSUS_PHASE_LISTING, count);
        run_on_threads(st_.threads, job);
        for (uint64_t i = 0; i < count; ++i)
            if (!drafts_[i].found) return VELMOR_ERR_INCONSISTENT;
        return VELMOR_OK;
    }

    velmor_status write_table(counted_block<velmor_census_component> &table,
                              counted_block<uint32_t> *slot_component) {
        const uint64_t count = drafts_.size();
        counted_block<uint32_t> order;
        if (!table.allocate(st_.meter, count) || !order.allocate(st_.meter, count))
            return VELMOR_ERR_NOMEM;
        for (uint64_t i = 0; i < count; ++i)
            order[i] = static_cast<uint32_t>(i);
        std::sort(order.get(), order.get() + count, [&](uint32_t a, uint32_t b) {
            return drafts_[a].entry.first < drafts_[b].entry.first;
        });
        for (uint64_t i = 0; i < count; ++i)
            table[i] = drafts_[order[i]].entry;
        if (slot_component == nullptr) return VELMOR_OK;
        // position[number] in the table, then every piece's slot to its component's position.
        counted_block<uint32_t> position;
        if (!position.allocate(st_.meter, count)) return VELMOR_ERR_NOMEM;
        for (uint64_t i = 0; i < count; ++i)
            position[order[i]] = static_cast<uint32_t>(i);
        const row_conics &rows = pieces_.rows();
        for (uint32_t x = 0; x < rows.size(); ++x) {
            const row_conic &row = rows[x];
            for (uint32_t label = 0; label < row.slots; ++label) {
                const uint32_t slot = row.first_slot + label;
                st_.forest.data()[slot] = pieces_.is_piece(row, label)
                                              ? position[number_[st_.forest.flat_root(slot)]]
                                              : kNoComponent;
            }
        }
        *slot_component = st_.forest.take();
        return VELMOR_OK;
    }

    census_state &st_;
    const piece_arithmetic &pieces_;
    counted_block<uint32_t> number_;  // per root slot: its component's number
    counted_block<component_draft> drafts_;
};

}  // namespace

velmor_status list_components(census_state &st, counted_block<velmor_census_component> &table,
                              counted_block<uint32_t> *slot_component) {
    listing l(st);
    return l.run(table, slot_component);
}

}  // namespace velmor::census_detail
