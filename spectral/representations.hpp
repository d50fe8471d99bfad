// The real irreducible representations of a group of signed permutations (symmetry_group.hpp).
//
// For a subgroup H of the 24 signed permutations, the candidates are H's one-dimensional
// characters (homomorphisms to ±1, found by trying every sign on a set of generators) and the
// restrictions to H of three representations of the whole group, each also times every
// one-dimensional character: E, the permutation σ acting on the plane x + y + z = 0 (in an
// orthonormal basis), T2, the signed permutation matrices themselves, and T1 = T2 times the
// determinant. A candidate is irreducible over the complex numbers when Σ_g χ(g)² = |H|; the
// distinct ones form H's table when Σ dim² = |H|. For the whole group (S4) they are A1, A2, E,
// T1, T2 of dimensions 1, 1, 2, 3, 3; for the groups of the surfaces' coefficient patterns (S3,
// the Klein group, C2, the trivial group) their own. A group for which these candidates do not
// suffice (one with characters that are not real, as C3) is replaced by its largest subgroup for
// which they do: any subgroup of the symmetries still splits the operator correctly.
#pragma once

#include <cstdint>

#include "symmetry_group.hpp"

namespace velmor::spectral::detail {

inline constexpr unsigned kMostRepresentations = 5;

struct representation {
    unsigned dimension = 1;
    char label[4] = {};  // "A1" (trivial), "A2", "B1", "B2", "B3", "E", "T1", "T2": unique
    double matrix[kSignedPermutations][9] = {};  // ρ(g), row-major dimension × dimension
};

// The group a spectral computation uses and its representations, the trivial one first.
struct representation_table {
    element_set group = 1;
    unsigned count = 0;
    representation irreducible[kMostRepresentations];
};

// The table of the largest subgroup of group whose representations the candidates give in full.
[[nodiscard]] representation_table representations_of(element_set group) noexcept;

}  // namespace velmor::spectral::detail
