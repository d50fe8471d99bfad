// The signed permutations of three coordinates (see symmetry_group.hpp).
#include "symmetry_group.hpp"

#include <array>

namespace velmor::spectral::detail {
namespace {

// The six permutations, the identity first, and the four sign patterns with product +1.
constexpr uint8_t kPermutations[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                         {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
// The all-plus pattern must stay first: with the identity permutation it makes element 0 the
// identity, which inverse and generated rely on, and surface_group takes e % 4 == 0 to mean no
// sign change.
constexpr int8_t kSigns[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};

// An index below 24 is 4 · permutation + sign pattern. Element 13 has permutation 3 and pattern 1,
// so it maps (x, y, z) to (y, −z, −x).
[[nodiscard]] constexpr signed_permutation make_element(unsigned e) noexcept {
    signed_permutation g{};
    for (unsigned i = 0; i < 3; ++i) {
        g.source[i] = kPermutations[e / 4][i];
        g.sign[i] = kSigns[e % 4][i];
    }
    return g;
}

// The search always succeeds for a product of two elements, because permuting and multiplying sign
// patterns of product +1 gives such a pattern again.
[[nodiscard]] constexpr unsigned find(const signed_permutation &g) noexcept {
    for (unsigned e = 0; e < kSignedPermutations; ++e) {
        const signed_permutation h = make_element(e);
        bool same = true;
        for (unsigned i = 0; i < 3; ++i)
            same = same && h.source[i] == g.source[i] && h.sign[i] == g.sign[i];
        if (same) return e;
    }
    return kSignedPermutations;
}

// (g·(h·v))_i = s_i·(h·v)_{σ(i)} = s_i·t_{σ(i)}·v_{τ(σ(i))}.
[[nodiscard]] constexpr unsigned make_product(unsigned g, unsigned h) noexcept {
    const signed_permutation a = make_element(g), b = make_element(h);
    signed_permutation c{};
    for (unsigned i = 0; i < 3; ++i) {
        c.source[i] = b.source[a.source[i]];
        c.sign[i] = static_cast<int8_t>(a.sign[i] * b.sign[a.source[i]]);
    }
    // Order matters: make_product(8, 1) is 10, while make_product(1, 8) is 9.
    return find(c);
}

using table = std::array<std::array<uint8_t, kSignedPermutations>, kSignedPermutations>;

constexpr table make_products() noexcept {
    table t{};
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        for (unsigned h = 0; h < kSignedPermutations; ++h)
            t[g][h] = static_cast<uint8_t>(make_product(g, h));
    return t;
}

// Evaluated at compile time, so compose is a plain lookup.
constexpr table kProducts = make_products();

}  // namespace

signed_permutation element(unsigned e) noexcept {
    return make_element(e);
}

// The product applies h first, then g. Both indices must be below 24; they are not checked.
unsigned compose(unsigned g, unsigned h) noexcept {
    return kProducts[g][h];
}

unsigned inverse(unsigned g) noexcept {
    // Each row of the table contains the identity exactly once, so for a valid g the search
    // returns from inside the loop.
    for (unsigned h = 0; h < kSignedPermutations; ++h)
        if (kProducts[g][h] == 0) return h;
    return 0;
}

// Every sign pattern has product +1, so the determinant is the parity of the permutation alone.
int determinant(unsigned g) noexcept {
    const uint8_t *s = kPermutations[g / 4];
    // The permutations with one fixed point are the transpositions; the others are even.
    const unsigned fixed = (s[0] == 0) + (s[1] == 1) + (s[2] == 2);
    return fixed == 1 ? -1 : 1;
}

point apply(unsigned g, point v, uint32_t p) noexcept {
    const signed_permutation e = make_element(g);
    uint32_t out[3];
    for (unsigned i = 0; i < 3; ++i) {
        const uint32_t value = v[e.source[i]];
        // Coordinates must lie in [0, p), and so do the results: zero is kept as it is because p −
        // 0 would leave that range. With p = 7, element 13 takes (2, 0, 5) to (0, 2, 5).
        out[i] = e.sign[i] > 0 || value == 0 ? value : p - value;
    }
    return {out[0], out[1], out[2]};
}

element_set surface_group(uint32_t a, uint32_t b, uint32_t c, uint32_t p) noexcept {
    const uint32_t linear[3] = {a, b, c};
    element_set group = 0;
    for (unsigned e = 0; e < kSignedPermutations; ++e) {
        const signed_permutation g = make_element(e);
        // Modulo 2 a sign change is no change: the permutations stand for every element.
        if (p == 2 && e % 4 != 0) continue;
        bool keeps = true;
        for (unsigned i = 0; i < 3; ++i) {
            const uint32_t l = linear[i];
            const uint32_t signed_l = g.sign[i] > 0 || l == 0 ? l : p - l;
            // Putting g·v into the linear form moves s_i·l_i onto coordinate σ(i), so that must
            // equal the coefficient already there. For odd p, three equal non-zero coefficients
            // leave the 6 unsigned permutations, a single non-zero one leaves 4 elements, and all
            // zero leaves 24.
            keeps = keeps && signed_l == linear[g.source[i]];
        }
        if (keeps) group |= element_set{1} << e;
    }
    return group;
}

// Multiplies by the generators until nothing new appears. Inverses need no separate step, since in
// a finite group they are powers. An empty set of generators gives the trivial group.
element_set generated(element_set generators) noexcept {
    element_set group = 1;  // the identity
    for (;;) {
        element_set grown = group;
        for (unsigned g = 0; g < kSignedPermutations; ++g) {
            if (!(group >> g & 1)) continue;
            for (unsigned h = 0; h < kSignedPermutations; ++h)
                if (generators >> h & 1) grown |= element_set{1} << compose(g, h);
        }
        if (grown == group) return group;
        group = grown;
    }
}

}  // namespace velmor::spectral::detail
