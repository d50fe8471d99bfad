// A rank's share of the orbit table and the exchange between the ranks (rank_share.hpp).
#include "rank_share.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "row_blocks.hpp"

namespace velmor::spectral::detail {
namespace {

// The most orbits an exchange may move to or from one rank: three doubles each within an int.
constexpr uint64_t kMostExchangedOrbits = INT_MAX / 3;

// The rank whose share holds free orbit g.
[[nodiscard]] int owner_of(uint32_t g, int ranks, uint32_t free) noexcept {
    int r = static_cast<int>(uint64_t{g} * static_cast<uint64_t>(ranks) / free);
    while (r + 1 < ranks && share_begin(r + 1, ranks, free) <= g)
        ++r;
    while (r > 0 && share_begin(r, ranks, free) > g)
        --r;
    return r;
}

// Marks in far (a bit per free orbit of the whole table) the free orbits outside
// [first, first + own) that the rows of the own free orbits and of the special orbits read.
void mark_far(const rank_rows &whole, uint32_t first, uint32_t own, uint64_t *far) noexcept {
    const uint32_t free = whole.free_count;
    const auto mark_row = [&](uint32_t i) {
        for (unsigned k = 0; k < 3; ++k) {
            const uint32_t t = whole.target[3 * whole.row(i) + k];
            if (t < free && (t < first || t - first >= own)) far[t / 64] |= uint64_t{1} << (t % 64);
        }
    };
    for (uint32_t i = first; i < first + own; ++i)
        mark_row(i);
    for (uint32_t i = free; i < whole.orbits(); ++i)
        mark_row(i);
}

// The rank's own free orbits in the order a breadth-first search over the moves among them
// reaches them, as the one-process table numbers its free orbits (orbit_table.hpp): an orbit's
// own images then lie mostly near it, and a pass finds them in cache. Fills s.own_order and
// s.own_index; false when the heap refused them.
[[nodiscard]] bool own_breadth_first(const rank_rows &whole, heap_meter &meter,
                                     rank_share &s) noexcept {
    constexpr uint32_t kUnreached = UINT32_MAX;
    const uint32_t own = s.own_free, first = s.first_free;
    s.own_order = metered_array<uint32_t>(meter, own);
    s.own_index = metered_array<uint32_t>(meter, own);
    if (!s.own_order || !s.own_index) return false;
    uint32_t *order = s.own_order.data(), *index = s.own_index.data();
    for (uint32_t i = 0; i < own; ++i)
        index[i] = kUnreached;
    uint32_t reached = 0;
    for (uint32_t root = 0; root < own; ++root) {
        if (index[root] != kUnreached) continue;
        index[root] = reached;
        order[reached++] = root;
        for (uint32_t head = index[root]; head < reached; ++head) {
            const std::size_t row = whole.row(first + order[head]);
            for (unsigned k = 0; k < 3; ++k) {
                const uint32_t t = whole.target[3 * row + k];
                if (t < first || t - first >= own) continue;
                if (index[t - first] == kUnreached) {
                    index[t - first] = reached;
                    order[reached++] = t - first;
                }
            }
        }
    }
    return true;
}

// The rank's table and the far orbits it reads, in the whole table's order (without the
// exchange): VELMOR_ERR_NOMEM or VELMOR_ERR_RANGE.
[[nodiscard]] velmor_status local_table(const rank_rows &whole, heap_meter &meter, rank_share &s,
                                        metered_array<uint32_t> &far) noexcept {
    const uint32_t free = whole.free_count;

    // The far orbits, in the whole table's order.
    metered_array<uint64_t> far_bits(meter, std::size_t{free} / 64 + 1);
    if (!far_bits) return VELMOR_ERR_NOMEM;
    std::memset(far_bits.data(), 0, far_bits.size() * sizeof(uint64_t));
    mark_far(whole, s.first_free, s.own_free, far_bits.data());
    uint64_t far_count = 0;
    for (std::size_t w = 0; w < far_bits.size(); ++w)
        far_count += static_cast<uint64_t>(__builtin_popcountll(far_bits[w]));
    if (far_count > kMostExchangedOrbits) return VELMOR_ERR_RANGE;
    s.far_free = static_cast<uint32_t>(far_count);
    far = metered_array<uint32_t>(meter, s.far_free);
    if (!far) return VELMOR_ERR_NOMEM;
    {
        uint32_t next = 0;
        for (std::size_t w = 0; w < far_bits.size(); ++w)
            for (uint64_t bits = far_bits[w]; bits != 0; bits &= bits - 1)
                far[next++] =
                    static_cast<uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(bits)));
    }
    far_bits.reset();
    if (!own_breadth_first(whole, meter, s)) return VELMOR_ERR_NOMEM;

