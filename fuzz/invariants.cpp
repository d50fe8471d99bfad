// Invariants of built graphs and exported matrices, checked by the fuzz target.
//
// This file is compiled without the fuzzer's coverage instrumentation: the checks are plain
// loops over every node that give the fuzzer no useful feedback and would otherwise dominate
// its time.
#include "invariants.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velmor_fuzz {

// A failed invariant: report it and abort, which libFuzzer records as a crash.
[[noreturn]] void fail(const char *what, long long detail) {
    std::fprintf(stderr, "velmor_fuzz: invariant violated: %s (%lld)\n", what, detail);
    std::abort();
}

// Returns only when ok holds, so the lines after a call may rely on it, for instance on an index
// being in range. Unlike assert, it stays active when NDEBUG is defined.
void require(bool ok, const char *what, long long detail) {
    if (!ok) fail(what, detail);
}

namespace {

// The % operator keeps the sign of v, so a negative remainder is shifted up by p: -1 mod 7 gives
// -1, then 6.
int64_t residue(int64_t v, int64_t p) {
    const int64_t r = v % p;
    return r < 0 ? r + p : r;
}

struct reduced {
    int64_t A, B, C, K, p;
};

// x² + y² + z² ≡ x·y·z + A·x + B·y + C·z + K (mod p)
bool on_surface(const reduced &s, int64_t x, int64_t y, int64_t z) {
    // x·y is reduced before it is multiplied by z, which keeps the intermediate values small in 64
    // bits.
    return residue(x * x + y * y + z * z, s.p) ==
           residue(residue(x * y, s.p) * z + s.A * x + s.B * y + s.C * z + s.K, s.p);
}

// The other root of the quadratic in the moving coordinate.
int64_t moved(const reduced &s, const velmor_node &v, int m) {
    // With the other two coordinates fixed, the roots of the quadratic sum to their product plus
    // the coefficient, so no square root is needed. For p = 7, A = 1 and node (2, 3, 4), the other
    // x is 12 - 2 + 1 = 11, which is 4.
    switch (m) {
        case 0:
            return residue(int64_t{v.y} * v.z - v.x + s.A, s.p);
        case 1:
            return residue(int64_t{v.x} * v.z - v.y + s.B, s.p);
        default:
            return residue(int64_t{v.x} * v.y - v.z + s.C, s.p);
    }
}

uint16_t coordinate(const velmor_node &v, int m) {
    return m == 0 ? v.x : m == 1 ? v.y : v.z;
}

}  // namespace

void check_graph(const velmor_graph *g, int32_t a, int32_t b, int32_t c, int32_t d, int32_t p) {
    // The record must hold the coefficients as passed; only the local copy s is reduced.
    require(g->a == a && g->b == b && g->c == c && g->d == d && g->p == p, "record keeps inputs");
    const uint32_t n = velmor_node_count(g);
    const velmor_node *nodes = velmor_nodes(g);
    const uint32_t count = velmor_component_count(g);
    const velmor_component *table = velmor_components(g);
    require(n == g->node_count && nodes == g->nodes, "node accessors");
    require(count == g->component_count && table == g->components, "component accessors");
    require(n >= 1 && count >= 1 && count <= n, "counts", n);

    const reduced s{residue(a, p), residue(b, p), residue(c, p), residue(d, p), p};
    for (uint32_t i = 0; i < n; ++i) {
        const velmor_node &v = nodes[i];
        require(v.x < p && v.y < p && v.z < p, "coordinates in [0, p)", i);
        require(on_surface(s, v.x, v.y, v.z), "node on the surface", i);
        require(v.spare == 0 && v.reserved == 0, "spare and reserved are 0", i);
        if (i > 0) {
            const velmor_node &u = nodes[i - 1];
            // Two nodes sharing x and y may come in either z order. Only the previous node is
            // compared; a z repeated after another one would fail the involution check below, as
            // both copies would need the same partner.
            require(
                u.x < v.x || (u.x == v.x && u.y < v.y) || (u.x == v.x && u.y == v.y && u.z != v.z),
                "nodes by (x, y), each once", i);
        }
        // The bound on root comes first because the second operand indexes with it.
        require(v.root <= i && nodes[v.root].root == v.root, "root is minimal and a root", i);
        for (int m = 0; m < 3; ++m) {
            const uint32_t j = v.neighbor[m];
            require(j < n, "neighbour in range", i);
            const velmor_node &w = nodes[j];
            require(w.neighbor[m] == i, "moves are involutive", i);
            // Together with the loop below, this fixes all three coordinates of the image.
            require(coordinate(w, m) == moved(s, v, m), "image is the other root", i);
            for (int o = 0; o < 3; ++o) {
                if (o != m) require(coordinate(w, o) == coordinate(v, o), "a move keeps two", i);
            }
            // A double root must lead back to the node itself, not to a second node with equal
            // coordinates.
            require((j == i) == (coordinate(v, m) == moved(s, v, m)), "fixed exactly when own", i);
            // Equal roots across every edge mean no component carries two labels; the search
            // further down shows that no label covers two components.
            require(w.root == v.root, "neighbours share a component", i);
        }
    }

    // Brute force: every point of the cube for small p, so no solution is missing.
    if (p <= 13) {
        // The nodes are already known to be distinct solutions, so equal counts mean none is
        // missing. This costs at most 13³ = 2197 tests.
        uint32_t solutions = 0;
        for (int64_t x = 0; x < p; ++x)
            for (int64_t y = 0; y < p; ++y)
                for (int64_t z = 0; z < p; ++z)
                    solutions += on_surface(s, x, y, z) ? 1 : 0;
        require(solutions == n, "node count is the number of solutions", solutions);
    }

    // Each labelled component is connected: a search from its root reaches all of its size.
    std::vector<uint32_t> size_of_root(n, 0);
    for (uint32_t i = 0; i < n; ++i)
        ++size_of_root[nodes[i].root];
    // Shared by all the searches and never reset: edges stay within one root, so no search can
    // enter another's nodes.
    std::vector<bool> seen(n, false);
    std::vector<uint32_t> stack;
    uint64_t total = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const velmor_component &e = table[k];
        require(e.root < n && nodes[e.root].root == e.root, "table root is a root", k);
        // Strict order also rules out listing a component twice.
        require(k == 0 || table[k - 1].root < e.root, "table by increasing root", k);
        require(e.root_node == &nodes[e.root], "root_node points at the root", k);
        require(e.size >= 1 && e.size == size_of_root[e.root], "table size", k);
        require(e.reserved == 0, "table reserved is 0", k);
        total += e.size;
        uint32_t reached = 0;
        stack.assign(1, e.root);
        seen[e.root] = true;
        while (!stack.empty()) {
            const uint32_t i = stack.back();
            stack.pop_back();
            ++reached;
            for (const uint32_t j : nodes[i].neighbor) {
                if (!seen[j]) {
                    // Marked when pushed, not when popped, so a node reached by several moves is
                    // stacked and counted once.
                    seen[j] = true;
                    stack.push_back(j);
                }
            }
        }
        require(reached == e.size, "component connected", k);
    }
    // Catches a component absent from the table: with n = 5 and sizes 3 and 2, dropping the second
    // leaves 3.
    require(total == n, "sizes sum to the node count", static_cast<long long>(total));
}

