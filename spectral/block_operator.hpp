// The adjacency restricted to one isotypic part: an operator on vectors over the orbit
// representatives.
//
// A group H of automorphisms of the component commutes with A, so A maps each ρ-isotypic part to
// itself, and there it is d_ρ copies of one operator A_ρ: every eigenvalue of A_ρ is d_ρ
// eigenvalues of A, and together the blocks give the whole spectrum. A_ρ acts on the functions
// φ from the nodes to the space of ρ with φ(g·v) = ρ(g)·φ(v) (Frobenius reciprocity: there are
// as many independent ones as copies of ρ in the functions on the nodes), as
// (A_ρ·φ)(v) = Σ_moves φ(move(v)). Such a φ is fixed by its values at the representatives r,
// each in the subspace ρ^{S_r} of vectors fixed by r's stabiliser S_r — the whole space for a free
// orbit, perhaps nothing for a special one. With the image of r's k-th move equal to h_k·r_k,
// (A_ρ·φ)(r) = Σ_k ρ(h_k)·φ(r_k). In the coordinates x_r = √|orbit of r|·U_rᵀ·φ(r), U_r an
// orthonormal basis of ρ^{S_r}, the inner product of the functions over all nodes becomes the
// plain one and A_ρ a symmetric matrix:
//
//   x'_r = Σ_k √(|S_{r_k}| / |S_r|) · U_rᵀ·ρ(h_k)·U_{r_k}·x_{r_k}.
//
// The coordinates of a free orbit i are d_ρ values at d_ρ·i; the special orbits' follow, as many
// as their subspaces' dimensions. In the trivial block the constant function, x_r ∝ √|orbit|,
// is the trivial eigenvector (eigenvalue 3), which the iteration projects out; no other block
// holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap_meter.hpp"
#include "orbit_table.hpp"
#include "representations.hpp"

namespace velmor::spectral::detail {

class block_operator {
  public:
    // The block of rep over the orbits of table (whose group is rep's); trivial for the trivial
    // representation. Empty (operator bool false) when the heap refused its tables.
    block_operator(const orbit_table &table, const representation &rep, bool trivial,
                   heap_meter &meter) noexcept;

    [[nodiscard]] explicit operator bool() const noexcept { return ready_; }
    [[nodiscard]] unsigned dimension() const noexcept { return d_; }
    // The coordinates of a vector of this block.
    [[nodiscard]] uint64_t length() const noexcept { return length_; }
    // Orbits, free first: the slots the passes go over in order.
    [[nodiscard]] uint32_t slots() const noexcept { return table_.orbits(); }
    [[nodiscard]] uint32_t free_slots() const noexcept { return table_.free_count; }
    // The first coordinate of slot s (s = slots() gives length()).
    [[nodiscard]] uint64_t first(uint32_t s) const noexcept {
        return s < table_.free_count ? uint64_t{d_} * s : special_first_[s - table_.free_count];
    }
    // Whether this is the trivial block, whose constant function the iteration projects out, and
    // that function as a unit vector: its value at the coordinate of slot s (there is one).
    [[nodiscard]] bool deflates() const noexcept { return deflates_; }
    [[nodiscard]] double free_unit_constant() const noexcept { return free_unit_; }
    [[nodiscard]] double unit_constant(uint32_t s) const noexcept {
        return s < table_.free_count ? free_unit_ : special_unit_[s - table_.free_count];
    }
    // The coordinates of slot s.
    [[nodiscard]] unsigned width(uint32_t s) const noexcept {
        return s < table_.free_count ? d_ : special_dimension_[s - table_.free_count];
    }
    // An upper bound on the 2-norm of the entries' absolute values, for rounding bounds.
    [[nodiscard]] double absolute_norm() const noexcept { return absolute_norm_; }

