// velmor.hpp: the owning handles, their views against the C accessors, find and component_of
// against brute force, error messages, and ownership across moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "velmor/velmor.hpp"

namespace {

// Checks the C++ handles velmor::graph and velmor::csr against the C interface beneath them. The
// static_asserts fix at compile time what the handle types allow; the tests then build graphs,
// many from one shared table of surfaces, compare spans, lookups and matrices with the raw
// records, and match error messages exactly. The ownership tests follow one record pointer through
// moves and releases, with the expect_empty overloads stating what a handle that holds nothing
// must answer.
static_assert(!std::is_copy_constructible_v<velmor::graph>);
static_assert(!std::is_copy_assignable_v<velmor::graph>);
// std::vector keeps its strong guarantee while growing if elements can be copied or move without
// throwing. These handles cannot be copied, so it rests on the noexcept.
static_assert(std::is_nothrow_move_constructible_v<velmor::graph>);
static_assert(std::is_nothrow_move_assignable_v<velmor::graph>);
static_assert(!std::is_copy_constructible_v<velmor::csr>);
static_assert(!std::is_copy_assignable_v<velmor::csr>);
static_assert(std::is_nothrow_move_constructible_v<velmor::csr>);
static_assert(std::is_nothrow_move_assignable_v<velmor::csr>);
static_assert(std::is_base_of_v<std::runtime_error, velmor::error>);

// One row of arguments for velmor::graph::build, passed in member order. FindAgreesWithALinearScan
// visits p^3 points per row and scans the nodes at each, so a large p makes it slow: p = 19
// already means 6859 scans.
struct surface {
    int32_t a, b, c, d, p;
};

// Small surfaces with one, two and many components, negative and extreme coefficients.
const surface surfaces[] = {
    {0, 0, 0, 0, 2},  {0, 0, 0, 0, 3},           {0, 0, 0, 0, 5},  {1, 2, 3, 4, 7},
    {0, 0, 0, 4, 11}, {-1, 7, INT32_MIN, 3, 13}, {0, 0, 0, 4, 17}, {INT32_MAX, 0, 5, -2, 19},
};

std::string name(const surface &s) {
    return std::to_string(s.a) + " " + std::to_string(s.b) + " " + std::to_string(s.c) + " " +
           std::to_string(s.d) + " " + std::to_string(s.p);
}

// The byte counts in velmor::error's messages.
TEST(FormatBytes, Units) {
    // 1023 and 1024 pin the step from whole bytes to KiB with one decimal, and 1536 / 1024 gives
    // 1.5. The GiB and TiB rows shift a uint64_t because 177 << 30 does not fit in 32 bits.
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {5u << 20, "5.0 MiB"},
        {uint64_t{177} << 30, "177.0 GiB"},
        {uint64_t{3} << 40, "3.0 TiB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(velmor::detail::format_bytes(bytes), text) << bytes;
}

// Every modulus failure: the status, the exact message, and that it is a runtime_error.
TEST(GraphBuild, FailuresThrowWithStatusAndMessage) {
    // The rows also pin which check wins. 46341 is 9 * 5149, so it is composite as well as too
    // large, yet the range status is expected; 1 and -7 get the invalid status rather than the
    // not-prime one.
    const struct {
        int32_t p;
        velmor_status status;
        const char *what;
    } cases[] = {
        {9, VELMOR_ERR_NOT_PRIME, "velmor_build: p = 9 is not prime (VELMOR_ERR_NOT_PRIME)"},
        {4, VELMOR_ERR_NOT_PRIME, "velmor_build: p = 4 is not prime (VELMOR_ERR_NOT_PRIME)"},
        {1, VELMOR_ERR_INVALID,
         "velmor_build: p = 1 is invalid: p must be a prime from 2 to 46337 (VELMOR_ERR_INVALID)"},
        {-7, VELMOR_ERR_INVALID,
         "velmor_build: p = -7 is invalid: p must be a prime from 2 to 46337 (VELMOR_ERR_INVALID)"},
        {46341, VELMOR_ERR_RANGE,
         "velmor_build: p = 46341 is out of range: p must be a prime from 2 to 46337 "
         "(VELMOR_ERR_RANGE)"},
        {INT32_MAX, VELMOR_ERR_RANGE,
         "velmor_build: p = 2147483647 is out of range: p must be a prime from 2 to 46337 "
         "(VELMOR_ERR_RANGE)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.p);
        try {
            (void)velmor::graph::build(3, 1, 4, 1, c.p);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            // Catching the base class shows that callers who know only std::runtime_error still
            // get the error. The cast then gives null, and the test stops, if the object is some
            // other runtime_error.
            const auto *error = dynamic_cast<const velmor::error *>(&e);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->status(), c.status);
            EXPECT_STREQ(e.what(), c.what);
            EXPECT_NE(std::string(e.what()).find(error->description()), std::string::npos);
        }
    }
}

// The largest prime passes validation; the build either fits or says how much it needs.
TEST(GraphBuild, OutOfMemorySaysWhatTheBuildNeeds) {
    // Both outcomes pass, because whether the build fits depends on the machine: a graph must
    // report its modulus, and a failure must be VELMOR_ERR_NOMEM with this exact estimate.
    try {
        const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 46337);
        EXPECT_EQ(g.p(), 46337);
    } catch (const velmor::error &e) {
        EXPECT_EQ(e.status(), VELMOR_ERR_NOMEM);
        EXPECT_STREQ(e.what(),
                     "velmor_build: out of memory: the build for p = 46337 needs about 64.0 GiB "
                     "at its peak (VELMOR_ERR_NOMEM)");
    }
}

// The handle's parameters, counts and spans are exactly what the C accessors give.
TEST(Graph, ViewsMatchTheCAccessors) {
    for (const surface &s : surfaces) {
        SCOPED_TRACE(name(s));
        const velmor::graph g = velmor::graph::build(s.a, s.b, s.c, s.d, s.p);
        const velmor_graph *raw = g.get();
        ASSERT_NE(raw, nullptr);
        EXPECT_TRUE(g);
        EXPECT_EQ(g.a(), s.a);
        EXPECT_EQ(g.b(), s.b);
        EXPECT_EQ(g.c(), s.c);
        EXPECT_EQ(g.d(), s.d);
        EXPECT_EQ(g.p(), s.p);
        EXPECT_EQ(g.node_count(), velmor_node_count(raw));
        EXPECT_EQ(g.component_count(), velmor_component_count(raw));
        // Comparing addresses, not contents, shows that the span views the graph's own array and
        // is not a copy.
        EXPECT_EQ(g.nodes().data(), velmor_nodes(raw));
        EXPECT_EQ(g.nodes().size(), velmor_node_count(raw));
        EXPECT_EQ(g.components().data(), velmor_components(raw));
        EXPECT_EQ(g.components().size(), velmor_component_count(raw));
    }
}

// The reference answer for find: the index of the first node with these coordinates, or nullopt.
// The 32-bit query is compared whole, so a coordinate such as 65536 can never match a 16-bit
// field.
std::optional<uint32_t> linear_find(const velmor::graph &g, uint32_t x, uint32_t y, uint32_t z) {
    const auto nodes = g.nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].x == x && nodes[i].y == y && nodes[i].z == z) return static_cast<uint32_t>(i);
    return std::nullopt;
}

