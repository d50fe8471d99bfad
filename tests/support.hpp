// Shared helpers for the tests: owning handles and a brute-force model of the graph.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <tuple>
#include <vector>

#include "velmor/velmor.h"

namespace velmor_test {

struct graph_deleter {
    void operator()(velmor_graph *g) const { velmor_free(g); }
};
struct csr_deleter {
    void operator()(velmor_csr *c) const { velmor_csr_free(c); }
};
using graph_ptr = std::unique_ptr<velmor_graph, graph_deleter>;
using csr_ptr = std::unique_ptr<velmor_csr, csr_deleter>;

struct coefficients {
    int32_t a, b, c, d;
};

inline graph_ptr build(coefficients k, int32_t p, velmor_status *status = nullptr) {
    velmor_graph *g = nullptr;
    const velmor_status st = velmor_build(k.a, k.b, k.c, k.d, p, &g);
    if (status != nullptr) *status = st;
    return graph_ptr(g);
}

inline csr_ptr export_csr(const velmor_graph *g, uint32_t root, velmor_status *status = nullptr) {
    velmor_csr *c = nullptr;
    const velmor_status st = velmor_component_csr(g, root, &c);
    if (status != nullptr) *status = st;
    return csr_ptr(c);
}

// The table indexes of the first entry of greatest size and the first of least size.
inline std::pair<uint32_t, uint32_t> largest_and_smallest(const velmor_graph &g) {
    uint32_t largest = 0;
    uint32_t smallest = 0;
    for (uint32_t k = 1; k < g.component_count; ++k) {
        if (g.components[k].size > g.components[largest].size) largest = k;
        if (g.components[k].size < g.components[smallest].size) smallest = k;
    }
    return {largest, smallest};
}

// Everything a caller can read of a graph, with each root_node turned into a node index so that
// two graphs at different addresses compare equal.
struct graph_image {
    int32_t a, b, c, d, p;
    uint32_t node_count, component_count;
    std::vector<unsigned char> nodes;
    std::vector<unsigned char> table;
    bool operator==(const graph_image &) const = default;
};

inline graph_image image_of(const velmor_graph *g) {
    graph_image img{g->a, g->b, g->c, g->d, g->p, g->node_count, g->component_count, {}, {}};
    const auto *node_bytes = reinterpret_cast<const unsigned char *>(g->nodes);
    img.nodes.assign(node_bytes, node_bytes + sizeof(velmor_node) * g->node_count);
    for (uint32_t k = 0; k < g->component_count; ++k) {
        velmor_component entry = g->components[k];
        const auto offset = static_cast<uintptr_t>(entry.root_node - g->nodes);
        std::memcpy(&entry.root_node, &offset, sizeof offset);
        const auto *entry_bytes = reinterpret_cast<const unsigned char *>(&entry);
        img.table.insert(img.table.end(), entry_bytes, entry_bytes + sizeof entry);
    }
    return img;
}

struct csr_image {
    uint32_t n, nnz, root, padding;
    std::vector<double> values;
    std::vector<int32_t> col_idx, row_ptr;
    std::vector<uint32_t> node_ids;
    bool operator==(const csr_image &) const = default;
};

inline csr_image image_of(const velmor_csr *m) {
    return {m->n,
            m->nnz,
            m->root,
            m->padding_,
            {m->values, m->values + m->nnz},
            {m->col_idx, m->col_idx + m->nnz},
            {m->row_ptr, m->row_ptr + m->n + 1},
            {m->node_ids, m->node_ids + m->n}};
}

// The graph worked out the slow, obvious way: every point of (Z/p)^3 is tried, a move's image
// is the other solution on the same line (or the node itself when the line has only one), and
// components come from breadth-first search.
struct model_node {
    int64_t x, y, z;
    uint32_t neighbor[3];
    uint32_t root;
};

struct model_graph {
    std::vector<model_node> nodes;
    std::vector<std::pair<uint32_t, uint32_t>> components;  // (root, size), by root
};

inline int64_t residue(int64_t v, int64_t p) {
    return ((v % p) + p) % p;
}

inline model_graph brute_force(coefficients k, int64_t p) {
    const int64_t A = residue(k.a, p), B = residue(k.b, p), C = residue(k.c, p),
                  K = residue(k.d, p);
    // Within an (x, y) pair the two solutions are z = (m + s)/2 and (m - s)/2 with m = x*y + C
    // and s the smaller square root of the discriminant; 2z - m recovers +s or -s, so sorting
    // by (2z - m) mod p puts (m + s)/2 first. For p = 2 the order is simply by z.
    std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> points;  // (x, y, key, z)
    for (int64_t x = 0; x < p; ++x)
        for (int64_t y = 0; y < p; ++y)
            for (int64_t z = 0; z < p; ++z) {
                const int64_t lhs = residue(x * x + y * y + z * z, p);
                const int64_t rhs = residue(x * y * z + A * x + B * y + C * z + K, p);
                if (lhs != rhs) continue;
                const int64_t key = p == 2 ? z : residue(2 * z - (x * y + C), p);
                points.emplace_back(x, y, key, z);
            }
    std::sort(points.begin(), points.end());

    model_graph g;
    for (const auto &[x, y, key, z] : points)
        g.nodes.push_back({x, y, z, {0, 0, 0}, 0});
    const uint32_t n = static_cast<uint32_t>(g.nodes.size());

    std::map<std::tuple<int, int64_t, int64_t>, std::vector<uint32_t>> lines;
    for (uint32_t i = 0; i < n; ++i) {
        const model_node &v = g.nodes[i];
        lines[{0, v.y, v.z}].push_back(i);
        lines[{1, v.x, v.z}].push_back(i);
        lines[{2, v.x, v.y}].push_back(i);
    }
    for (uint32_t i = 0; i < n; ++i) {
        model_node &v = g.nodes[i];
        const std::tuple<int, int64_t, int64_t> keys[3] = {
            {0, v.y, v.z}, {1, v.x, v.z}, {2, v.x, v.y}};
        for (int m = 0; m < 3; ++m) {
            v.neighbor[m] = i;
            for (uint32_t j : lines[keys[m]])
                if (j != i) v.neighbor[m] = j;
        }
    }

    std::vector<bool> seen(n, false);
    for (uint32_t r = 0; r < n; ++r) {
        if (seen[r]) continue;
        uint32_t size = 0;
        std::queue<uint32_t> queue;
        queue.push(r);
        seen[r] = true;
        while (!queue.empty()) {
            const uint32_t i = queue.front();
            queue.pop();
            g.nodes[i].root = r;
            ++size;
            for (uint32_t j : g.nodes[i].neighbor)
                if (!seen[j]) {
                    seen[j] = true;
                    queue.push(j);
                }
        }
        g.components.emplace_back(r, size);
    }
    return g;
}

}  // namespace velmor_test
