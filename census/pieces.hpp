// Pieces named by arithmetic: the slot of any node of a row, and the nodes of any slot.
//
// A node's slot is its row's first slot plus its label in the row (row_conics.hpp):
//   hyperbolic   the smaller of c and its mirror (mirror − c) mod s, c = log L₁ mod s
//   line_cross   the centre s, or c = log L₁ mod s on L₂ = 0, c = log(−L₂) mod s on L₁ = 0
//   elliptic     the smaller of c and its mirror, c = log(L₁/w₀) mod s in T
//   centre_only, parabola, parallel_lines   0
//   fixed_line   z
// and conversely the j-th node of a piece walks its coset (and then its mirror coset, or the
// other line) through the power tables. Both are constant time and need no table of nodes.
#pragma once

#include <cstdint>
#include <type_traits>

#include "arithmetic.hpp"
#include "cyclic_logs.hpp"
#include "row_conics.hpp"

namespace velmor::census_detail {

struct point {
    uint32_t y;
    uint32_t z;
};

// Calls emit(n); false when emit returns bool and returned false.
template <class Emit>
[[gnu::always_inline]] inline bool go_on(Emit &emit, point n) {
    if constexpr (std::is_void_v<decltype(emit(n))>) {
        emit(n);
        return true;
    } else {
        return emit(n);
    }
}

class piece_arithmetic {
  public:
    piece_arithmetic(const modulus &m, const cyclic_logs &logs, const row_conics &rows,
                     reduced_coefficients s)
        : m_(m), logs_(logs), rows_(rows), s_(s) {}

    [[nodiscard]] const modulus &mod() const { return m_; }
    [[nodiscard]] const row_conics &rows() const { return rows_; }
    [[nodiscard]] reduced_coefficients coefficients() const { return s_; }

    // The label of the node (y, z) of row r.
    [[gnu::always_inline]] uint32_t label(const row_conic &r, uint32_t y, uint32_t z) const {
        switch (r.kind) {
            case row_kind::hyperbolic:
                return hyperbolic_label(r, y, z);
            case row_kind::elliptic:
                return elliptic_label(r, y, z);
            case row_kind::line_cross: {
                const uint32_t Y = m_.sub(y, r.y_centre), Z = m_.sub(z, r.z_centre);
                const uint32_t l1 = m_.sub(Y, m_.mul(r.lambda1, Z));
                const uint32_t l2 = m_.sub(Y, m_.mul(r.lambda2, Z));
                if (l2 == 0) return l1 == 0 ? r.cosets : r.by_cosets.remainder(logs_.log(l1));
                return r.by_cosets.remainder(logs_.log(m_.neg(l2)));
            }
            case row_kind::fixed_line:
                return z;
            default:
                return 0;
        }
    }

    [[gnu::always_inline]] uint32_t hyperbolic_label(const row_conic &r, uint32_t y,
                                                     uint32_t z) const {
        return hyperbolic_finish(r, hyperbolic_probe(r, y, z));
    }
    [[gnu::always_inline]] uint32_t elliptic_label(const row_conic &r, uint32_t y,
                                                   uint32_t z) const {
        return elliptic_finish(r, elliptic_probe(r, y, z));
    }

    // Naming a hyperbolic or elliptic node's piece in two halves, so that a caller naming many
    // can fetch the logarithm tables' entries ahead: the probe says which entry (of the log
    // table, or of the torus table with the half of β), finish reads it.
    struct probe {
        uint32_t entry;
        bool conjugate;
        [[nodiscard]] const void *address(const cyclic_logs &logs, bool torus) const {
            return torus ? static_cast<const void *>(logs.torus_log_entry(entry))
                         : static_cast<const void *>(logs.log_entry(entry));
        }
    };
    [[gnu::always_inline]] probe hyperbolic_probe(const row_conic &r, uint32_t y,
                                                  uint32_t z) const {
        const uint32_t Y = m_.sub(y, r.y_centre), Z = m_.sub(z, r.z_centre);
        return {m_.sub(Y, m_.mul(r.lambda1, Z)), false};  // L₁
    }
    [[gnu::always_inline]] uint32_t hyperbolic_finish(const row_conic &r, probe q) const {
        return smaller_of_mirrors(r, r.by_cosets.remainder(logs_.log(q.entry)));
    }
    [[gnu::always_inline]] probe elliptic_probe(const row_conic &r, uint32_t y, uint32_t z) const {
        const uint32_t Y = m_.sub(y, r.y_centre), Z = m_.sub(z, r.z_centre);
        const fp2 l1{m_.sub(Y, m_.mul(r.lambda1, Z)), m_.mul(r.lambda2, Z)};
        const fp2 t = logs_.field().mul(l1, r.w0_inverse);  // L₁/w₀, in T
        return {t.a, logs_.is_conjugate_half(t.b)};
    }
    [[gnu::always_inline]] uint32_t elliptic_finish(const row_conic &r, probe q) const {
        const uint32_t l = logs_.torus_log_of(*logs_.torus_log_entry(q.entry), q.conjugate);
        return smaller_of_mirrors(r, r.by_cosets.remainder(l));
    }
    [[nodiscard]] const cyclic_logs &logs() const { return logs_; }

