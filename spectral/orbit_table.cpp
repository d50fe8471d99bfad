// Building the orbit table (see orbit_table.hpp).
#include "orbit_table.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "row_blocks.hpp"

namespace velmor::spectral::detail {
namespace {

// One running count covers 8 words, or 512 bits, of the map: 4 bytes of rank per 64 bytes of bits,
// while a lookup counts at most 7 whole words and part of an eighth.
constexpr unsigned kWordsPerRank = 8;

// The inverse of point_key. It needs y and z below 2^16, as the key gives them 16 bits each.
[[nodiscard]] point point_of(uint64_t key) noexcept {
    return {static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key >> 16 & 0xFFFF),
            static_cast<uint32_t>(key & 0xFFFF)};
}

// Bit 2·(x·p + y) + r of the map, r = 1 for the larger of the two z with this (x, y): the other
// is x·y + C − z.
[[nodiscard]] uint64_t bit_of(const surface_moves &s, point v) noexcept {
    const uint64_t p = s.p;
    // Adding p before subtracting v.z keeps the unsigned value from wrapping. With p = 7, c = 0, x
    // = 1, y = 3, the point z = 1 has other = 9 mod 7 = 2 and gets bit 20, while z = 2 has other =
    // 1 and gets bit 21. Where both z coincide, r is 0.
    const uint64_t other = (uint64_t{v.x} * v.y + s.c + p - v.z) % p;
    return 2 * (uint64_t{v.x} * p + v.y) + (v.z > other ? 1 : 0);
}

[[nodiscard]] bool bit_set(const uint64_t *bits, uint64_t bit) noexcept {
    return (bits[bit / 64] >> (bit % 64) & 1) != 0;
}

// The number of marked bits below bit. For bit 700 (word 10) that is free_rank[1], plus words 8
// and 9, plus the low 60 bits of word 10. An unmarked bit also yields a number, so a caller unsure
// of the bit tests bit_set first.
[[nodiscard]] uint32_t rank_of(const orbit_table &t, uint64_t bit) noexcept {
    const uint64_t word = bit / 64;
    const uint64_t first = word / kWordsPerRank * kWordsPerRank;
    uint32_t rank = t.free_rank[word / kWordsPerRank];
    for (uint64_t w = first; w < word; ++w)
        rank += static_cast<uint32_t>(__builtin_popcountll(t.free_bits[w]));
    const uint64_t below = t.free_bits[word] & ((uint64_t{1} << (bit % 64)) - 1);
    return rank + static_cast<uint32_t>(__builtin_popcountll(below));
}

// Counts of the first pass, per member of the team.
struct member_counts {
    uint64_t weight = 0;  // Σ |orbit| over the representatives seen
    uint32_t free = 0;
    // After the first pass this is reused as the member's next write position among the special
    // orbits.
    uint32_t special = 0;
    char pad[48];  // a cache line each
};

// Key and stabiliser travel together so that sorting by key keeps each pair intact.
struct special_orbit {
    uint64_t key;
    uint32_t stabiliser;
};

// The free orbits renumbered in the order a breadth-first search over the moves reaches them,
// from orbit 0 (and from the least orbit not yet reached, where the special orbits cut the free
// ones apart): an orbit's images then lie mostly among the orbits just before and just after it
// in that order, so that a pass over the slots finds most of them in cache. In the order of the
// bit map the x-move's image lies anywhere. The special orbits keep their indices.
[[nodiscard]] bool renumber_breadth_first(orbit_table &t, thread_team &team,
                                          heap_meter &meter) noexcept {
    constexpr uint32_t kUnreached = UINT32_MAX;
    const uint32_t free = t.free_count, orbits = t.orbits();
    metered_array<uint32_t> order(meter, free), index(meter, free);
    if (!order || !index) return false;
    std::fill(index.data(), index.data() + free, kUnreached);
    uint32_t reached = 0;
    for (uint32_t root = 0; root < free; ++root) {
        if (index[root] != kUnreached) continue;
        index[root] = reached;
        order[reached++] = root;
        // order is both the result and the queue: head walks over entries that the loop body is
        // still appending. Entries before index[root] belong to earlier searches and are already
        // expanded.
        for (uint32_t head = index[root]; head < reached; ++head) {
            const uint32_t *image = t.target.data() + 3 * std::size_t{order[head]};
            for (unsigned k = 0; k < 3; ++k)
                if (image[k] < free && index[image[k]] == kUnreached) {
                    index[image[k]] = reached;
                    order[reached++] = image[k];
                }
        }
    }
    metered_array<uint32_t> target(meter, 3 * std::size_t{orbits});
    metered_array<uint8_t> element(meter, 3 * std::size_t{orbits});
    if (!target || !element) return false;
    // The new arrays are filled from the old ones, since permuting rows in place would overwrite
    // rows still to be read. Each i writes its own three slots, so blocks need no locking.
    for_each_block(team, orbits, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
        for (uint32_t i = begin; i < end; ++i) {
            const std::size_t from = 3 * std::size_t{i < free ? order[i] : i};
            for (unsigned k = 0; k < 3; ++k) {
                const uint32_t image = t.target[from + k];
                // Orbit numbers change here but representatives do not, so the group elements are
                // copied as they are.
                target[3 * std::size_t{i} + k] = image < free ? index[image] : image;
                element[3 * std::size_t{i} + k] = t.element[from + k];
            }
        }
    });
    t.target = std::move(target);
    t.element = std::move(element);
    return true;
}

}  // namespace

