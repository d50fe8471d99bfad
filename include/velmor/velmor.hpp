// libvelmor for C++20: owning handles, std::span views and exceptions over the C interface of
// velmor.h. Header-only. Its failure texts are libvelmor_census's (velmor/census.h keeps
// libvelmor's texts and estimates): link with velmor::velmor, which brings it, or with
// -lvelmor_census -lvelmor (pkg-config velmor-census).
//
//     velmor::graph g = velmor::graph::build(0, 0, 0, 4, 101);   // throws velmor::error
//     for (const velmor_component &c : g.components()) { ... }
//     std::optional<uint32_t> i = g.find(1, 2, 3);               // O(log p)
//     velmor::csr m = g.component_csr(g.components()[0].root);  // the adjacency matrix
//
// velmor::graph and velmor::csr are move-only: each owns one record and releases it exactly
// once. A moved-from (or default-constructed) handle is empty: get() is null, every count is 0
// and every span is empty, and destroying it releases nothing. The same threading rules as the
// C interface apply: different handles may be used on different threads at once, and one graph
// may be read by several threads at once.
#ifndef VELMOR_VELMOR_HPP
#define VELMOR_VELMOR_HPP

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "velmor/census.h"
#include "velmor/component_entry.hpp"
#include "velmor/memory.hpp"
#include "velmor/velmor.h"

namespace velmor {

// The name of a status code as it is spelled in velmor.h or spectral.h, e.g.
// "VELMOR_ERR_NOT_PRIME"; "unknown velmor_status" for a value neither defines
// (velmor_census_status_name).
[[nodiscard]] inline const char *status_name(velmor_status status) noexcept {
    return velmor_census_status_name(status);
}

// The largest modulus velmor_build accepts.
inline constexpr int32_t max_modulus = VELMOR_BUILD_MAX_MODULUS;

namespace detail {

// The text a C function of the libraries writes with write(text, size) (their texts return
// the whole length, so that a first call with no buffer measures it).
template <class Write>
[[nodiscard]] std::string text_of(Write write) {
    std::string text(write(nullptr, 0), '\0');
    write(text.data(), text.size() + 1);
    return text;
}

// "176.9 GiB": a byte count for messages, in the largest binary unit that keeps it >= 1
// (velmor_census_bytes_text).
[[nodiscard]] inline std::string format_bytes(uint64_t bytes) {
    return text_of(
        [&](char *text, std::size_t size) { return velmor_census_bytes_text(bytes, text, size); });
}

// What a failed velmor_build means for its inputs, without the function or status name:
// "p = 9 is not prime" (velmor_census_build_failure_text).
[[nodiscard]] inline std::string describe_build_failure(velmor_status status, int32_t a, int32_t b,
                                                        int32_t c, int32_t d, int32_t p) {
    return text_of([&](char *text, std::size_t size) {
        return velmor_census_build_failure_text(status, a, b, c, d, p, text, size);
    });
}

}  // namespace detail

// A failed call into the library: status() is the velmor_status it returned, what() names the
// function, what the status means for the inputs, and the status, e.g.
// "velmor_build: p = 9 is not prime (VELMOR_ERR_NOT_PRIME)".
class error : public std::runtime_error {
  public:
    error(velmor_status status, const std::string &function, const std::string &description)
        : std::runtime_error(function + ": " + description + " (" + status_name(status) + ")"),
          status_(status),
          description_(description) {}

    [[nodiscard]] velmor_status status() const noexcept { return status_; }
    // The middle part of what(): "p = 9 is not prime".
    [[nodiscard]] const std::string &description() const noexcept { return description_; }