    // The table in this rank's order.
    orbit_table &t = s.table;
    t.surface = whole.surface;
    t.group = whole.group;
    t.nodes = whole.nodes;
    t.free_count = s.own_free + s.far_free;
    t.special_count = s.specials;
    t.special_stabiliser = metered_array<uint32_t>(meter, s.specials);
    t.target = metered_array<uint32_t>(meter, 3 * std::size_t{s.orbits()});
    t.element = metered_array<uint8_t>(meter, 3 * std::size_t{s.orbits()});
    if (!t.special_stabiliser || !t.target || !t.element) return VELMOR_ERR_NOMEM;
    std::memcpy(t.special_stabiliser.data(), whole.special_stabiliser.data(),
                sizeof(uint32_t) * s.specials);
    std::memset(t.target.data(), 0, sizeof(uint32_t) * t.target.size());
    std::memset(t.element.data(), 0, t.element.size());
    const auto local_of = [&](uint32_t g) -> uint32_t {
        if (g >= free) return s.own_free + s.far_free + (g - free);
        if (g >= s.first_free && g - s.first_free < s.own_free)
            return s.own_index[g - s.first_free];
        return s.own_free +
               static_cast<uint32_t>(std::lower_bound(far.data(), far.data() + s.far_free, g) -
                                     far.data());
    };
    const auto copy_row = [&](uint32_t from, uint32_t to) {
        for (unsigned k = 0; k < 3; ++k) {
            t.target[3 * std::size_t{to} + k] = local_of(whole.target[3 * whole.row(from) + k]);
            t.element[3 * std::size_t{to} + k] = whole.element[3 * whole.row(from) + k];
        }
    };
    for (uint32_t i = 0; i < s.own_free; ++i)
        copy_row(s.first_free + s.own_order[i], i);
    for (uint32_t j = 0; j < s.specials; ++j)
        copy_row(free + j, s.own_free + s.far_free + j);
    return VELMOR_OK;
}

}  // namespace

velmor_status agree(velmor_status mine, MPI_Comm comm) noexcept {
    int status = static_cast<int>(mine), all = 0;
    MPI_Allreduce(&status, &all, 1, MPI_INT, MPI_MIN, comm);
    return static_cast<velmor_status>(all);
}

uint32_t share_begin(int r, int ranks, uint32_t free) noexcept {
    return static_cast<uint32_t>(uint64_t{free} * static_cast<uint64_t>(r) /
                                 static_cast<uint64_t>(ranks));
}

velmor_status share_of(const rank_rows &whole, MPI_Comm comm, heap_meter &meter,
                       rank_share &out) noexcept {
    rank_share s;
    MPI_Comm_rank(comm, &s.rank);
    MPI_Comm_size(comm, &s.ranks);
    const uint32_t free = whole.free_count;
    s.global_free = free;
    s.first_free = whole.first_free;
    s.own_free = whole.own_free;
    s.specials = whole.special_count;
    metered_array<uint32_t> far;
    velmor_status status = local_table(whole, meter, s, far);

    // Who sends what: the far orbits come from their ranks in order, so each rank's are a run.
    const std::size_t ranks = static_cast<std::size_t>(s.ranks);
    s.receive_count = metered_array<int>(meter, ranks);
    s.receive_first = metered_array<int>(meter, ranks);
    s.send_count = metered_array<int>(meter, ranks);
    s.send_first = metered_array<int>(meter, ranks);
    if (status == VELMOR_OK &&
        (!s.receive_count || !s.receive_first || !s.send_count || !s.send_first))
        status = VELMOR_ERR_NOMEM;
    if (const velmor_status all = agree(status, comm); all != VELMOR_OK) return all;
    std::memset(s.receive_count.data(), 0, sizeof(int) * ranks);
    for (uint32_t f = 0; f < s.far_free; ++f)
        ++s.receive_count[static_cast<std::size_t>(owner_of(far[f], s.ranks, free))];
    MPI_Alltoall(s.receive_count.data(), 1, MPI_INT, s.send_count.data(), 1, MPI_INT, comm);
    uint64_t sent = 0, received = 0;
    for (std::size_t r = 0; r < ranks; ++r) {
        s.receive_first[r] = static_cast<int>(received);
        s.send_first[r] = static_cast<int>(sent);
        received += static_cast<uint64_t>(s.receive_count[r]);
        sent += static_cast<uint64_t>(s.send_count[r]);
    }
    if (sent > kMostExchangedOrbits) status = VELMOR_ERR_RANGE;
    if (status == VELMOR_OK) {
        s.send_orbit = metered_array<uint32_t>(meter, sent);
        if (!s.send_orbit) status = VELMOR_ERR_NOMEM;
    }
    if (const velmor_status all = agree(status, comm); all != VELMOR_OK) return all;
    // The orbits each rank asks for, by their whole-table numbers, then made this rank's own.
    MPI_Alltoallv(far.data(), s.receive_count.data(), s.receive_first.data(), MPI_UINT32_T,
                  s.send_orbit.data(), s.send_count.data(), s.send_first.data(), MPI_UINT32_T,
                  comm);
    for (std::size_t k = 0; k < sent; ++k) {
        const uint32_t g = s.send_orbit[k];
        if (g < s.first_free || g - s.first_free >= s.own_free) status = VELMOR_ERR_INCONSISTENT;
        s.send_orbit[k] = s.own_index[g - s.first_free];
    }
    status = agree(status, comm);
    if (status == VELMOR_OK) out = std::move(s);
    return status;
}

}  // namespace velmor::spectral::detail