// find agrees with a linear scan on every point of (Z/p)^3 and on coordinates beyond p.
TEST(Graph, FindAgreesWithALinearScan) {
    for (const surface &s : surfaces) {
        SCOPED_TRACE(name(s));
        const velmor::graph g = velmor::graph::build(s.a, s.b, s.c, s.d, s.p);
        const uint32_t p = static_cast<uint32_t>(s.p);
        std::size_t found = 0;
        for (uint32_t x = 0; x < p; ++x)
            for (uint32_t y = 0; y < p; ++y)
                for (uint32_t z = 0; z < p; ++z) {
                    const std::optional<uint32_t> got = g.find(x, y, z);
                    ASSERT_EQ(got, linear_find(g, x, y, z)) << x << " " << y << " " << z;
                    found += got.has_value();
                }
        // Each point was asked once, so equality means that no two nodes share a point and that
        // every node's coordinates lie below p.
        EXPECT_EQ(found, g.node_count());
        const uint32_t beyond[] = {p, p + 1, 65535, 65536, UINT32_MAX};
        for (uint32_t v : beyond) {
            EXPECT_EQ(g.find(v, 0, 0), std::nullopt);
            EXPECT_EQ(g.find(0, v, 0), std::nullopt);
            EXPECT_EQ(g.find(0, 0, v), std::nullopt);
        }
    }
}

// Nodes whose coordinates differ from a real node's only by a multiple of 65536 are not
// found: the 16-bit fields must not be compared after truncating the query.
TEST(Graph, FindDoesNotTruncateCoordinates) {
    const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 5);
    // Shows first that the point exists, as node 1. Each query below adds 65536 to one coordinate,
    // so 65536, 65537 and 65539 would become 0, 1 and 3 if cut to 16 bits and would wrongly find
    // that node.
    ASSERT_EQ(g.find(0, 1, 3), 1u);
    EXPECT_EQ(g.find(65536, 1, 3), std::nullopt);
    EXPECT_EQ(g.find(0, 65537, 3), std::nullopt);
    EXPECT_EQ(g.find(0, 1, 65539), std::nullopt);
}

