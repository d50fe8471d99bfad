// The rows' conics: see row_conics.hpp.
#include "row_conics.hpp"

#include <algorithm>
#include <numeric>

#include "workers.hpp"

namespace velmor::census_detail {
namespace {

// Makes one row at a time from state it only reads, so a single instance serves every thread.
// make() sends a row by x² − 4: zero to parabolic, a non-zero square through centre to hyperbolic,
// a non-square through centre to elliptic.
struct row_maker {
    const modulus &m;
    const cyclic_logs &logs;
    reduced_coefficients s;
    uint32_t half;     // 1/2
    uint32_t over_nu;  // 1/g, g the non-square of F_p(δ)

    // x₀² = 4: the parabola, the two lines, the double line or nothing.
    void parabolic(row_conic &row, uint32_t x) const {
        const uint32_t p = m.p();
        // x is 2 or p − 2 here, so εx = 2 and ε is its own inverse.
        row.epsilon = x == 2 ? 1 : p - 1;
        const uint32_t lead = m.add(m.mul(row.epsilon, s.B), s.C);  // εB + C
        if (lead != 0) {
            row.kind = row_kind::parabola;
            row.unmix = logs.inverse(lead);
            row.slots = 1;
            row.nodes = p;
            return;
        }
        // w² − Bw + e = 0
        const uint32_t disc = m.sub(m.mul(s.B, s.B), m.mul(4, row.e));
        if (disc == 0) {
            row.kind = row_kind::fixed_line;
            row.w1 = m.mul(s.B, half);
            row.slots = p;
            row.nodes = p;
        } else if (logs.is_square(disc)) {
            // A non-square disc takes none of the branches: the row keeps kind empty with 0 slots
            // and 0 nodes, and adds nothing to the sums in row_conics::make.
            const uint32_t root = logs.smaller_root(disc);
            row.kind = row_kind::parallel_lines;
            row.w1 = m.mul(m.add(s.B, root), half);
            row.w2 = m.mul(m.sub(s.B, root), half);
            row.slots = 1;
            row.nodes = 2 * p;
        }
    }

    // Cosets of ⟨μ⟩ in a cyclic group of the given order, from log μ.
    static void cosets_of(row_conic &row, uint32_t order, uint32_t log_mu) {
        // The powers of an element with logarithm l in a cyclic group of order N form a subgroup
        // of index gcd(l, N). For p = 13 and log λ₁ = 4, log μ = 8 and gcd(8, 12) = 4 cosets of 3
        // points each.
        row.cosets = std::gcd(log_mu, order);
        row.coset_size = order / row.cosets;
        row.by_cosets = divisor(row.cosets);
    }

    void hyperbolic(row_conic &row, uint32_t x, uint32_t discriminant) const {
        const uint32_t p = m.p();
        const uint32_t delta = logs.smaller_root(discriminant);
        row.lambda1 = m.mul(m.add(x, delta), half);
        row.lambda2 = m.mul(m.sub(x, delta), half);
        row.unmix = logs.inverse(m.neg(delta));  // 1/(λ₂ − λ₁)
        cosets_of(row, p - 1,
                  static_cast<uint32_t>((2 * uint64_t{logs.log(row.lambda1)}) % (p - 1)));
        // The mirror needs log(−k), which exists only for k ≠ 0, and by_cosets, which cosets_of
        // has just set.
        if (row.k != 0) {
            row.kind = row_kind::hyperbolic;
            row.mirror = row.by_cosets.remainder(logs.log(m.neg(row.k)));
            row.slots = row.cosets;
            row.nodes = p - 1;
        } else {
            row.kind = row_kind::line_cross;
            row.slots = row.cosets + 1;  // the centre last
            // Each line has p points and they share the centre, hence 2p − 1.
            row.nodes = 2 * p - 1;
        }
    }

