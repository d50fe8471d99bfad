// Listing a rank's rows of the orbit table (rank_listing.hpp).
#include "rank_listing.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "census_members.hpp"
#include "orbit_table.hpp"
#include "row_blocks.hpp"

namespace velmor::spectral::detail {
namespace {

// Per 8 words of the free marks, the free representatives before them.
constexpr unsigned kWordsPerRank = 8;
// Words of the marks joined by one MPI_Allreduce: well within an MPI count.
constexpr uint64_t kWordsPerJoin = uint64_t{1} << 24;

// Undoes point_key: x sits above bit 32, y in bits 16 to 31 and z in bits 0 to 15. Comparing keys
// as numbers therefore orders points by x, then y, then z, and y and z have to fit in 16 bits.
[[nodiscard]] point point_of(uint64_t key) noexcept {
    return {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key >> 16 & 0xFFFF),
            static_cast<uint32_t>(key & 0xFFFF)};
}

// Bit 2·(x·p + y) + r, r = 1 for the larger of the two z with this (x, y), as the one-process
// table marks its free representatives.
[[nodiscard]] uint64_t bit_of(const surface_moves &s, point v) noexcept {
    const uint64_t p = s.p;
    // The two roots sum to x·y + C modulo p, so the other root follows without solving the
    // equation; adding p keeps the subtraction from going below zero. With p = 7, C = 0 and the
    // point (2, 3, 5), the other root is 1, so r = 1 and the bit is 2·17 + 1 = 35. A double root
    // equals its partner and gets r = 0.
    const uint64_t other = (uint64_t{v.x} * v.y + s.c + p - v.z) % p;
    return 2 * (uint64_t{v.x} * p + v.y) + (v.z > other ? 1 : 0);
}

// The solutions z of the equation on a row (x, y), from a table of square roots modulo p.
class row_roots {
  public:
    row_roots(const surface_equation &s, heap_meter &meter) noexcept
        : s_(s), square_root_(meter, static_cast<std::size_t>(s.p)) {
        // A refused table is left unfilled, so the object must be tested with operator bool before
        // it is called.
        if (!square_root_) return;
        const uint64_t p = s_.p;
        for (uint64_t r = 0; r < p; ++r)
            square_root_[r] = VELMOR_NONE;
        // r and p − r have the same square, so half the range finds every square. Residues still
        // at VELMOR_NONE afterwards are the non-squares.
        for (uint64_t r = 0; r <= p / 2; ++r)
            if (square_root_[r * r % p] == VELMOR_NONE)
                square_root_[r * r % p] = static_cast<uint32_t>(r);
    }
    [[nodiscard]] explicit operator bool() const noexcept { return bool(square_root_); }

    // z² − (x·y + C)·z + (x² + y² − A·x − B·y − K) = 0, as census_members solves it; the
    // solutions into z, the smaller first; returns how many (0 to 2).
    unsigned operator()(uint32_t x, uint32_t y, uint32_t z[2]) const noexcept {
        const uint64_t p = s_.p;
        const uint64_t sum = (uint64_t{x} * y + s_.c) % p;
        // With coefficients below p, 2·p² outweighs A·x + B·y and the extra p outweighs K, so the
        // unsigned expression stays non-negative before it is reduced.
        const uint64_t product = (uint64_t{x} * x + uint64_t{y} * y + 2 * p * p -
                                  uint64_t{s_.a} * x - uint64_t{s_.b} * y + p - s_.k) %
                                 p;
        unsigned count = 0;
        // The formula below divides by 2, which has no inverse modulo 2, so both candidates are
        // simply tried, already in ascending order.
        if (p == 2) {
            for (uint32_t t = 0; t < 2; ++t)
                if ((t * t + p - sum * t + product) % p == 0) z[count++] = t;
            return count;
        }
        // This is sum² − 4·product, with p − product standing in for −product to avoid a negative
        // value.
        const uint64_t discriminant = (sum * sum + 4 * (p - product)) % p;
        const uint32_t root = square_root_[discriminant];
        if (root == VELMOR_NONE) return 0;
        // The inverse of 2 modulo an odd p. With p = 7 it is 4; for sum 6 and product 5 the
        // discriminant is 2 and its stored root is 3, so the formulas give (6 − 3)·4 = 5 and (6 +
        // 3)·4 = 1 modulo 7.
        const uint64_t half = (p + 1) / 2;
        z[0] = static_cast<uint32_t>((sum + p - root) % p * half % p);
        if (root == 0) return 1;
        z[1] = static_cast<uint32_t>((sum + root) % p * half % p);
        // Halving modulo p can reverse the order, as in 5 and 1 above. The free marks name a root
        // as smaller or larger, so the order must hold for every caller.
        if (z[1] < z[0]) std::swap(z[0], z[1]);
        return 2;
    }