// Packs the group's elements into a dense list, so canonicalising loops over the group alone; id_
// keeps each one's number for the bit sets and for inverse.
canonicaliser::canonicaliser(element_set group, uint32_t p) noexcept : p_(p) {
    for (unsigned e = 0; e < kSignedPermutations; ++e)
        if (group >> e & 1) {
            id_[count_] = static_cast<uint8_t>(e);
            g_[count_++] = element(e);
        }
}

// Applies every element of the group to v and keeps the least key, with the set of all elements
// that reach it. The group must contain at least one element, or first would index an unset entry.
canonical_form canonicaliser::operator()(point v) const noexcept {
    const uint32_t coordinate[3] = {v.x, v.y, v.z};
    uint64_t best = ~uint64_t{0};
    unsigned first = 0;
    element_set hits = 0;
    for (unsigned k = 0; k < count_; ++k) {
        const signed_permutation &g = g_[k];
        uint64_t key = 0;
        for (unsigned i = 0; i < 3; ++i) {
            const uint32_t value = coordinate[g.source[i]];
            // Negation modulo p: with p = 7, a negated 2 becomes 5. Zero is kept apart because p −
            // 0 would give p, which is not a reduced coordinate.
            key = key << 16 | (g.sign[i] > 0 || value == 0 ? value : p_ - value);
        }
        // A smaller key makes the elements collected so far irrelevant, so hits starts again; the
        // test after this block then adds the current element.
        if (key < best) {
            best = key;
            first = k;
            hits = 0;
        }
        if (key == best) hits |= element_set{1} << id_[k];
    }
    // rep = g0·v, so v = g0⁻¹·rep; g·v = rep exactly for g in hits, so the stabiliser of rep is
    // hits·g0⁻¹.
    const unsigned back = inverse(id_[first]);
    element_set stabiliser = 0;
    for (unsigned e = 0; e < kSignedPermutations; ++e)
        if (hits >> e & 1) stabiliser |= element_set{1} << compose(e, back);
    const point rep{static_cast<uint32_t>(best >> 32), static_cast<uint32_t>(best >> 16 & 0xFFFF),
                    static_cast<uint32_t>(best & 0xFFFF)};
    return {rep, static_cast<uint8_t>(back), stabiliser};
}

