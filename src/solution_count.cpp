// The closed-form solution count: see solution_count.hpp.
#include "solution_count.hpp"

#include "discriminant.hpp"
#include "modular.hpp"

namespace velmor::detail {
namespace {

// The quadratic character of a residue: 0, 1 for a non-zero square, -1 otherwise.
int64_t character(const root_entry *roots, int64_t v) {
    return static_cast<int64_t>(root_count_of(roots[v])) - 1;
}

// Σ over y of χ(a·y² + b·y + c), for residues a, b, c.
int64_t character_sum(const root_entry *roots, const discriminant_coefficients &q, int64_t p) {
    if (q.lead == 0) return q.linear != 0 ? 0 : p * character(roots, q.constant);
    const int64_t chi_lead = character(roots, q.lead);
    return mod(q.linear * q.linear - 4 * q.lead * q.constant, p) != 0 ? -chi_lead
                                                                      : (p - 1) * chi_lead;
}

}  // namespace

uint64_t count_solutions(const reduced_surface &s, const root_entry *roots) {
    const int64_t p = s.p;
    int64_t total = 0;
    for (int64_t x = 0; x < p; ++x)
        total += p + character_sum(roots, discriminant_of_row(s, x), p);
    return static_cast<uint64_t>(total);
}

}  // namespace velmor::detail