  private:
    surface_equation s_;
    metered_array<uint32_t> square_root_;
};

// What a member of the team saw of its rows.
struct member_tally {
    uint64_t weight = 0;  // Σ |orbit| over the representatives seen
    uint64_t free = 0;
    // The first pass counts special representatives here; before the second pass it is turned into
    // the member's next write position.
    uint64_t special = 0;
    char pad[40];  // a cache line each
};

// A representative whose stabiliser is not 1, with the point packed as a key so that sorting and
// searching compare one integer.
struct special_orbit {
    uint64_t key;
    uint32_t stabiliser;
};

// The listing: visit(member, v, form) for every representative of the component with x in this
// rank's range, each member of the team over a part of it.
class rank_lister {
  public:
    // Keeps references, so the census, canonicaliser and roots must outlive the lister. Rounding
    // down both ends makes each rank's range begin where the previous one stops: p = 7 over 3
    // ranks gives [0, 2), [2, 4) and [4, 7).
    rank_lister(const velmor_census &census, uint64_t component, const canonicaliser &canon,
                const row_roots &roots, uint32_t p, int rank, int ranks) noexcept
        : census_(census),
          component_(component),
          canon_(canon),
          roots_(roots),
          first_x_(static_cast<uint32_t>(uint64_t{p} * static_cast<uint64_t>(rank) /
                                         static_cast<uint64_t>(ranks))),
          last_x_(static_cast<uint32_t>(uint64_t{p} * static_cast<uint64_t>(rank + 1) /
                                        static_cast<uint64_t>(ranks))),
          p_(p) {}

    // The members call visit concurrently, so it may write only to its member's own state or
    // atomically. The split depends only on the range and the team's size, so a second call with
    // the same team gives each member the same points in the same order; list_rank_rows relies on
    // this to fill slots counted earlier.
    template <class Visit>
    void list(thread_team &team, Visit &&visit) const noexcept {
        auto share = [&](unsigned member, unsigned size) {
            const uint64_t width = last_x_ - first_x_;
            const uint32_t first = first_x_ + static_cast<uint32_t>(width * member / size);
            const uint32_t last = first_x_ + static_cast<uint32_t>(width * (member + 1) / size);
            for (uint32_t x = first; x < last; ++x)
                for (uint32_t y = 0; y < p_; ++y) {
                    uint32_t z[2];
                    const unsigned count = roots_(x, y, z);
                    for (unsigned k = 0; k < count; ++k) {
                        const point v{x, y, z[k]};
                        const canonical_form form = canon_(v);
                        // Every point of an orbit leads to the same representative, so keeping
                        // only the point that equals it visits an orbit once over all ranks.
                        if (!(form.rep == v)) continue;
                        uint64_t found = 0;
                        // A failed lookup is treated like a point of another component. If that
                        // loses an orbit, the weight check in list_rank_rows notices the
                        // shortfall.
                        if (velmor_census_component_of(&census_, x, y, z[k], &found) == VELMOR_OK &&
                            found == component_)
                            visit(member, v, form);
                    }
                }
        };
        team.run(share);
    }