    // The slot of node (x, y, z).
    [[gnu::always_inline]] uint32_t slot(uint32_t x, uint32_t y, uint32_t z) const {
        const row_conic &r = rows_[x];
        return r.first_slot + label(r, y, z);
    }

    // Whether label names a piece: false for a coset that is its mirror's larger label.
    [[nodiscard]] bool is_piece(const row_conic &r, uint32_t label) const {
        if (r.kind == row_kind::hyperbolic || r.kind == row_kind::elliptic)
            return smaller_of_mirrors(r, label) == label;
        return true;
    }

    // The number of nodes of the piece with this label.
    [[nodiscard]] uint32_t piece_size(const row_conic &r, uint32_t label) const {
        switch (r.kind) {
            case row_kind::hyperbolic:
            case row_kind::elliptic:
                return mirror_of(r, label) == label ? r.coset_size : 2 * r.coset_size;
            case row_kind::line_cross:
                return label == r.cosets ? 1 : 2 * r.coset_size;
            case row_kind::parabola:
                return m_.p();
            case row_kind::parallel_lines:
                return 2 * m_.p();
            case row_kind::centre_only:
            case row_kind::fixed_line:
                return 1;
            default:
                return 0;
        }
    }

    // The j-th node (0 ≤ j < piece_size) of the piece with this label.
    [[gnu::always_inline]] point node(const row_conic &r, uint32_t label, uint32_t j) const {
        switch (r.kind) {
            case row_kind::hyperbolic: {
                const uint32_t c = j < r.coset_size ? label : mirror_of(r, label);
                const uint32_t e = c + r.cosets * (j < r.coset_size ? j : j - r.coset_size);
                const uint32_t l1 = logs_.power(e);
                const uint32_t l2 = m_.mul(r.k, logs_.power(e == 0 ? 0 : m_.p() - 1 - e));
                return from_lines(r, l1, l2);
            }
            case row_kind::line_cross: {
                if (label == r.cosets) return {r.y_centre, r.z_centre};
                const bool on_second = j >= r.coset_size;
                const uint32_t u =
                    logs_.power(label + r.cosets * (on_second ? j - r.coset_size : j));
                return on_second ? from_lines(r, 0, m_.neg(u)) : from_lines(r, u, 0);
            }
            case row_kind::elliptic: {
                const uint32_t c = j < r.coset_size ? label : mirror_of(r, label);
                const uint32_t e = c + r.cosets * (j < r.coset_size ? j : j - r.coset_size);
                const fp2 l1 = logs_.field().mul(r.w0, logs_.torus_power(e));
                // α = Y − (x₀/2)Z, β = (−r/2)Z
                const uint32_t Z = m_.mul(l1.b, r.unmix);
                const uint32_t Y = m_.add(l1.a, m_.mul(r.lambda1, Z));
                return {m_.add(Y, r.y_centre), m_.add(Z, r.z_centre)};
            }
            case row_kind::centre_only:
                return {r.y_centre, r.z_centre};
            case row_kind::parabola: {
                // z = (w² − Bw + e)/(εB + C), y = w + εz
                const uint32_t w = j;
                const uint32_t z =
                    m_.mul(m_.add(m_.sub(m_.mul(w, w), m_.mul(s_.B, w)), r.e), r.unmix);
                return {m_.add(w, m_.mul(r.epsilon, z)), z};
            }
            case row_kind::parallel_lines: {
                const uint32_t w = j < m_.p() ? r.w1 : r.w2;
                const uint32_t z = j < m_.p() ? j : j - m_.p();
                return {m_.add(w, m_.mul(r.epsilon, z)), z};
            }
            case row_kind::fixed_line:
                return {m_.add(r.w1, m_.mul(r.epsilon, label)), label};
            default:
                return {0, 0};
        }
    }