// The structure every exported matrix has, whether or not the graph was damaged.
void check_csr_shape(const velmor_csr *m, uint32_t root, uint32_t node_count) {
    // n is widened before the multiplication so 3n cannot wrap, and n >= 1 is needed for reading
    // node_ids[0] below.
    require(m->nnz == 3 * static_cast<uint64_t>(m->n) && m->n >= 1, "nnz = 3n", m->n);
    require(m->root == root && m->padding_ == 0, "root and padding");
    require(m->values && m->col_idx && m->row_ptr && m->node_ids, "arrays present");
    require(m->node_ids[0] == root, "node_ids starts at the root");
    // The bound is inclusive because row_ptr has n + 1 entries: 0, 3, 6 for n = 2.
    for (uint32_t l = 0; l <= m->n; ++l)
        require(m->row_ptr[l] == static_cast<int32_t>(3 * l), "rows of three", l);
    for (uint32_t e = 0; e < m->nnz; ++e) {
        // Two moves with the same image stay two entries of 1.0, not one of 2.0.
        require(m->values[e] == 1.0, "values are 1.0", e);
        require(m->col_idx[e] >= 0 && static_cast<uint32_t>(m->col_idx[e]) < m->n, "column", e);
    }
    for (uint32_t l = 0; l < m->n; ++l) {
        require(m->node_ids[l] < node_count, "node id in range", l);
        require(l == 0 || m->node_ids[l - 1] < m->node_ids[l], "node_ids ascending", l);
    }
}

void check_csr(const velmor_graph *g, const velmor_csr *m, uint32_t root) {
    // Runs first because the loops below index with the ids and columns it validates.
    check_csr_shape(m, root, g->node_count);
    const velmor_node *nodes = g->nodes;
    const velmor_component *entry = nullptr;
    for (uint32_t k = 0; k < g->component_count; ++k)
        if (g->components[k].root == root) entry = &g->components[k];
    require(entry != nullptr && m->n == entry->size, "n is the component's size");

    // Inverse of node_ids, from graph index to row. Nodes outside the component keep -1, which
    // matches no column since columns are known to be non-negative.
    std::vector<int64_t> local(g->node_count, -1);
    for (uint32_t l = 0; l < m->n; ++l) {
        // The ids are distinct and as many as the component's size, so the rows are exactly its
        // nodes.
        require(nodes[m->node_ids[l]].root == root, "row in the component", l);
        local[m->node_ids[l]] = l;
    }
    for (uint32_t l = 0; l < m->n; ++l) {
        for (int k = 0; k < 3; ++k) {
            const int32_t col = m->col_idx[3 * l + k];
            // Entry k of a row belongs to move k, so the order matters. If node_ids is 4, 7 and
            // move 1 takes node 4 to node 7, then col_idx[1] must be 1.
            require(local[nodes[m->node_ids[l]].neighbor[k]] == col, "column is the move image", l);
        }
    }
    // Symmetric with multiplicities: column c occurs in row l as often as l occurs in row c.
    const auto occurrences = [m](uint32_t row, int32_t col) {
        int times = 0;
        for (int k = 0; k < 3; ++k)
            times += m->col_idx[3 * row + k] == col ? 1 : 0;
        return times;
    };
    for (uint32_t l = 0; l < m->n; ++l) {
        for (int k = 0; k < 3; ++k) {
            const int32_t col = m->col_idx[3 * l + k];
            // If row 0 holds columns 1, 1, 0, row 1 must hold column 0 twice. Testing mere
            // presence would miss a lost duplicate.
            require(occurrences(l, col) ==
                        occurrences(static_cast<uint32_t>(col), static_cast<int32_t>(l)),
                    "matrix is symmetric", l);
        }
    }
}

}  // namespace velmor_fuzz