  private:
    velmor_status status_;
    std::string description_;
};

// Owns one velmor_csr: the adjacency matrix of one component (see velmor.h). Move-only.
class csr {
  public:
    csr() noexcept = default;
    // Takes ownership of a record from velmor_component_csr (null gives an empty handle).
    explicit csr(velmor_csr *record) noexcept : record_(record) {}
    csr(const csr &) = delete;
    csr &operator=(const csr &) = delete;
    csr(csr &&other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
    csr &operator=(csr &&other) noexcept {
        if (this != &other)
            velmor_csr_free(std::exchange(record_, std::exchange(other.record_, nullptr)));
        return *this;
    }
    ~csr() { velmor_csr_free(record_); }

    [[nodiscard]] explicit operator bool() const noexcept { return record_ != nullptr; }
    [[nodiscard]] const velmor_csr *get() const noexcept { return record_; }
    // Gives up ownership; the caller releases the record with velmor_csr_free.
    [[nodiscard]] velmor_csr *release() noexcept { return std::exchange(record_, nullptr); }

    // Rows and columns: the number of nodes in the component.
    [[nodiscard]] uint32_t n() const noexcept { return record_ ? record_->n : 0; }
    // Stored entries, 3·n.
    [[nodiscard]] uint32_t nnz() const noexcept { return record_ ? record_->nnz : 0; }
    // The component's root node index.
    [[nodiscard]] uint32_t root() const noexcept { return record_ ? record_->root : VELMOR_NONE; }
    // nnz values, all 1.0.
    [[nodiscard]] std::span<const double> values() const noexcept {
        return record_ ? std::span<const double>(record_->values, record_->nnz)
                       : std::span<const double>();
    }
    // nnz local column indices, three per row in move order (x, y, z).
    [[nodiscard]] std::span<const int32_t> col_idx() const noexcept {
        return record_ ? std::span<const int32_t>(record_->col_idx, record_->nnz)
                       : std::span<const int32_t>();
    }
    // n + 1 row offsets: row l is entries row_ptr[l] .. row_ptr[l + 1] - 1.
    [[nodiscard]] std::span<const int32_t> row_ptr() const noexcept {
        return record_ ? std::span<const int32_t>(record_->row_ptr, record_->n + std::size_t{1})
                       : std::span<const int32_t>();
    }
    // n global node indices, ascending: local l stands for graph node node_ids[l].
    [[nodiscard]] std::span<const uint32_t> node_ids() const noexcept {
        return record_ ? std::span<const uint32_t>(record_->node_ids, record_->n)
                       : std::span<const uint32_t>();
    }
    // The heap the record and its four arrays occupy.
    [[nodiscard]] uint64_t bytes() const noexcept { return record_ ? csr_bytes(record_->n) : 0; }

  private:
    velmor_csr *record_ = nullptr;
};

// Owns one velmor_graph (see velmor.h). Move-only.
class graph {
  public:
    graph() noexcept = default;
    // Takes ownership of a record from velmor_build (null gives an empty handle).
    explicit graph(velmor_graph *record) noexcept : record_(record) {}
    graph(const graph &) = delete;
    graph &operator=(const graph &) = delete;
    graph(graph &&other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
    graph &operator=(graph &&other) noexcept {
        if (this != &other)
            velmor_free(std::exchange(record_, std::exchange(other.record_, nullptr)));
        return *this;
    }
    ~graph() { velmor_free(record_); }

    // Builds the graph of x² + y² + z² ≡ xyz + ax + by + cz + d (mod p); throws velmor::error
    // with the status of a failed velmor_build.
    [[nodiscard]] static graph build(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p) {
        velmor_graph *record = nullptr;
        const velmor_status status = velmor_build(a, b, c, d, p, &record);
        if (status != VELMOR_OK)
            throw error(status, "velmor_build",
                        detail::describe_build_failure(status, a, b, c, d, p));
        return graph(record);
    }

    [[nodiscard]] explicit operator bool() const noexcept { return record_ != nullptr; }
    [[nodiscard]] const velmor_graph *get() const noexcept { return record_; }
    // Gives up ownership; the caller releases the record with velmor_free.
    [[nodiscard]] velmor_graph *release() noexcept { return std::exchange(record_, nullptr); }

    // The parameters exactly as passed to the build (a, b, c, d not reduced modulo p).
    [[nodiscard]] int32_t a() const noexcept { return record_ ? record_->a : 0; }
    [[nodiscard]] int32_t b() const noexcept { return record_ ? record_->b : 0; }
    [[nodiscard]] int32_t c() const noexcept { return record_ ? record_->c : 0; }
    [[nodiscard]] int32_t d() const noexcept { return record_ ? record_->d : 0; }
    [[nodiscard]] int32_t p() const noexcept { return record_ ? record_->p : 0; }

    [[nodiscard]] uint32_t node_count() const noexcept { return velmor_node_count(record_); }
    [[nodiscard]] uint32_t component_count() const noexcept {
        return velmor_component_count(record_);
    }
    // The nodes, sorted by (x, y); valid while this graph owns its record.
    [[nodiscard]] std::span<const velmor_node> nodes() const noexcept {
        return record_ ? std::span<const velmor_node>(velmor_nodes(record_), node_count())
                       : std::span<const velmor_node>();
    }
    // The component table, by increasing root; valid while this graph owns its record.
    [[nodiscard]] std::span<const velmor_component> components() const noexcept {
        return record_ ? std::span<const velmor_component>(velmor_components(record_),
                                                           component_count())
                       : std::span<const velmor_component>();
    }

    // The index of node (x, y, z), or nullopt when it is not a solution. A binary search for
    // the first node of the pair (x, y), then a look at the at most two nodes of that pair.
    [[nodiscard]] std::optional<uint32_t> find(uint32_t x, uint32_t y, uint32_t z) const noexcept {
        const std::span<const velmor_node> all = nodes();
        const auto pair_before = [](const velmor_node &node, std::pair<uint32_t, uint32_t> key) {
            return std::pair<uint32_t, uint32_t>(node.x, node.y) < key;
        };
        auto it = std::lower_bound(all.begin(), all.end(), std::pair(x, y), pair_before);
        for (int k = 0; k < 2 && it != all.end() && it->x == x && it->y == y; ++k, ++it) {
            if (it->z == z) return static_cast<uint32_t>(it - all.begin());
        }
        return std::nullopt;
    }

    // The component-table entry of the component that holds node `index` (O(log components)).
    // Throws std::out_of_range when index >= node_count().
    [[nodiscard]] const velmor_component &component_of(uint32_t index) const {
        if (index >= node_count())
            throw std::out_of_range("velmor::graph::component_of: node " + std::to_string(index) +
                                    " is out of range (" + std::to_string(node_count()) +
                                    " nodes)");
        const uint32_t root = nodes()[index].root;
        const uint32_t k =
            detail::component_entry_index(record_->components, component_count(), root);
        if (k == component_count())
            throw error(VELMOR_ERR_INCONSISTENT, "velmor::graph::component_of",
                        "node " + std::to_string(index) + " has root " + std::to_string(root) +
                            ", which is not in the component table");
        return record_->components[k];
    }

    // Why `root` names no component ("root 3 is not a component root: node 3 belongs to the
    // component with root 1"), or nothing when it is a component's root node index
    // (velmor_census_root_text).
    [[nodiscard]] std::optional<std::string> describe_non_root(uint32_t root) const {
        std::string text = detail::text_of([&](char *out, std::size_t size) {
            return velmor_census_root_text(record_, root, out, size);
        });
        if (text.empty()) return std::nullopt;
        return text;
    }

    // The adjacency matrix of the component whose root node index is `root`; throws
    // velmor::error with the status of a failed velmor_component_csr.
    [[nodiscard]] csr component_csr(uint32_t root) const {
        velmor_csr *record = nullptr;
        const velmor_status status = velmor_component_csr(record_, root, &record);
        if (status != VELMOR_OK)
            throw error(status, "velmor_component_csr", describe_export_failure(status, root));
        return csr(record);
    }

    // What a failed component_csr(root) with this status means, without the function or status
    // name: "root 3 is not a component root: node 3 belongs to the component with root 1"
    // (velmor_census_export_failure_text).
    [[nodiscard]] std::string describe_export_failure(velmor_status status, uint32_t root) const {
        return detail::text_of([&](char *text, std::size_t size) {
            return velmor_census_export_failure_text(status, record_, root, text, size);
        });
    }

  private:
    velmor_graph *record_ = nullptr;
};

}  // namespace velmor

#endif  // VELMOR_VELMOR_HPP
