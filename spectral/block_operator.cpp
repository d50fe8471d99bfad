// The tables of one block of the operator (see block_operator.hpp).
#include "block_operator.hpp"

#include <cmath>
#include <cstring>

namespace velmor::spectral::detail {
namespace {

// An orthonormal basis of ρ^S, the range of the projection P = Σ_{s ∈ S} ρ(s) / |S|, by
// Gram–Schmidt on P's columns: into u (row-major d × k in a 3 × 3); returns k.
unsigned fixed_subspace(const representation &rep, element_set stabiliser, double u[9]) noexcept {
    const unsigned d = rep.dimension;
    double projection[9] = {};
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        if (stabiliser >> g & 1)
            for (unsigned k = 0; k < d * d; ++k)
                projection[k] += rep.matrix[g][k];
    for (unsigned k = 0; k < d * d; ++k)
        projection[k] /= order(stabiliser);
    std::memset(u, 0, 9 * sizeof(double));
    unsigned found = 0;
    for (unsigned column = 0; column < d; ++column) {
        double v[3] = {};
        for (unsigned a = 0; a < d; ++a)
            v[a] = projection[a * d + column];
        for (unsigned b = 0; b < found; ++b) {
            double dot = 0.0;
            for (unsigned a = 0; a < d; ++a)
                dot += u[a * 3 + b] * v[a];
            for (unsigned a = 0; a < d; ++a)
                v[a] -= dot * u[a * 3 + b];
        }
        double norm = 0.0;
        for (unsigned a = 0; a < d; ++a)
            norm += v[a] * v[a];
        norm = std::sqrt(norm);
        // The columns of a projection have norm 0 or at least 1/√d beyond its range's span.
        if (norm < 1e-6) continue;
        for (unsigned a = 0; a < d; ++a)
            u[a * 3 + found] = v[a] / norm;
        ++found;
    }
    return found;
}

}  // namespace

block_operator::block_operator(const orbit_table &table, const representation &rep, bool trivial,
                               heap_meter &meter) noexcept
    : table_(table), d_(rep.dimension), deflates_(trivial) {
    std::memcpy(matrix_, rep.matrix, sizeof matrix_);
    signed_permutations_ = true;
    for (unsigned g = 0; g < kSignedPermutations; ++g)
        for (unsigned a = 0; a < d_; ++a) {
            unsigned nonzero = 0;
            for (unsigned b = 0; b < d_; ++b) {
                const double entry = rep.matrix[g][a * d_ + b];
                if (entry == 0.0) continue;
                ++nonzero;
                signed_permutations_ = signed_permutations_ && (entry == 1.0 || entry == -1.0);
                sign_[g][a] = entry;
                source_[g][a] = static_cast<uint8_t>(b);
            }
            signed_permutations_ = signed_permutations_ && nonzero == 1;
        }
    const uint32_t specials = table.special_count;
    special_first_ = metered_array<uint64_t>(meter, std::size_t{specials} + 1);
    special_dimension_ = metered_array<uint8_t>(meter, specials);
    special_basis_ = metered_array<double>(meter, 9 * std::size_t{specials});
    root_ = metered_array<double>(meter, specials);
    inverse_root_ = metered_array<double>(meter, specials);
    special_unit_ = metered_array<double>(meter, specials);
    if (!special_first_ || !special_dimension_ || !special_basis_ || !root_ || !inverse_root_ ||
        !special_unit_)
        return;
    const double group_order = order(table.group);
    const double nodes = static_cast<double>(table.nodes);
    free_unit_ = std::sqrt(group_order / nodes);
    uint64_t next = uint64_t{d_} * table.free_count;
    unsigned largest_stabiliser = 1;
    for (uint32_t j = 0; j < specials; ++j) {
        const element_set stabiliser = table.special_stabiliser[j];
        special_first_[j] = next;
        const unsigned dim = fixed_subspace(rep, stabiliser, special_basis_.data() + 9 * j);
        special_dimension_[j] = static_cast<uint8_t>(dim);
        next += dim;
        const double s = order(stabiliser);
        root_[j] = std::sqrt(s);
        inverse_root_[j] = 1.0 / std::sqrt(s);
        special_unit_[j] = std::sqrt(group_order / s / nodes);
        if (order(stabiliser) > largest_stabiliser) largest_stabiliser = order(stabiliser);
    }
    special_first_[specials] = next;
    length_ = next;
    // Each row has three images, each an orthogonal ρ(h) (rows of absolute sum at most √d) times
    // at most √(largest |S|) from the weights and the bases.
    absolute_norm_ = 3.0 * std::sqrt(static_cast<double>(d_)) *
                     std::sqrt(static_cast<double>(largest_stabiliser));
    ready_ = true;
}

}  // namespace velmor::spectral::detail