    void elliptic(row_conic &row, uint32_t x, uint32_t discriminant) const {
        const uint32_t p = m.p();
        const extension &f = logs.field();
        // The quotient of two non-squares is a square, so the root exists; it is non-zero, so λ₂ =
        // −r/2 can be inverted.
        const uint32_t r = logs.smaller_root(m.mul(discriminant, over_nu));
        row.lambda1 = m.mul(x, half);         // x₀/2
        row.lambda2 = m.neg(m.mul(r, half));  // −r/2
        row.unmix = logs.inverse(row.lambda2);
        const fp2 lambda{row.lambda1, m.mul(r, half)};  // λ₁ = (x₀ + rδ)/2, of norm 1
        cosets_of(
            row, p + 1,
            static_cast<uint32_t>((2 * uint64_t{logs.torus_log(lambda)}) % (uint64_t{p} + 1)));
        if (row.k == 0) {
            row.kind = row_kind::centre_only;
            row.slots = 1;
            row.nodes = 1;
            // The loop needs no bound. Exactly p + 1 elements have norm k ≠ 0 and at most two of
            // them have α = 0, so some β gives a non-zero square. With k = 0 this would not hold,
            // which is why that case has already returned.
            return;
        }
        // w₀ = α + βδ of norm α² − gβ² = k: the first β for which k + gβ² is a square.
        for (uint32_t beta = 0;; ++beta) {
            const uint32_t v = m.add(row.k, m.mul(f.nu(), m.mul(beta, beta)));
            if (logs.is_square(v)) {
                row.w0 = fp2{logs.smaller_root(v), beta};
                break;
            }
        }
        // The inverse is conj(w₀)/norm(w₀), and the norm is k.
        row.w0_inverse = f.scale(f.conj(row.w0), logs.inverse(row.k));
        const fp2 t1 = f.mul(f.conj(row.w0), row.w0_inverse);  // conj(w₀)/w₀ …
        // Both conj(w₀)/w₀ and −1 have norm 1, so the product lies in T and has a torus logarithm.
        const fp2 minus_t1{m.neg(t1.a), m.neg(t1.b)};          // … negated
        row.kind = row_kind::elliptic;
        row.mirror = row.by_cosets.remainder(logs.torus_log(minus_t1));
        row.slots = row.cosets;
        row.nodes = p + 1;
    }

    // The centre and the constant k of a row with x₀² ≠ 4.
    void centre(row_conic &row, uint32_t x) const {
        // Cramer's rule on 2y − xz = B, 2z − xy = C, whose determinant 4 − x² is non-zero because
        // make() has taken x² = 4 away. For p = 7, x = 1, B = 1, C = 2 the inverse of 3 is 5,
        // giving the centre (6, 4).
        const uint32_t det_inverse = logs.inverse(m.sub(m.residue(4), m.mul(x, x)));
        row.y_centre = m.mul(m.add(m.mul(2, s.B), m.mul(x, s.C)), det_inverse);
        row.z_centre = m.mul(m.add(m.mul(x, s.B), m.mul(2, s.C)), det_inverse);
        const uint32_t yc = row.y_centre, zc = row.z_centre;
        // The conic's value at the centre, negated.
        uint32_t v = m.add(m.mul(yc, yc), m.mul(zc, zc));
        v = m.sub(v, m.mul(x, m.mul(yc, zc)));
        v = m.sub(v, m.add(m.mul(s.B, yc), m.mul(s.C, zc)));
        v = m.add(v, row.e);
        row.k = m.neg(v);
    }

