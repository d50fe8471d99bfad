// Finding a group's real irreducible representations among the candidates (representations.hpp).
#include "representations.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace velmor::spectral::detail {
namespace {

// A candidate holds one matrix for each signed permutation, row-major and packed into the first
// dimension² of its nine entries, so the stride is the candidate's own dimension and not 3. Slots
// exist for elements outside the group under study too; readers mask them out with the group's
// bits. Candidates are built by the functions below, sifted by their characters in table_of, and
// copied into a representation_table only when together they account for the whole group.
struct candidate {
    unsigned dimension;
    double matrix[kSignedPermutations][9];
};

[[nodiscard]] double trace(const candidate &c, unsigned g) noexcept {
    double t = 0.0;
    for (unsigned i = 0; i < c.dimension; ++i)
        t += c.matrix[g][i * c.dimension + i];
    return t;
}

// Σ_{g ∈ H} χ_a(g)·χ_b(g) / |H|, rounded: 1 for a candidate with itself when it is irreducible,
// 0 for two that share no constituent.
[[nodiscard]] long inner_product(const candidate &a, const candidate &b,
                                 element_set group) noexcept {
    double sum = 0.0;
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        if (group >> g & 1) sum += trace(a, g) * trace(b, g);
    // The matrices of plane come from square roots, so the quotient is only nearly an integer. For
    // E over all 24 elements the traces are 2 for 4 elements, 0 for 12 and −1 for 8, giving (16 +
    // 8)/24 = 1; over a cyclic group of order 3 they give (4 + 1 + 1)/3 = 2, so E is reducible
    // there.
    return std::lround(sum / order(group));
}

// The homomorphisms from group to ±1, by every choice of signs on a set of generators.
unsigned one_dimensional_characters(element_set group, candidate *out, unsigned room) noexcept {
    unsigned generators[kSignedPermutations];
    unsigned count = 0;
    element_set reached = 1;
    // Greedy choice: an element is taken only when the earlier ones do not generate it, so each
    // one at least doubles reached and four suffice for 24 elements. The whole group yields 1, 2,
    // 4 and 8, hence 16 sign choices below. The trivial group yields none and still gets its
    // single choice.
    for (unsigned g = 0; g < kSignedPermutations && reached != group; ++g) {
        if (!(group >> g & 1) || (reached >> g & 1)) continue;
        generators[count++] = g;
        element_set mask = 0;
        for (unsigned k = 0; k < count; ++k)
            mask |= element_set{1} << generators[k];
        reached = generated(mask);
    }
    unsigned found = 0;
    // Bit k of choice set means generator k maps to −1. Choice 0 is the trivial character, which
    // always passes, so it comes out first; the table's order depends on that.
    for (unsigned choice = 0; choice < (1u << count) && found < room; ++choice) {
        int value[kSignedPermutations] = {};
        value[0] = 1;
        element_set known = 1;
        bool consistent = true;
        // Extend χ(g·s) = χ(g)·χ(s) over the generators s until every element is known.
        while (consistent && known != group) {
            const element_set before = known;
            for (unsigned g = 0; g < kSignedPermutations; ++g) {
                if (!(known >> g & 1)) continue;
                for (unsigned k = 0; k < count; ++k) {
                    const int sign = (choice >> k & 1) ? -1 : 1;
                    const unsigned product = compose(g, generators[k]);
                    const int v = value[g] * sign;
                    if (known >> product & 1) {
                        // A product reached by a second route must get the same value, otherwise
                        // these signs do not extend to a homomorphism.
                        consistent = consistent && value[product] == v;
                    } else {
                        value[product] = v;
                        known |= element_set{1} << product;
                    }
                }
            }
            // Without new elements another pass would change nothing, and the loop would never
            // end.
            if (known == before) break;
        }
        // The loop above stops once every element has a value, possibly before all products with
        // generators were compared, so the full multiplication rule is tested here.
        for (unsigned g = 0; consistent && g < kSignedPermutations; ++g)
            for (unsigned h = 0; consistent && h < kSignedPermutations; ++h)
                if ((group >> g & 1) && (group >> h & 1))
                    consistent = value[compose(g, h)] == value[g] * value[h];
        if (!consistent) continue;
        candidate &c = out[found++];
        c = candidate{};
        c.dimension = 1;
        // Elements outside the group still have value 0, so twisting by this character clears the
        // matrices there.
        for (unsigned g = 0; g < kSignedPermutations; ++g)
            c.matrix[g][0] = value[g];
    }
    return found;
}

// The three-dimensional representation of the coordinates: ρ(g)[i][σ(i)] = s_i.
void coordinates(candidate &c) noexcept {
    c = candidate{};
    c.dimension = 3;
    for (unsigned g = 0; g < kSignedPermutations; ++g) {
        // Row i has its single entry in column σ(i), so these matrices multiply in the same order
        // as compose.
        const signed_permutation e = element(g);
        for (unsigned i = 0; i < 3; ++i)
            c.matrix[g][i * 3 + e.source[i]] = e.sign[i];
    }
}

// σ alone acting on the plane x + y + z = 0, in the orthonormal basis f1 = (1, −1, 0)/√2,
// f2 = (1, 1, −2)/√6: ρ(g) = Fᵀ·P_σ·F.
void plane(candidate &c) noexcept {
    const double f[3][2] = {{1 / std::sqrt(2.0), 1 / std::sqrt(6.0)},
                            {-1 / std::sqrt(2.0), 1 / std::sqrt(6.0)},
                            {0.0, -2 / std::sqrt(6.0)}};
    c = candidate{};
    c.dimension = 2;
    for (unsigned g = 0; g < kSignedPermutations; ++g) {
        // Only the source indices are used below, so the four elements sharing a permutation share
        // a matrix. Swapping the first two coordinates gives diag(−1, 1): f1 changes sign and f2
        // stays.
        const signed_permutation e = element(g);
        for (unsigned a = 0; a < 2; ++a)
            for (unsigned b = 0; b < 2; ++b) {
                double sum = 0.0;
                for (unsigned i = 0; i < 3; ++i)
                    sum += f[i][a] * f[e.source[i]][b];
                c.matrix[g][a * 2 + b] = sum;
            }
    }
}

// c times the one-dimensional character chi.
candidate twisted(const candidate &c, const candidate &chi) noexcept {
    // Multiplying by a character of ±1 keeps a representation a representation of the same
    // dimension and multiplies its trace by χ(g), which may make it a different one.
    candidate t = c;
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        for (unsigned k = 0; k < c.dimension * c.dimension; ++k)
            t.matrix[g][k] *= chi.matrix[g][0];
    return t;
}

// Whether the one-dimensional c is the character `value` on every element of group.
template <class Value>
[[nodiscard]] bool is_character(const candidate &c, element_set group, Value value) noexcept {
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        if ((group >> g & 1) && c.matrix[g][0] != value(g)) return false;
    return true;
}

// Whether the one-dimensional a comes before b among the labels B1, B2, B3: at the first
// element of group (in the numbering of symmetry_group.hpp) where they differ, a is +1.
[[nodiscard]] bool before_in_label_order(const candidate &a, const candidate &b,
                                         element_set group) noexcept {
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        if ((group >> g & 1) && a.matrix[g][0] != b.matrix[g][0]) return a.matrix[g][0] > 0.0;
    return false;
}

// The one-dimensional candidates, which come first in found, in label order (the trivial
// character, +1 everywhere, first); the others keep their places.
void sort_other_characters(candidate *found, unsigned count, element_set group) noexcept {
    for (unsigned k = 1; k < count && found[k].dimension == 1; ++k)
        for (unsigned j = k; j > 0 && before_in_label_order(found[j], found[j - 1], group); --j) {
            const candidate t = found[j];
            found[j] = found[j - 1];
            found[j - 1] = t;
        }
}

// "B" and 2 into "B2".
void numbered(char label[4], char letter, unsigned number) noexcept {
    label[0] = letter;
    label[1] = static_cast<char>('0' + number);
    label[2] = '\0';
}

// The table of group when the candidates give it in full; count = 0 otherwise.
representation_table table_of(element_set group) noexcept {
    representation_table table;
    table.group = group;
    candidate characters[8];
    const unsigned one_dimensional = one_dimensional_characters(group, characters, 8);
    candidate found[kMostRepresentations];
    unsigned count = 0, squares = 0;
    const auto consider = [&](const candidate &c) {
        if (count == kMostRepresentations || inner_product(c, c, group) != 1) return;
        for (unsigned k = 0; k < count; ++k)
            if (found[k].dimension == c.dimension && inner_product(found[k], c, group) != 0) return;
        found[count++] = c;
        squares += c.dimension * c.dimension;
    };
    for (unsigned k = 0; k < one_dimensional; ++k)
        consider(characters[k]);
    candidate e, t2, t1, determinant_character{};
    plane(e);
    coordinates(t2);
    determinant_character.dimension = 1;
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        determinant_character.matrix[g][0] = determinant(g);
    t1 = twisted(t2, determinant_character);
    for (const candidate *c : {&e, &t2, &t1})
        for (unsigned k = 0; k < one_dimensional; ++k)
            consider(twisted(*c, characters[k]));
    if (squares != order(group)) return table;

    // Labels: A1 the trivial character, A2 the determinant, B1, B2, B3 the other
    // one-dimensional ones in the order of their values (before_in_label_order); E (E1, E2 were
    // there two); T2 the coordinates' own, T1 the other three-dimensional one.
    sort_other_characters(found, count, group);
    unsigned others = 0, planes = 0;
    for (unsigned k = 0; k < count; ++k)
        planes += found[k].dimension == 2;
    unsigned plane = 0;
    for (unsigned k = 0; k < count; ++k) {
        representation &r = table.irreducible[k];
        r.dimension = found[k].dimension;
        std::memcpy(r.matrix, found[k].matrix, sizeof r.matrix);
        char label[4] = "E";
        if (r.dimension == 1) {
            if (is_character(found[k], group, [](unsigned) { return 1; }))
                std::memcpy(label, "A1", 3);
            else if (is_character(found[k], group, determinant))
                std::memcpy(label, "A2", 3);
            else
                numbered(label, 'B', ++others);
        } else if (r.dimension == 2) {
            if (planes > 1) numbered(label, 'E', ++plane);
        } else {
            std::memcpy(label, inner_product(found[k], t2, group) == 1 ? "T2" : "T1", 3);
        }
        std::memcpy(r.label, label, sizeof r.label);
    }
    table.count = count;
    return table;
}

}  // namespace

representation_table representations_of(element_set group) noexcept {
    // The trivial group always has a full table, its one character, so the result is usable even
    // if every other attempt fails.
    representation_table best = table_of(1);
    if (const representation_table whole = table_of(group); whole.count != 0) return whole;
    // The subgroups generated by one or two elements: every subgroup of S4 is among them.
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        for (unsigned h = g; h < kSignedPermutations; ++h) {
            if (!(group >> g & 1) || !(group >> h & 1)) continue;
            const element_set subgroup = generated(element_set{1} << g | element_set{1} << h);
            // Only a strictly larger subgroup is worth a table, so the first found of equal order
            // stays. The 12 even elements, for example, fall back to the four pure sign changes.
            if (order(subgroup) <= order(best.group)) continue;
            if (const representation_table t = table_of(subgroup); t.count != 0) best = t;
        }
    return best;
}

}  // namespace velmor::spectral::detail
