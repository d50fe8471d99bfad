// Listing a component's representatives from the equation and a census (census_members.hpp).
#include "census_members.hpp"

namespace velmor::spectral::detail {
namespace {

// a mod p in [0, p): the remainder takes the dividend's sign, and p is added to a negative one.
[[nodiscard]] uint32_t reduce(int32_t a, int32_t p) noexcept {
    // A remainder of a negative dividend lies in (−p, 0], so one addition of p is enough: −9 mod 7
    // gives −2, then 5.
    const int64_t r = int64_t{a} % p;
    return static_cast<uint32_t>(r < 0 ? r + p : r);
}

}  // namespace

// The fourth coefficient d lands in the field k, the constant K of the equation.
surface_equation reduced_equation(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p) noexcept {
    return {static_cast<uint32_t>(p), reduce(a, p), reduce(b, p), reduce(c, p), reduce(d, p)};
}

census_members::census_members(const velmor_census &census, uint64_t component,
                               heap_meter &meter) noexcept
    : member_source(&census_members::list, census.components[component].size),
      census_(census),
      component_(component),
      s_(reduced_equation(census.a, census.b, census.c, census.d, census.p)),
      square_root_(meter, static_cast<std::size_t>(census.p)) {
    if (!square_root_) return;
    const uint64_t p = s_.p;
    for (uint64_t r = 0; r < p; ++r)
        square_root_[r] = VELMOR_NONE;
    // r and p − r have the same square, so going up to p / 2 reaches every square. For p = 7 the
    // entries 0, 1, 4 and 2 get the roots 0, 1, 2 and 3; 3, 5 and 6 keep VELMOR_NONE.
    for (uint64_t r = 0; r <= p / 2; ++r)
        if (square_root_[r * r % p] == VELMOR_NONE)
            square_root_[r * r % p] = static_cast<uint32_t>(r);
}

// z² − (x·y + C)·z + (x² + y² − A·x − B·y − K) = 0: z = (x·y + C ± √Δ) / 2 with
// Δ = (x·y + C)² − 4·(x² + y² − A·x − B·y − K). Modulo 2 the two values of z are tried.
unsigned census_members::roots(uint32_t x, uint32_t y, uint32_t z[2]) const noexcept {
    const uint64_t p = s_.p;
    const uint64_t sum = (uint64_t{x} * y + s_.c) % p;
    // Unsigned arithmetic must not drop below zero: 2·p² outweighs A·x + B·y, each product being
    // below p², and p outweighs K. Both are multiples of p, so the residue is unchanged.
    const uint64_t product = (uint64_t{x} * x + uint64_t{y} * y + 2 * p * p - uint64_t{s_.a} * x -
                              uint64_t{s_.b} * y + p - s_.k) %
                             p;
    // 2 has no inverse modulo 2, so the halving below would fail.
    if (p == 2) {
        unsigned count = 0;
        for (uint32_t t = 0; t < 2; ++t)
            if ((t * t + p - sum * t + product) % p == 0) z[count++] = t;
        return count;
    }
    // For p = 7, zero coefficients and x = y = 3: sum = 2, product = 4, discriminant = 16 mod 7 =
    // 2 with root 3, hence z = 3 and z = 6.
    const uint64_t discriminant = (sum * sum + 4 * (p - product)) % p;
    const uint32_t root = square_root_[discriminant];
    if (root == VELMOR_NONE) return 0;
    // The inverse of 2 for odd p: 4 when p = 7, as 2·4 = 8 ≡ 1.
    const uint64_t half = (p + 1) / 2;
    z[0] = static_cast<uint32_t>((sum + p - root) % p * half % p);
    // A double root is returned once, so that list does not visit the same node twice.
    if (root == 0) return 1;
    z[1] = static_cast<uint32_t>((sum + root) % p * half % p);
    return 2;
}

void census_members::list(const member_source &self, thread_team &team, const canonicaliser &canon,
                          visit_function visit, void *context) noexcept {
    const census_members &members = static_cast<const census_members &>(self);
    const uint32_t p = members.s_.p;
    auto share = [&](unsigned member, unsigned size) {
        // Neighbouring shares meet without gap or overlap: p = 7 and size 2 give x in [0, 3) and
        // [3, 7). The product needs 64 bits.
        const uint32_t first = static_cast<uint32_t>(uint64_t{p} * member / size);
        const uint32_t last = static_cast<uint32_t>(uint64_t{p} * (member + 1) / size);
        for (uint32_t x = first; x < last; ++x)
            for (uint32_t y = 0; y < p; ++y) {
                uint32_t z[2];
                const unsigned count = members.roots(x, y, z);
                for (unsigned k = 0; k < count; ++k) {
                    const point v{x, y, z[k]};
                    const canonical_form form = canon(v);
                    // Testing for the representative first spares the other nodes of an orbit the
                    // census lookup.
                    if (!(form.rep == v)) continue;
                    uint64_t component = 0;
                    if (velmor_census_component_of(&members.census_, x, y, z[k], &component) ==
                            VELMOR_OK &&
                        component == members.component_)
                        visit(context, member, v, form);
                }
            }
    };
    team.run(share);
}

element_set census_component_group(const velmor_census &census, uint64_t component) noexcept {
    const surface_equation s = reduced_equation(census.a, census.b, census.c, census.d, census.p);
    // K is not passed: permuting coordinates or changing their signs leaves the constant term as
    // it is.
    const element_set surface = surface_group(s.a, s.b, s.c, s.p);
    const velmor_census_component &c = census.components[component];
    element_set group = 0;
    for (unsigned g = 0; g < kSignedPermutations; ++g) {
        if (!(surface >> g & 1)) continue;
        const point image = apply(g, {c.x, c.y, c.z}, s.p);
        uint64_t found = 0;
        if (velmor_census_component_of(&census, image.x, image.y, image.z, &found) == VELMOR_OK &&
            found == component)
            group |= element_set{1} << g;
    }
    return group;
}

}  // namespace velmor::spectral::detail