void graph_members::list(const member_source &self, thread_team &team, const canonicaliser &canon,
                         visit_function visit, void *context) noexcept {
    // The cast holds because graph_members passes this function to the base constructor for its
    // own objects.
    const graph_members &members = static_cast<const graph_members &>(self);
    const velmor_graph &g = members.graph_;
    const uint32_t root = members.root_;
    // Blocks count from root, so all the component's nodes must lie at index root or later. Nodes
    // of other components may be mixed in and are skipped.
    for_each_member_block(team, g.node_count - root, nullptr, 0,
                          [&](unsigned member, uint32_t begin, uint32_t end, double *) {
                              for (uint32_t j = root + begin; j < root + end; ++j) {
                                  const velmor_node &node = g.nodes[j];
                                  if (node.root != root) continue;
                                  const point v{node.x, node.y, node.z};
                                  const canonical_form form = canon(v);
                                  // An orbit has one least point, so it is reported once, without
                                  // any exchange between threads.
                                  if (form.rep == v) visit(context, member, v, form);
                              }
                          });
}

// Lists the representatives twice: the first pass marks and counts them, the second stores their
// points at the indices those counts fix. Then each move of each representative is looked up, and
// the free orbits are renumbered. out is assigned only on success.
velmor_status build_orbit_table(const member_source &members, surface_moves surface,
                                element_set group, thread_team &team, heap_meter &meter,
                                orbit_table &out) noexcept {
    const canonicaliser canon(group, surface.p);
    const uint64_t group_order = order(group);
    orbit_table t;
    t.surface = surface;
    t.group = group;
    // Computed in 64 bits, as 2·p² passes 2^32 for larger p. For p = 7 there are 98 bits, hence 2
    // words and 1 rank block.
    const uint64_t bits = 2 * uint64_t{surface.p} * surface.p;
    const uint64_t words = (bits + 63) / 64;
    const uint64_t ranks = (words + kWordsPerRank - 1) / kWordsPerRank;
    t.free_bits = metered_array<uint64_t>(meter, words);
    t.free_rank = metered_array<uint32_t>(meter, ranks + 1);
    metered_array<member_counts> counts(meter, team.size());
    if (!t.free_bits || !t.free_rank || !counts) return VELMOR_ERR_NOMEM;
    std::memset(t.free_bits.data(), 0, words * sizeof(uint64_t));
    for (unsigned m = 0; m < team.size(); ++m)
        counts[m] = member_counts{};

    // The representatives: every node that is the least point of its orbit.
    auto mark = [&](unsigned member, point v, const canonical_form &f) {
        member_counts &c = counts[member];
        // The orbit's length is the group's order over the stabiliser's: order 6 with a stabiliser
        // of order 2 gives 3 nodes.
        c.weight += group_order / order(f.stabiliser);
        if (f.stabiliser == 1) {
            const uint64_t bit = bit_of(surface, v);
            // Members can hit the same word, so the bit is set atomically. Relaxed order is enough
            // because the map is read only after the pass.
            std::atomic_ref<uint64_t>(t.free_bits[bit / 64])
                .fetch_or(uint64_t{1} << (bit % 64), std::memory_order_relaxed);
            ++c.free;
        } else {
            ++c.special;
        }
    };
    members.for_each_representative(team, canon, mark);
    const uint64_t nodes = members.nodes();
    uint64_t weight = 0, free = 0, special = 0;
    for (unsigned m = 0; m < team.size(); ++m) {
        weight += counts[m].weight;
        free += counts[m].free;
        special += counts[m].special;
    }
    // The orbit lengths must add up to the component's node count, and every orbit index must fit
    // 32 bits.
    if (weight != nodes || free + special >= (uint64_t{1} << 32)) return VELMOR_ERR_INCONSISTENT;
    uint32_t running = 0;
    for (uint64_t r = 0; r < ranks; ++r) {
        t.free_rank[r] = running;
        for (uint64_t w = r * kWordsPerRank; w < (r + 1) * kWordsPerRank && w < words; ++w)
            running += static_cast<uint32_t>(__builtin_popcountll(t.free_bits[w]));
    }
    t.free_rank[ranks] = running;
    // Two free representatives sharing a bit would leave fewer bits than counted, and their ranks
    // would collide.
    if (running != free) return VELMOR_ERR_INCONSISTENT;
    t.nodes = nodes;
    t.free_count = static_cast<uint32_t>(free);
    t.special_count = static_cast<uint32_t>(special);

    // The representatives' points in index order; the special ones sorted.
    metered_array<uint64_t> free_key(meter, t.free_count);
    metered_array<special_orbit> specials(meter, t.special_count);
    t.special_key = metered_array<uint64_t>(meter, t.special_count);
    t.special_stabiliser = metered_array<uint32_t>(meter, t.special_count);
    if (!free_key || !specials || !t.special_key || !t.special_stabiliser) return VELMOR_ERR_NOMEM;
    {
        uint32_t offset = 0;
        for (unsigned m = 0; m < team.size(); ++m) {
            // Turns counts into starting offsets: 3, 0, 2 become 0, 3, 3, giving each member a
            // range of its own in specials.
            const uint32_t seen = counts[m].special;
            counts[m].special = offset;
            offset += seen;
        }
    }
    // Members write without locks: free ranks are distinct, and special ranges are disjoint as
    // long as both passes give each member the same share of representatives.
    auto place = [&](unsigned member, point v, const canonical_form &f) {
        if (f.stabiliser == 1) {
            free_key[rank_of(t, bit_of(surface, v))] = point_key(v);
        } else {
            specials[counts[member].special++] = {point_key(v), f.stabiliser};
        }
    };
    members.for_each_representative(team, canon, place);
    // Sorting makes the special indices independent of how the threads split the nodes, and the
    // bisection below needs it.
    std::sort(specials.data(), specials.data() + t.special_count,
              [](const special_orbit &a, const special_orbit &b) { return a.key < b.key; });
    for (uint32_t j = 0; j < t.special_count; ++j) {
        t.special_key[j] = specials[j].key;
        t.special_stabiliser[j] = specials[j].stabiliser;
    }
    specials.reset();

    // The moves between orbits.
    const uint32_t orbits = t.orbits();
    t.target = metered_array<uint32_t>(meter, 3 * std::size_t{orbits});
    t.element = metered_array<uint8_t>(meter, 3 * std::size_t{orbits});
    if (!t.target || !t.element) return VELMOR_ERR_NOMEM;
    // A block cannot return from the build, so a failed lookup sets this flag and leaves its slot
    // unfilled; the table is then dropped after the loop.
    std::atomic<bool> outside{false};
    for_each_block(team, orbits, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
        for (uint32_t i = begin; i < end; ++i) {
            const point rep =
                point_of(i < t.free_count ? free_key[i] : t.special_key[i - t.free_count]);
            for (unsigned k = 0; k < 3; ++k) {
                // Moving the representative alone is enough: f.rep names the image's orbit, and
                // f.element takes that representative to the image.
                const canonical_form f = canon(move(surface, rep, k));
                uint32_t index = 0;
                if (f.stabiliser == 1) {
                    const uint64_t bit = bit_of(surface, f.rep);
                    // Tested first because rank_of would return some other orbit's index, or one
                    // past the end, for an unmarked bit.
                    if (!bit_set(t.free_bits.data(), bit)) {
                        outside.store(true, std::memory_order_relaxed);
                        continue;
                    }
                    index = rank_of(t, bit);
                } else {
                    const uint64_t key = point_key(f.rep);
                    const uint64_t *first = t.special_key.data();
                    const uint64_t *found = std::lower_bound(first, first + t.special_count, key);
                    // lower_bound gives the first key not less than the one sought, so a missing
                    // key shows up as the end or as a different key.
                    if (found == first + t.special_count || *found != key) {
                        outside.store(true, std::memory_order_relaxed);
                        continue;
                    }
                    index = t.free_count + static_cast<uint32_t>(found - first);
                }
                t.target[3 * std::size_t{i} + k] = index;
                t.element[3 * std::size_t{i} + k] = f.element;
            }
        }
    });
    if (outside.load()) return VELMOR_ERR_NEIGHBOR;
    // Freed before the renumbering, which allocates a second copy of the move arrays. The ranks
    // would no longer match the free indices afterwards anyway.
    free_key.reset();
    t.free_bits.reset();
    t.free_rank.reset();
    if (!renumber_breadth_first(t, team, meter)) return VELMOR_ERR_NOMEM;
    out = std::move(t);
    return VELMOR_OK;
}

}  // namespace velmor::spectral::detail