  private:
    const velmor_census &census_;
    uint64_t component_;
    const canonicaliser &canon_;
    const row_roots &roots_;
    uint32_t first_x_, last_x_, p_;
};

// The free marks joined over the ranks, in pieces.
void join_marks(uint64_t *words, uint64_t count, MPI_Comm comm) noexcept {
    for (uint64_t first = 0; first < count; first += kWordsPerJoin) {
        const uint64_t n = count - first < kWordsPerJoin ? count - first : kWordsPerJoin;
        // Each rank has set bits only for its own x, and OR merges them even where two ranks'
        // ranges meet inside one word. Every rank must pass the same count, or the number of
        // collective calls would differ.
        MPI_Allreduce(MPI_IN_PLACE, words + first, static_cast<int>(n), MPI_UINT64_T, MPI_BOR,
                      comm);
    }
}

// Where the listing stands while the rows are worked out: the joined marks and their ranks, and
// the special representatives of every rank, sorted.
struct joined_listing {
    metered_array<uint64_t> free_bits;
    // Entry b counts the marks before block b; one further entry at the end holds the total.
    metered_array<uint32_t> free_rank;
    metered_array<uint64_t> special_key;
    metered_array<uint32_t> special_stabiliser;
    uint32_t free = 0, specials = 0;