TEST(Graph, ComponentOfEveryNode) {
    for (const surface &s : surfaces) {
        SCOPED_TRACE(name(s));
        const velmor::graph g = velmor::graph::build(s.a, s.b, s.c, s.d, s.p);
        const auto table = g.components();
        for (uint32_t i = 0; i < g.node_count(); ++i) {
            const velmor_component &entry = g.component_of(i);
            // The two bounds show that the reference points into the component table itself, not
            // at a copy.
            ASSERT_GE(&entry, table.data());
            ASSERT_LT(&entry, table.data() + table.size());
            EXPECT_EQ(entry.root, g.nodes()[i].root) << i;
            EXPECT_EQ(entry.root_node, &g.nodes()[entry.root]);
        }
        EXPECT_THROW((void)g.component_of(g.node_count()), std::out_of_range);
        EXPECT_THROW((void)g.component_of(UINT32_MAX), std::out_of_range);
    }
}

// component_csr gives the same arrays as velmor_component_csr.
TEST(Csr, MatchesTheCExport) {
    for (const surface &s : surfaces) {
        SCOPED_TRACE(name(s));
        const velmor::graph g = velmor::graph::build(s.a, s.b, s.c, s.d, s.p);
        for (const velmor_component &entry : g.components()) {
            const velmor::csr m = g.component_csr(entry.root);
            // Receives a second export of the same component, with arrays of its own that this
            // loop must free; that is why contents and not addresses are compared.
            velmor_csr *raw = nullptr;
            ASSERT_EQ(velmor_component_csr(g.get(), entry.root, &raw), VELMOR_OK);
            EXPECT_EQ(m.n(), raw->n);
            EXPECT_EQ(m.nnz(), raw->nnz);
            EXPECT_EQ(m.root(), entry.root);
            EXPECT_EQ(m.bytes(), velmor::csr_bytes(raw->n));
            EXPECT_EQ(std::vector<double>(m.values().begin(), m.values().end()),
                      std::vector<double>(raw->values, raw->values + raw->nnz));
            EXPECT_EQ(std::vector<int32_t>(m.col_idx().begin(), m.col_idx().end()),
                      std::vector<int32_t>(raw->col_idx, raw->col_idx + raw->nnz));
            EXPECT_EQ(std::vector<int32_t>(m.row_ptr().begin(), m.row_ptr().end()),
                      std::vector<int32_t>(raw->row_ptr, raw->row_ptr + raw->n + 1));
            EXPECT_EQ(std::vector<uint32_t>(m.node_ids().begin(), m.node_ids().end()),
                      std::vector<uint32_t>(raw->node_ids, raw->node_ids + raw->n));
            velmor_csr_free(raw);
        }
    }
}

TEST(Csr, FailuresNameTheRoot) {
    // This graph has nodes 0 to 4: node 0 alone, and 1 to 4 under root 1. Root 2 is therefore a
    // node but not a root, while 5 is the first index past the nodes, and the two mistakes have
    // different messages.
    const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 2);
    const struct {
        uint32_t root;
        const char *what;
    } cases[] = {
        {2,
         "velmor_component_csr: root 2 is not a component root: node 2 belongs to the component "
         "with root 1 (VELMOR_ERR_INVALID)"},
        {5,
         "velmor_component_csr: root 5 is not a node: the graph has 5 nodes (VELMOR_ERR_INVALID)"},
        {UINT32_MAX,
         "velmor_component_csr: root 4294967295 is not a node: the graph has 5 nodes "
         "(VELMOR_ERR_INVALID)"},
    };
    for (const auto &c : cases) {
        try {
            (void)g.component_csr(c.root);
            ADD_FAILURE() << "no exception for root " << c.root;
        } catch (const velmor::error &e) {
            EXPECT_EQ(e.status(), VELMOR_ERR_INVALID);
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    const velmor::graph empty;
    EXPECT_THROW((void)empty.component_csr(0), velmor::error);
}

// A matrix stays valid after its graph is gone (ASan reports any use of freed memory).
TEST(Csr, OutlivesItsGraph) {
    velmor::csr m;
    {
        const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 2);
        m = g.component_csr(1);
    }
    ASSERT_EQ(m.n(), 4u);
    // Columns are positions in node_ids, not node numbers. The first row, 3 0 0, says that node 1
    // has node 4 as a neighbour once and itself twice.
    EXPECT_EQ(std::vector<int32_t>(m.col_idx().begin(), m.col_idx().end()),
              (std::vector<int32_t>{3, 0, 0, 1, 3, 1, 2, 2, 3, 0, 1, 2}));
    EXPECT_EQ(std::vector<uint32_t>(m.node_ids().begin(), m.node_ids().end()),
              (std::vector<uint32_t>{1, 2, 3, 4}));
}

