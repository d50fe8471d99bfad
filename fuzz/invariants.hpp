// Invariants of built graphs and exported matrices, checked by the fuzz target.
#pragma once

#include <cstdint>

#include "velmor/velmor.h"

namespace velmor_fuzz {

// Reports a violated invariant and aborts, which libFuzzer records as a crash.
[[noreturn]] void fail(const char *what, long long detail = 0);
void require(bool ok, const char *what, long long detail = 0);

// A graph built from a, b, c, d, p: the record, every node on the surface and in order, the
// moves involutive and correct, roots minimal, the component table exact and each component
// connected; for small p the node count is the brute-force number of solutions.
void check_graph(const velmor_graph *g, int32_t a, int32_t b, int32_t c, int32_t d, int32_t p);

// What every exported matrix looks like, even from a damaged graph: nnz = 3·n, rows of three,
// values 1.0, columns in range, node_ids ascending from the root.
void check_csr_shape(const velmor_csr *m, uint32_t root, uint32_t node_count);

// The matrix of the component of root in an undamaged graph: n is the component's size, the
// rows are its nodes, each column the local number of a move image, and the matrix symmetric.
void check_csr(const velmor_graph *g, const velmor_csr *m, uint32_t root);

}  // namespace velmor_fuzz