    row_conic make(uint32_t x) const {
        row_conic row;
        row.x = x;
        // Set before the branch, since both parabolic and centre read it as the conic's constant
        // term.
        row.e = m.sub(m.sub(m.mul(x, x), m.mul(s.A, x)), s.K);
        const uint32_t discriminant = m.sub(m.mul(x, x), m.residue(4));  // x₀² − 4
        if (discriminant == 0) {
            parabolic(row, x);
            return row;
        }
        centre(row, x);
        if (logs.is_square(discriminant))
            hyperbolic(row, x, discriminant);
        else
            elliptic(row, x, discriminant);
        return row;
    }
};

}  // namespace

velmor_status row_conics::make(const modulus &m, const cyclic_logs &logs, reduced_coefficients s,
                               heap_meter &meter, unsigned threads) {
    const uint32_t p = m.p();
    if (!rows_.allocate(meter, p, false, alignof(row_conic))) return VELMOR_ERR_NOMEM;
    // For odd p, (p + 1)/2 is the inverse of 2: p = 7 gives 4, and 2 · 4 = 8 ≡ 1.
    const row_maker maker{m, logs, s, (p + 1) / 2, logs.inverse(logs.field().nu())};
    // Each row is independent: the threads make blocks of rows and sum each block's slots and
    // nodes; the blocks' sums, added up in order, give every block its first slot and node, and
    // the threads then number the rows of each block from there.
    constexpr uint32_t kBlock = 4096;
    const uint32_t blocks = (p + kBlock - 1) / kBlock;
    counted_block<uint64_t> sums;
    if (!sums.allocate(meter, 2 * uint64_t{blocks})) return VELMOR_ERR_NOMEM;
    // Blocks are handed out one by one, as the loop uses only b and ignores end. Each block writes
    // its own rows and its own two sums, so no lock is needed.
    chunk_dispenser making(blocks, 1);
    auto make_block = [&](unsigned) {
        uint64_t b = 0, end = 0;
        while (making.next(b, end)) {
            uint64_t slot = 0, node = 0;
            const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(p, (b + 1) * kBlock));
            for (uint32_t x = static_cast<uint32_t>(b * kBlock); x < last; ++x) {
                rows_[x] = maker.make(x);
                slot += rows_[x].slots;
                node += rows_[x].nodes;
            }
            sums[2 * b] = slot;
            sums[2 * b + 1] = node;
        }
    };
    run_on_threads(threads, make_block);
    uint64_t slot = 0, node = 0;
    // Turns sums into starting positions, in place: block slots 5, 3, 4 become 0, 5, 8 with total
    // 12. Both values are copied out before they are overwritten.
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t block_slots = sums[2 * b], block_nodes = sums[2 * b + 1];
        sums[2 * b] = slot;
        sums[2 * b + 1] = node;
        slot += block_slots;
        node += block_nodes;
    }
    // Checked before numbering, so that no first_slot is cut when narrowed to 32 bits. The two
    // counts are stored only on success.
    if (slot > UINT32_MAX) return VELMOR_ERR_RANGE;
    chunk_dispenser numbering(blocks, 1);
    auto number_block = [&](unsigned) {
        uint64_t b = 0, end = 0;
        while (numbering.next(b, end)) {
            uint64_t first_slot = sums[2 * b], first_node = sums[2 * b + 1];
            const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(p, (b + 1) * kBlock));
            for (uint32_t x = static_cast<uint32_t>(b * kBlock); x < last; ++x) {
                rows_[x].first_slot = static_cast<uint32_t>(first_slot);
                rows_[x].first_node = first_node;
                first_slot += rows_[x].slots;
                first_node += rows_[x].nodes;
            }
        }
    };
    run_on_threads(threads, number_block);
    slot_count_ = slot;
    node_count_ = node;
    return VELMOR_OK;
}

// Binary search for the last row whose first_slot is at most slot, which must be below
// slot_count(). An empty row shares its first_slot with the next row, so taking the last one skips
// it: with first slots 0, 5, 5, 8, slot 5 gives row 2, not the empty row 1.
uint32_t row_conics::row_of_slot(uint64_t slot) const {
    uint32_t lo = 0, hi = size();  // the row is in [lo, hi)
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (rows_[mid].first_slot <= slot)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace velmor::census_detail