// An empty graph answers with zeros, empty spans or nullopt. Of the calls checked here only
// component_of throws, because it returns a reference and has no entry to refer to.
void expect_empty(const velmor::graph &g) {
    EXPECT_FALSE(g);
    EXPECT_EQ(g.get(), nullptr);
    EXPECT_EQ(g.node_count(), 0u);
    EXPECT_EQ(g.component_count(), 0u);
    EXPECT_TRUE(g.nodes().empty());
    EXPECT_TRUE(g.components().empty());
    EXPECT_EQ(g.p(), 0);
    EXPECT_EQ(g.find(0, 0, 0), std::nullopt);
    EXPECT_THROW((void)g.component_of(0), std::out_of_range);
}

void expect_empty(const velmor::csr &m) {
    EXPECT_FALSE(m);
    EXPECT_EQ(m.get(), nullptr);
    EXPECT_EQ(m.n(), 0u);
    EXPECT_EQ(m.nnz(), 0u);
    // VELMOR_NONE rather than 0, because 0 is a real root in graphs built here.
    EXPECT_EQ(m.root(), VELMOR_NONE);
    EXPECT_TRUE(m.values().empty());
    EXPECT_TRUE(m.col_idx().empty());
    EXPECT_TRUE(m.row_ptr().empty());
    EXPECT_TRUE(m.node_ids().empty());
    EXPECT_EQ(m.bytes(), 0u);
}

// Ownership moves with the record and is released exactly once: a moved-from handle is empty,
// and the sanitizer build reports any double free or leak when the handles are destroyed.
TEST(Ownership, GraphMoves) {
    velmor::graph first = velmor::graph::build(0, 0, 0, 0, 5);
    // Kept for comparison: an unchanged address after each move shows that the record itself
    // changed hands and was not rebuilt.
    const velmor_graph *record = first.get();
    ASSERT_NE(record, nullptr);

    velmor::graph second(std::move(first));
    expect_empty(first);  // NOLINT(bugprone-use-after-move): the moved-from state is documented
    EXPECT_EQ(second.get(), record);
    EXPECT_EQ(second.node_count(), 41u);

    velmor::graph third = velmor::graph::build(0, 0, 0, 4, 7);
    third = std::move(second);  // releases third's own graph
    expect_empty(second);       // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(third.get(), record);

    // Through the reference, source and target are one object. A move assignment that freed its
    // target before taking the source would lose the record here.
    velmor::graph &alias = third;
    third = std::move(alias);  // self-move keeps the record
    EXPECT_EQ(third.get(), record);

    first = std::move(third);  // into an empty handle
    EXPECT_EQ(first.get(), record);
    expect_empty(third);  // NOLINT(bugprone-use-after-move)

    // release hands the record to the caller, so from here the test must free it and first must
    // not.
    velmor_graph *released = first.release();
    EXPECT_EQ(released, record);
    expect_empty(first);
    velmor_free(released);

    velmor::graph adopted(nullptr);
    expect_empty(adopted);
}

TEST(Ownership, CsrMoves) {
    const velmor::graph g = velmor::graph::build(0, 0, 0, 0, 5);
    // The 41 nodes split into root 0 alone and root 1 with the other 40, which is the n checked
    // below.
    velmor::csr first = g.component_csr(1);
    const velmor_csr *record = first.get();
    ASSERT_NE(record, nullptr);

    velmor::csr second(std::move(first));
    expect_empty(first);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(second.get(), record);
    EXPECT_EQ(second.n(), 40u);

    velmor::csr third = g.component_csr(0);
    third = std::move(second);  // releases third's own matrix
    expect_empty(second);       // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(third.get(), record);

    velmor::csr &alias = third;
    third = std::move(alias);
    EXPECT_EQ(third.get(), record);

    velmor_csr *released = third.release();
    expect_empty(third);
    velmor_csr_free(released);
}

// Handles live in containers that move them around as they grow.
TEST(Ownership, HandlesInAVector) {
    std::vector<velmor::graph> graphs;
    std::vector<velmor::csr> matrices;
    for (const surface &s : surfaces) {
        graphs.push_back(velmor::graph::build(s.a, s.b, s.c, s.d, s.p));
        // back() is called anew after each push_back, since growth moves the handles and would
        // leave an older reference dangling.
        matrices.push_back(graphs.back().component_csr(graphs.back().components()[0].root));
    }
    ASSERT_EQ(graphs.size(), std::size(surfaces));
    // The early handles have been moved as the vectors grew, so one that lost or swapped its
    // record shows up as a wrong p, root or size.
    for (std::size_t k = 0; k < graphs.size(); ++k) {
        EXPECT_EQ(graphs[k].p(), surfaces[k].p);
        EXPECT_EQ(matrices[k].root(), graphs[k].components()[0].root);
        EXPECT_EQ(matrices[k].n(), graphs[k].components()[0].size);
    }
}

}  // namespace