    // acc = (A_ρ·x) at slot s, the slot's own coordinates (at most 3).
    template <unsigned D>
    void apply_free(const double *x, uint32_t s, double acc[D]) const noexcept {
        for (unsigned a = 0; a < D; ++a)
            acc[a] = 0.0;
        const uint32_t *target = table_.target.data() + 3 * std::size_t{s};
        const uint8_t *element = table_.element.data() + 3 * std::size_t{s};
        for (unsigned k = 0; k < 3; ++k)
            add_image<D>(x, target[k], element[k], acc);
    }
    // Asks for the images of free slot s ahead of their use: the x-move's orbit lies anywhere,
    // and the y- and z-moves' often far too, since an image's representative may order its
    // coordinates otherwise. Always inlined, as binned_operator::view::prefetch.
    template <unsigned D>
    [[gnu::always_inline]] void prefetch(const double *x, uint32_t s) const noexcept {
        if (s >= table_.free_count) return;
        const uint32_t *target = table_.target.data() + 3 * std::size_t{s};
        for (unsigned k = 0; k < 3; ++k)
            if (target[k] < table_.free_count)
                __builtin_prefetch(x + std::size_t{D} * target[k], 0, 3);
    }
    // The same for a special slot: its k_s coordinates into out.
    template <unsigned D>
    void apply_special(const double *x, uint32_t s, double *out) const noexcept {
        double acc[D] = {};
        const uint32_t *target = table_.target.data() + 3 * std::size_t{s};
        const uint8_t *element = table_.element.data() + 3 * std::size_t{s};
        const uint32_t j = s - table_.free_count;
        for (unsigned k = 0; k < 3; ++k)
            add_image<D>(x, target[k], element[k], acc);
        const double *u = special_basis_.data() + 9 * std::size_t{j};
        const unsigned dim = special_dimension_[j];
        for (unsigned b = 0; b < dim; ++b) {
            double sum = 0.0;
            for (unsigned a = 0; a < D; ++a)
                sum += u[a * 3 + b] * acc[a];
            out[b] = sum * inverse_root_[j];
        }
    }

  private:
    // acc += ρ(h)·√|S_t|·U_t·x_t for the image h·r_t (U_t = 1 and S_t trivial for a free orbit).
    template <unsigned D>
    void add_image(const double *x, uint32_t t, uint8_t h, double acc[D]) const noexcept {
        const double *r = matrix_[h];
        if (t < table_.free_count) {
            const double *v = x + std::size_t{D} * t;
            if (signed_permutations_) {
                // ρ(h) has one entry ±1 a row: the same sums, without the products by zero.
                for (unsigned a = 0; a < D; ++a)
                    acc[a] += sign_[h][a] * v[source_[h][a]];
                return;
            }
            for (unsigned a = 0; a < D; ++a) {
                double sum = 0.0;
                for (unsigned b = 0; b < D; ++b)
                    sum += r[a * D + b] * v[b];
                acc[a] += sum;
            }
            return;
        }
        const uint32_t j = t - table_.free_count;
        const unsigned dim = special_dimension_[j];
        if (dim == 0) return;
        const double *u = special_basis_.data() + 9 * std::size_t{j};
        const double *v = x + special_first_[j];
        double lifted[D];
        for (unsigned a = 0; a < D; ++a) {
            double sum = 0.0;
            for (unsigned b = 0; b < dim; ++b)
                sum += u[a * 3 + b] * v[b];
            lifted[a] = sum * root_[j];
        }
        for (unsigned a = 0; a < D; ++a) {
            double sum = 0.0;
            for (unsigned b = 0; b < D; ++b)
                sum += r[a * D + b] * lifted[b];
            acc[a] += sum;
        }
    }

    const orbit_table &table_;
    unsigned d_;
    bool deflates_;
    bool ready_ = false;
    uint64_t length_ = 0;
    double matrix_[kSignedPermutations][9] = {};
    // Whether every ρ(h) is a signed permutation (the one-dimensional representations, T1, T2),
    // and then row a's entry: sign_[h][a] in column source_[h][a].
    bool signed_permutations_ = false;
    double sign_[kSignedPermutations][3] = {};
    uint8_t source_[kSignedPermutations][3] = {};
    double free_unit_ = 0.0;
    double absolute_norm_ = 0.0;
    metered_array<uint64_t> special_first_;     // special_count + 1 first coordinates
    metered_array<uint8_t> special_dimension_;  // dim ρ^{S_r}
    metered_array<double> special_basis_;       // 9 per orbit: U_r, row-major d × dim in a 3 × 3
    metered_array<double> root_;                // √|S_r|
    metered_array<double> inverse_root_;        // 1 / √|S_r|
    metered_array<double> special_unit_;        // the trivial block's unit constant there
};

}  // namespace velmor::spectral::detail
