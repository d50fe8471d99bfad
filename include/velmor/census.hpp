// libvelmor_census for C++20: a surface's components without its graph, over the C interface of
// census.h. Header-only; link with velmor::census (or -lvelmor_census).
//
//     const velmor::census_result c = velmor::census(0, 0, 0, 0, 46337, {.threads = 0});
//     for (const velmor_census_component &k : c.components()) { ... k.first, k.size ... }
//
// velmor::census_result is move-only and owns one velmor_census. Failures throw velmor::error
// (velmor.hpp), whose what() names the function, what went wrong and the status.
#ifndef VELMOR_CENSUS_HPP
#define VELMOR_CENSUS_HPP

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor/census.h"
#include "velmor/velmor.hpp"

namespace velmor {

struct census_options {
    bool exhaustive = false;  // every node's x-move instead of the certified sampling
    int32_t threads = 1;      // 0 = every core the process may run on
    uint64_t seed = 1;
    bool keep_membership = false;  // for census_result::component_of
    velmor_census_progress *progress = nullptr;
};

class census_result {
  public:
    census_result() = default;
    explicit census_result(velmor_census *record) noexcept : record_(record) {}
    census_result(census_result &&other) noexcept
        : record_(std::exchange(other.record_, nullptr)) {}
    census_result &operator=(census_result &&other) noexcept {
        if (this != &other)
            velmor_census_free(std::exchange(record_, std::exchange(other.record_, nullptr)));
        return *this;
    }
    census_result(const census_result &) = delete;
    census_result &operator=(const census_result &) = delete;
    ~census_result() { velmor_census_free(record_); }

    [[nodiscard]] const velmor_census *get() const noexcept { return record_; }
    [[nodiscard]] velmor_census *release() noexcept { return std::exchange(record_, nullptr); }

    [[nodiscard]] uint64_t node_count() const noexcept { return record_ ? record_->node_count : 0; }
    [[nodiscard]] uint64_t component_count() const noexcept {
        return record_ ? record_->component_count : 0;
    }
    [[nodiscard]] std::span<const velmor_census_component> components() const noexcept {
        if (record_ == nullptr) return {};
        return {record_->components, static_cast<std::size_t>(record_->component_count)};
    }
    // The position in components() of the solution (x, y, z)'s component; nullopt when it is
    // not a solution or the census was taken without keep_membership.
    [[nodiscard]] std::optional<uint64_t> component_of(uint32_t x, uint32_t y,
                                                       uint32_t z) const noexcept {
        uint64_t k = 0;
        if (velmor_census_component_of(record_, x, y, z, &k) != VELMOR_OK) return std::nullopt;
        return k;
    }

  private:
    velmor_census *record_ = nullptr;
};

namespace detail {

// velmor_census_failure_text as a string; for options the census refused, why
// (velmor_census_options_text).
[[nodiscard]] inline std::string describe_census_failure(
    velmor_status status, int32_t p, const velmor_census_options *options = nullptr) {
    const std::string refused = text_of([&](char *text, std::size_t size) {
        return velmor_census_options_text(options, text, size);
    });
    if (status == VELMOR_ERR_INVALID && p > 1 && !refused.empty()) return refused;
    return text_of([&](char *text, std::size_t size) {
        return velmor_census_failure_text(status, p, text, size);
    });
}

}  // namespace detail

// A component table summed up (velmor_census_summarize_graph, velmor_census_summarize): counts,
// the largest component (largest_index: the first of the largest size), the second, the large
// ones and the histogram of sizes.
[[nodiscard]] inline velmor_census_summary summarize(const velmor::graph &g) {
    velmor_census_summary s{};
    // A graph from velmor_build has a table of sizes of at least 1: nothing to refuse.
    (void)velmor_census_summarize_graph(g.get(), &s);
    return s;
}

[[nodiscard]] inline velmor_census_summary summarize(const census_result &c) {
    velmor_census_summary s{};
    std::vector<uint64_t> sizes;
    sizes.reserve(c.components().size());
    for (const velmor_census_component &k : c.components())
        sizes.push_back(k.size);
    (void)velmor_census_summarize(sizes.data(), sizes.size(), &s);
    return s;
}

// The surface as text (velmor_census_equation_text): by default as the tools print it,
// "x^2 + y^2 + z^2 = xyz + 1x - 2y + 0z + 4 (mod 7)".
[[nodiscard]] inline std::string equation(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                          uint32_t style = VELMOR_EQUATION_PLAIN) {
    return detail::text_of([&](char *text, std::size_t size) {
        return velmor_census_equation_text(a, b, c, d, p, style, text, size);
    });
}

// The root of the largest component of g, the first of the largest size (summarize's
// largest_index); VELMOR_NONE for an empty handle.
[[nodiscard]] inline uint32_t largest_root(const velmor::graph &g) {
    if (!g) return VELMOR_NONE;
    return g.components()[summarize(g).largest_index].root;
}

// The census of x^2 + y^2 + z^2 = xyz + ax + by + cz + d (mod p); throws velmor::error.
[[nodiscard]] inline census_result census(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                          const census_options &options = {}) {
    velmor_census_options o;
    velmor_census_defaults(&o);
    o.mode = options.exhaustive ? VELMOR_CENSUS_EXHAUSTIVE : VELMOR_CENSUS_CERTIFIED;
    o.threads = options.threads;
    o.seed = options.seed;
    o.progress = options.progress;
    o.flags = options.keep_membership ? VELMOR_CENSUS_KEEP_MEMBERSHIP : 0u;
    velmor_census *record = nullptr;
    const velmor_status status = velmor_census_run(a, b, c, d, p, &o, &record);
    if (status != VELMOR_OK)
        throw error(status, "velmor_census_run", detail::describe_census_failure(status, p, &o));
    return census_result(record);
}

}  // namespace velmor

#endif  // VELMOR_CENSUS_HPP