    // The number of marks below this bit, which is the free orbit's number in the whole table. For
    // bit 1000, in word 15, it takes the stored count of block 1, adds the marks of words 8 to 14,
    // then those in the low 40 bits of word 15.
    [[nodiscard]] uint32_t rank_of(uint64_t bit) const noexcept {
        const uint64_t word = bit / 64;
        const uint64_t first = word / kWordsPerRank * kWordsPerRank;
        uint32_t rank = free_rank[word / kWordsPerRank];
        for (uint64_t w = first; w < word; ++w)
            rank += static_cast<uint32_t>(__builtin_popcountll(free_bits[w]));
        const uint64_t below = free_bits[word] & ((uint64_t{1} << (bit % 64)) - 1);
        return rank + static_cast<uint32_t>(__builtin_popcountll(below));
    }
    // To be asked before rank_of, which returns a plausible number for an unmarked bit too.
    [[nodiscard]] bool marked(uint64_t bit) const noexcept {
        return (free_bits[bit / 64] >> (bit % 64) & 1) != 0;
    }
};

// Every rank's special representatives to every rank, sorted by key.
[[nodiscard]] velmor_status gather_specials(const special_orbit *mine, uint32_t count,
                                            MPI_Comm comm, heap_meter &meter,
                                            joined_listing &j) noexcept {
    int ranks = 1;
    MPI_Comm_size(comm, &ranks);
    const std::size_t n = static_cast<std::size_t>(ranks);
    metered_array<int> counts(meter, n), firsts(meter, n);
    const int own = static_cast<int>(count);
    velmor_status status = counts && firsts ? VELMOR_OK : VELMOR_ERR_NOMEM;
    // Ranks leave together on a failure anywhere; one returning alone would leave the others
    // waiting in the next collective call.
    if (const velmor_status all = agree(status, comm); all != VELMOR_OK) return all;
    MPI_Allgather(&own, 1, MPI_INT, counts.data(), 1, MPI_INT, comm);
    uint64_t total = 0;
    // Running sums place the ranks' pieces end to end: counts 2, 0, 3 give firsts 0, 2, 2 and a
    // total of 5.
    for (std::size_t r = 0; r < n; ++r) {
        firsts[r] = static_cast<int>(total);
        total += static_cast<uint64_t>(counts[r]);
    }
    metered_array<uint64_t> mine_keys(meter, count), keys(meter, total);
    metered_array<uint32_t> mine_stabilisers(meter, count), stabilisers(meter, total);
    metered_array<special_orbit> sorted(meter, total);
    // MPI takes the counts and offsets as int, so a total beyond that range is refused here as
    // well, before the gathering.
    if (!mine_keys || !keys || !mine_stabilisers || !stabilisers || !sorted || total > INT32_MAX)
        status = VELMOR_ERR_NOMEM;
    if (const velmor_status all = agree(status, comm); all != VELMOR_OK) return all;
    for (uint32_t k = 0; k < count; ++k) {
        mine_keys[k] = mine[k].key;
        mine_stabilisers[k] = mine[k].stabiliser;
    }
    MPI_Allgatherv(mine_keys.data(), own, MPI_UINT64_T, keys.data(), counts.data(), firsts.data(),
                   MPI_UINT64_T, comm);
    MPI_Allgatherv(mine_stabilisers.data(), own, MPI_UINT32_T, stabilisers.data(), counts.data(),
                   firsts.data(), MPI_UINT32_T, comm);
    for (uint64_t k = 0; k < total; ++k)
        sorted[k] = {keys[k], stabilisers[k]};
    // Each representative was listed by one rank only, so the keys are distinct and every rank
    // arrives at the identical order. That order numbers the special orbits, so it must not differ
    // between ranks.
    std::sort(sorted.data(), sorted.data() + total,
              [](const special_orbit &a, const special_orbit &b) { return a.key < b.key; });
    for (uint64_t k = 0; k < total; ++k) {
        keys[k] = sorted[k].key;
        stabilisers[k] = sorted[k].stabiliser;
    }
    j.special_key = std::move(keys);
    j.special_stabiliser = std::move(stabilisers);
    j.specials = static_cast<uint32_t>(total);
    return VELMOR_OK;
}

// The representatives of free orbits [first, first + count) of the whole table, as keys, from
// the joined marks: bit 2·(x·p + y) + r names the smaller (r = 0) or larger root z of row (x, y).
void own_free_keys(const joined_listing &j, const row_roots &roots, uint32_t p, uint32_t first,
                   uint32_t count, uint64_t *keys) noexcept {
    // An empty share may begin at the total, where no mark is left to find.
    if (count == 0) return;
    // The block of 8 words whose first rank is the last not above first, then word by word.
    const uint32_t *rank = j.free_rank.data();
    // Leaves out the closing total, which starts no block.
    const uint64_t blocks = j.free_rank.size() - 1;
    uint64_t lo = 0, hi = blocks;
    // Keeps rank[lo] at or below first. Blocks without marks repeat the count of the block after
    // them, and taking the last equal entry passes over them.
    while (hi - lo > 1) {
        const uint64_t mid = (lo + hi) / 2;
        (rank[mid] <= first ? lo : hi) = mid;
    }
    uint64_t word = lo * kWordsPerRank;
    uint32_t index = rank[lo];
    uint32_t done = 0;
    // Ends only once count keys are written, so first + count must not exceed the number of marks.
    for (; done < count; ++word) {
        for (uint64_t bits = j.free_bits[word]; bits != 0 && done < count; bits &= bits - 1) {
            // Passes over the block's marks that come before the share: with rank[lo] = 10 and
            // first = 12, two are skipped.
            if (index++ < first) continue;
            const uint64_t bit = word * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
            const uint64_t pair = bit / 2;
            const uint32_t x = static_cast<uint32_t>(pair / p), y = static_cast<uint32_t>(pair % p);
            uint32_t z[2] = {0, 0};
            const unsigned n = roots(x, y, z);
            // Reverses bit_of: with p = 7, bit 35 gives pair 17, hence x = 2, y = 3 and the larger
            // root. A double root has only z[0].
            keys[done++] = point_key({x, y, n == 2 && (bit & 1) ? z[1] : z[0]});
        }
    }
}

}  // namespace

