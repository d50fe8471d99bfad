// The closed-form solution count: see solution_count.hpp.
#include "solution_count.hpp"

namespace velmor::detail {
namespace {

int64_t residue(int64_t v, int64_t p) {
    const int64_t r = v % p;
    return r < 0 ? r + p : r;
}

// The quadratic character of a residue: 0, 1 for a non-zero square, -1 otherwise.
int64_t character(const root_entry *roots, int64_t v) {
    return static_cast<int64_t>(root_count_of(roots[v])) - 1;
}

// Σ over y of χ(a·y² + b·y + c), for residues a, b, c.
int64_t character_sum(const root_entry *roots, int64_t a, int64_t b, int64_t c, int64_t p) {
    if (a == 0) return b != 0 ? 0 : p * character(roots, c);
    const int64_t chi_a = character(roots, a);
    return residue(b * b - 4 * a * c, p) != 0 ? -chi_a : (p - 1) * chi_a;
}

}  // namespace

uint64_t count_solutions(const surface &s, const root_entry *roots) {
    const int64_t p = s.p;
    int64_t total = 0;
    for (int64_t x = 0; x < p; ++x) {
        // D(y) = (x² − 4)·y² + (2·C·x + 4·B)·y + (C² + 4·A·x − 4·x² + 4·K); see discriminant.hpp.
        const int64_t a = residue(x * x - 4, p);
        const int64_t b = residue(2 * s.C * x + 4 * s.B, p);
        const int64_t c = residue(s.C * s.C + 4 * s.A * x - 4 * x * x + 4 * s.K, p);
        total += p + character_sum(roots, a, b, c, p);
    }
    return static_cast<uint64_t>(total);
}

}  // namespace velmor::detail
