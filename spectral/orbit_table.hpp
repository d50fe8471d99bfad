// The orbits of a group of surface symmetries on a component's nodes, and the moves between
// them: the data every block of the operator is made from.
//
// Each orbit is named by its representative, the least of its points in the order of (x, y, z),
// and has an index: the orbits whose stabiliser is trivial (free orbits, nearly all) come first,
// the others (special orbits, about p of them) follow in the order of their points, found by
// bisection. While the table is built, a free representative's index is its rank in a bit map
// over (x, y, root) — bit 2·(x·p + y) + r, r = 1 for the larger of the two z that share (x, y);
// the finished table numbers the free orbits in the order a breadth-first search over the moves
// reaches them, so that an orbit's images mostly lie near it.
// For every orbit and move (x, y, z in that order) the table holds the index of the image's orbit
// and the element h of the group with image = h·(that orbit's representative): 5 bytes a move.
//
// Where the component's nodes come from is the member_source's business: the graph's node array
// (graph_members) or anything else that can list them.
#pragma once

#include <cstdint>

#include "heap_meter.hpp"
#include "symmetry_group.hpp"
#include "thread_team.hpp"
#include "velmor/velmor.h"

namespace velmor::spectral::detail {

// The modulus and the reduced linear coefficients, which the moves need:
// x' = y·z − x + A, y' = x·z − y + B, z' = x·y − z + C (mod p).
struct surface_moves {
    uint32_t p, a, b, c;
};

[[nodiscard]] inline point move(const surface_moves &s, point v, unsigned k) noexcept {
    const uint64_t p = s.p;
    switch (k) {
        case 0:
            return {static_cast<uint32_t>((uint64_t{v.y} * v.z + s.a + p - v.x) % p), v.y, v.z};
        case 1:
            return {v.x, static_cast<uint32_t>((uint64_t{v.x} * v.z + s.b + p - v.y) % p), v.z};
        default:
            return {v.x, v.y, static_cast<uint32_t>((uint64_t{v.x} * v.y + s.c + p - v.z) % p)};
    }
}

// A point's orbit under a group: its representative, an element h with point = h·rep, and the
// representative's stabiliser.
struct canonical_form {
    point rep;
    uint8_t element;
    element_set stabiliser;
};

class canonicaliser {
  public:
    canonicaliser(element_set group, uint32_t p) noexcept;
    [[nodiscard]] canonical_form operator()(point v) const noexcept;

  private:
    uint32_t p_;
    unsigned count_ = 0;
    uint8_t id_[kSignedPermutations];
    signed_permutation g_[kSignedPermutations];
};

// The nodes of one component that represent their orbits, listed to a visitor: a graph's node
// array, or a census of the surface (census_members.hpp). Each source passes its own listing
// function to the constructor (the library is built without run-time type information, so the
// interface is a function pointer rather than a virtual function).
class member_source {
  public:
    using visit_function = void (*)(void *context, unsigned member, point v,
                                    const canonical_form &form);

    // Calls visit(context, member, v, form) on the team for every node v of the component that
    // is its orbit's representative under canon (form = canon(v)), each member over a share of
    // its own.
    void visit_representatives(thread_team &team, const canonicaliser &canon, visit_function visit,
                               void *context) const noexcept {
        list_(*this, team, canon, visit, context);
    }
    // The component's nodes.
    [[nodiscard]] uint64_t nodes() const noexcept { return nodes_; }

    template <class Visitor>
    void for_each_representative(thread_team &team, const canonicaliser &canon,
                                 Visitor &visitor) const noexcept {
        visit_representatives(
            team, canon,
            [](void *context, unsigned member, point v, const canonical_form &form) {
                (*static_cast<Visitor *>(context))(member, v, form);
            },
            &visitor);
    }

  protected:
    using list_function = void (*)(const member_source &self, thread_team &team,
                                   const canonicaliser &canon, visit_function visit,
                                   void *context) noexcept;
    member_source(list_function list, uint64_t nodes) noexcept : list_(list), nodes_(nodes) {}

  private:
    list_function list_;
    uint64_t nodes_;
};

// The component of root in a graph built by libvelmor.
class graph_members final : public member_source {
  public:
    graph_members(const velmor_graph &graph, uint32_t root, uint32_t size) noexcept
        : member_source(&graph_members::list, size), graph_(graph), root_(root) {}

  private:
    static void list(const member_source &self, thread_team &team, const canonicaliser &canon,
                     visit_function visit, void *context) noexcept;

    const velmor_graph &graph_;
    uint32_t root_;
};

struct orbit_table {
    surface_moves surface{};
    element_set group = 1;
    uint64_t nodes = 0;  // of the component
    uint32_t free_count = 0;
    uint32_t special_count = 0;
    // While the table is built (empty after): 2·p² bits marking the free representatives, and
    // per 8 words the free representatives before them.
    metered_array<uint64_t> free_bits;
    metered_array<uint32_t> free_rank;
    metered_array<uint64_t> special_key;         // special representatives' keys, ascending
    metered_array<uint32_t> special_stabiliser;  // their stabilisers
    metered_array<uint32_t> target;              // 3 per orbit: the images' orbits
    metered_array<uint8_t> element;              // 3 per orbit: h with image = h·target's rep

    [[nodiscard]] uint32_t orbits() const noexcept { return free_count + special_count; }
};

// x·2^32 + y·2^16 + z: increasing in the order of (x, y, z).
[[nodiscard]] constexpr uint64_t point_key(point v) noexcept {
    return uint64_t{v.x} << 32 | uint64_t{v.y} << 16 | v.z;
}

// The orbits of group on the component that members lists, and the moves between them.
// VELMOR_ERR_NOMEM; VELMOR_ERR_NEIGHBOR when a move leads out of the listed representatives'
// orbits; VELMOR_ERR_INCONSISTENT when their orbits do not make up the component's nodes.
[[nodiscard]] velmor_status build_orbit_table(const member_source &members, surface_moves surface,
                                              element_set group, thread_team &team,
                                              heap_meter &meter, orbit_table &out) noexcept;

}  // namespace velmor::spectral::detail