// Lists the representatives twice, first to count and mark them, then to store the special ones in
// exactly sized space. The component index is used unchecked and must exist in the census. out is
// assigned only at the very end, so a failure leaves it untouched.
velmor_status list_rank_rows(const velmor_census &census, uint64_t component, element_set group,
                             thread_team &team, MPI_Comm comm, heap_meter &meter,
                             rank_rows &out) noexcept {
    int rank = 0, ranks = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &ranks);
    const surface_equation e = reduced_equation(census.a, census.b, census.c, census.d, census.p);
    const surface_moves surface{e.p, e.a, e.b, e.c};
    const canonicaliser canon(group, e.p);
    const uint64_t group_order = order(group);
    const uint64_t nodes = census.components[component].size;

    // The marks of this rank's rows, then every rank's.
    const uint64_t bits = 2 * uint64_t{e.p} * e.p;
    const uint64_t words = (bits + 63) / 64;
    const uint64_t rank_blocks = (words + kWordsPerRank - 1) / kWordsPerRank;
    joined_listing j;
    const row_roots roots(e, meter);
    j.free_bits = metered_array<uint64_t>(meter, words);
    j.free_rank = metered_array<uint32_t>(meter, rank_blocks + 1);
    metered_array<member_tally> tally(meter, team.size());
    velmor_status status =
        roots && j.free_bits && j.free_rank && tally ? VELMOR_OK : VELMOR_ERR_NOMEM;
    if (const velmor_status all = agree(status, comm); all != VELMOR_OK) return all;
    // Marks are only ever OR-ed in, by the members and then by the ranks, so every word has to
    // start at zero.
    std::memset(j.free_bits.data(), 0, words * sizeof(uint64_t));
    for (unsigned m = 0; m < team.size(); ++m)
        tally[m] = member_tally{};
    const rank_lister lister(census, component, canon, roots, e.p, rank, ranks);
    lister.list(team, [&](unsigned member, point v, const canonical_form &f) {
        member_tally &t = tally[member];
        // An orbit has as many points as the group's order divided by its stabiliser's: order 4
        // with a stabiliser of order 2 gives 2 points. Summed over all representatives this must
        // reach the component's size.
        t.weight += group_order / order(f.stabiliser);
        if (f.stabiliser == 1) {
            const uint64_t bit = bit_of(surface, v);
            // One x covers 2·p bits, rarely whole words, so members working on neighbouring x can
            // touch the same word and a plain OR could lose a mark. Relaxed order is enough
            // because the words are read only after the listing returns.
            std::atomic_ref<uint64_t>(j.free_bits[bit / 64])
                .fetch_or(uint64_t{1} << (bit % 64), std::memory_order_relaxed);
            ++t.free;
        } else {
            ++t.special;
        }
    });
    uint64_t seen[3] = {}, all_seen[3] = {};
    for (unsigned m = 0; m < team.size(); ++m) {
        seen[0] += tally[m].weight;
        seen[1] += tally[m].free;
        seen[2] += tally[m].special;
    }
    MPI_Allreduce(seen, all_seen, 3, MPI_UINT64_T, MPI_SUM, comm);
    // The weight test catches orbits lost or counted twice; the second test keeps every orbit
    // number within 32 bits, which also keeps the running count below from wrapping.
    if (all_seen[0] != nodes || all_seen[1] + all_seen[2] >= (uint64_t{1} << 32))
        return VELMOR_ERR_INCONSISTENT;  // the sums are every rank's
    join_marks(j.free_bits.data(), words, comm);
    uint32_t running = 0;
    for (uint64_t r = 0; r < rank_blocks; ++r) {
        j.free_rank[r] = running;
        for (uint64_t w = r * kWordsPerRank; w < (r + 1) * kWordsPerRank && w < words; ++w)
            running += static_cast<uint32_t>(__builtin_popcountll(j.free_bits[w]));
    }
    j.free_rank[rank_blocks] = running;
    // Two representatives sharing one bit would leave fewer marks than were counted.
    if (running != all_seen[1]) return VELMOR_ERR_INCONSISTENT;
    j.free = running;

    // The special representatives of this rank's rows, then every rank's, sorted.
    {
        metered_array<special_orbit> specials(meter, seen[2]);
        status = specials ? VELMOR_OK : VELMOR_ERR_NOMEM;
        if (const velmor_status all = agree(status, comm); all != VELMOR_OK) return all;
        uint64_t offset = 0;
        // Turns the members' counts into starting offsets: 3, 0, 2 become 0, 3, 3. Each member
        // then fills its own stretch of specials without locking.
        for (unsigned m = 0; m < team.size(); ++m) {
            const uint64_t own = tally[m].special;
            tally[m].special = offset;
            offset += own;
        }
        lister.list(team, [&](unsigned member, point v, const canonical_form &f) {
            if (f.stabiliser != 1) specials[tally[member].special++] = {point_key(v), f.stabiliser};
        });
        if (const velmor_status gathered =
                gather_specials(specials.data(), static_cast<uint32_t>(seen[2]), comm, meter, j);
            gathered != VELMOR_OK)
            return gathered;
    }

    // This rank's rows: its free orbits' representatives from the marks, then every row's moves.
    rank_rows rows;
    rows.surface = surface;
    rows.group = group;
    rows.nodes = nodes;
    rows.free_count = j.free;
    rows.special_count = j.specials;
    // Neighbouring ranks use the same boundary from share_begin, so the shares cover the free
    // orbits without gap or overlap.
    rows.first_free = share_begin(rank, ranks, j.free);
    rows.own_free = share_begin(rank + 1, ranks, j.free) - rows.first_free;
    // Every rank keeps the rows of all special orbits, placed after its own free ones; only the
    // free orbits are divided.
    const uint32_t row_count = rows.own_free + rows.special_count;
    metered_array<uint64_t> own_key(meter, rows.own_free);
    rows.target = metered_array<uint32_t>(meter, 3 * std::size_t{row_count});
    rows.element = metered_array<uint8_t>(meter, 3 * std::size_t{row_count});
    status = own_key && rows.target && rows.element ? VELMOR_OK : VELMOR_ERR_NOMEM;
    if (const velmor_status all = agree(status, comm); all != VELMOR_OK) return all;
    own_free_keys(j, roots, e.p, rows.first_free, rows.own_free, own_key.data());
    // Set from several blocks at once, hence atomic; a rank's failure is shared only after its
    // whole loop.
    std::atomic<bool> outside{false};
    for_each_block(team, row_count, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
        for (uint32_t i = begin; i < end; ++i) {
            const point rep =
                point_of(i < rows.own_free ? own_key[i] : j.special_key[i - rows.own_free]);
            for (unsigned k = 0; k < 3; ++k) {
                // A move generally lands on some other point of an orbit, so it is brought to the
                // representative before its number is looked up.
                const canonical_form f = canon(move(surface, rep, k));
                uint32_t index = 0;
                if (f.stabiliser == 1) {
                    const uint64_t bit = bit_of(surface, f.rep);
                    if (!j.marked(bit)) {
                        outside.store(true, std::memory_order_relaxed);
                        continue;
                    }
                    index = j.rank_of(bit);
                } else {
                    const uint64_t key = point_key(f.rep);
                    const uint64_t *first = j.special_key.data();
                    // Works because gather_specials left the keys sorted; the position found is
                    // also the orbit's place among the specials.
                    const uint64_t *found = std::lower_bound(first, first + j.specials, key);
                    if (found == first + j.specials || *found != key) {
                        outside.store(true, std::memory_order_relaxed);
                        continue;
                    }
                    // Special orbits are numbered after all free orbits of the whole table, not
                    // just after this rank's own.
                    index = j.free + static_cast<uint32_t>(found - first);
                }
                rows.target[3 * std::size_t{i} + k] = index;
                rows.element[3 * std::size_t{i} + k] = f.element;
            }
        }
    });
    // Skipped moves left their target and element unwritten, so the rows must be dropped on every
    // rank if any rank met one.
    status = outside.load() ? VELMOR_ERR_NEIGHBOR : VELMOR_OK;
    if (const velmor_status all = agree(status, comm); all != VELMOR_OK) return all;
    rows.special_stabiliser = std::move(j.special_stabiliser);
    out = std::move(rows);
    return VELMOR_OK;
}

}  // namespace velmor::spectral::detail