    // Calls emit(point) for every node of the piece with this label, in the order of node(),
    // until an emit that returns bool returns false:
    // the cosets are walked by multiplying with the rotation's step, the parabola's values by
    // its differences, so a node costs a few multiplications and no look-up.
    template <class Emit>
    [[gnu::always_inline]] void walk(const row_conic &r, uint32_t label, Emit emit) const {
        switch (r.kind) {
            case row_kind::hyperbolic: {
                const uint32_t step = logs_.power(r.cosets);
                const uint32_t back = logs_.inverse(step);
                const uint32_t mirror = mirror_of(r, label);
                for (uint32_t c : {label, mirror}) {
                    uint32_t l1 = logs_.power(c);
                    uint32_t l2 = m_.mul(r.k, logs_.inverse(l1));
                    for (uint32_t j = 0; j < r.coset_size; ++j) {
                        if (!go_on(emit, from_lines(r, l1, l2))) return;
                        l1 = m_.mul(l1, step);
                        l2 = m_.mul(l2, back);
                    }
                    if (mirror == label) break;
                }
                return;
            }
            case row_kind::line_cross: {
                if (label == r.cosets) {
                    if (!go_on(emit, point{r.y_centre, r.z_centre})) return;
                    return;
                }
                const uint32_t step = logs_.power(r.cosets);
                uint32_t u = logs_.power(label);
                for (uint32_t j = 0; j < r.coset_size; ++j, u = m_.mul(u, step))
                    if (!go_on(emit, from_lines(r, u, 0))) return;
                u = logs_.power(label);
                for (uint32_t j = 0; j < r.coset_size; ++j, u = m_.mul(u, step))
                    if (!go_on(emit, from_lines(r, 0, m_.neg(u)))) return;
                return;
            }
            case row_kind::elliptic: {
                const extension &f = logs_.field();
                const fp2 step = logs_.torus_power(r.cosets);
                const uint32_t mirror = mirror_of(r, label);
                for (uint32_t c : {label, mirror}) {
                    fp2 l1 = f.mul(r.w0, logs_.torus_power(c));
                    for (uint32_t j = 0; j < r.coset_size; ++j) {
                        const uint32_t Z = m_.mul(l1.b, r.unmix);
                        const uint32_t Y = m_.add(l1.a, m_.mul(r.lambda1, Z));
                        if (!go_on(emit, point{m_.add(Y, r.y_centre), m_.add(Z, r.z_centre)}))
                            return;
                        l1 = f.mul(l1, step);
                    }
                    if (mirror == label) break;
                }
                return;
            }
            case row_kind::parabola: {
                // f(w) = w² − Bw + e, f(w + 1) = f(w) + 2w + 1 − B
                const uint32_t p = m_.p();
                uint32_t value = r.e;
                uint32_t difference = m_.sub(1 % p, s_.B);
                for (uint32_t w = 0; w < p; ++w) {
                    const uint32_t z = m_.mul(value, r.unmix);
                    if (!go_on(emit, point{m_.add(w, m_.mul(r.epsilon, z)), z})) return;
                    value = m_.add(value, difference);
                    difference = m_.add(difference, 2 % p);
                }
                return;
            }
            case row_kind::parallel_lines:
            case row_kind::fixed_line:
            case row_kind::centre_only: {
                const uint32_t size = piece_size(r, label);
                for (uint32_t j = 0; j < size; ++j)
                    if (!go_on(emit, node(r, label, j))) return;
                return;
            }
            default:
                return;
        }
    }

    // x' = y·z + A − x: the x-move's image row.
    [[gnu::always_inline]] uint32_t x_image(uint32_t x, uint32_t y, uint32_t z) const {
        return m_.reduce(uint64_t{y} * z + s_.A + (m_.p() - x));
    }

  private:
    [[gnu::always_inline]] uint32_t mirror_of(const row_conic &r, uint32_t c) const {
        return c <= r.mirror ? r.mirror - c : r.mirror + r.cosets - c;
    }
    [[gnu::always_inline]] uint32_t smaller_of_mirrors(const row_conic &r, uint32_t c) const {
        const uint32_t other = mirror_of(r, c);
        return other < c ? other : c;
    }
    // (y, z) from L₁ and L₂ on a hyperbolic row: Z = (L₁ − L₂)/(λ₂ − λ₁), Y = L₁ + λ₁Z.
    [[gnu::always_inline]] point from_lines(const row_conic &r, uint32_t l1, uint32_t l2) const {
        const uint32_t Z = m_.mul(m_.sub(l1, l2), r.unmix);
        const uint32_t Y = m_.add(l1, m_.mul(r.lambda1, Z));
        return {m_.add(Y, r.y_centre), m_.add(Z, r.z_centre)};
    }

    const modulus &m_;
    const cyclic_logs &logs_;
    const row_conics &rows_;
    reduced_coefficients s_;
};

}  // namespace velmor::census_detail
