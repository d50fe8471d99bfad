// libvelmor_distance for C++20: distances, shortest paths and diameter bounds without the
// graph, over the C interface of distance.h. Header-only; link with velmor::distance.
//
//     const velmor::distances_result r = velmor::distances(0, 0, 0, 0, 46337, {3, 3, 3});
//     for (uint64_t count : r.histogram()) { ... }
//
// Results are move-only and own their records. Failures throw velmor::error (velmor.hpp).
#ifndef VELMOR_DISTANCE_HPP
#define VELMOR_DISTANCE_HPP

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "velmor/census.hpp"
#include "velmor/distance.h"
#include "velmor/velmor.hpp"

namespace velmor {

using node_coordinates = std::array<uint32_t, 3>;

struct distance_options {
    int32_t threads = 1;  // 0 = every CPU the process may run on
    velmor_distance_progress *progress = nullptr;
};

namespace detail {

struct distances_deleter {
    void operator()(velmor_distances *r) const noexcept { velmor_distances_free(r); }
};
struct path_deleter {
    void operator()(velmor_path *r) const noexcept { velmor_path_free(r); }
};

[[nodiscard]] inline velmor_distance_options distance_options_of(const distance_options &o) {
    velmor_distance_options r;
    velmor_distance_defaults(&r);
    r.threads = o.threads;
    r.progress = o.progress;
    return r;
}

[[noreturn]] inline void throw_distance_failure(velmor_status status, const char *function,
                                                uint32_t call, int32_t a, int32_t b, int32_t c,
                                                int32_t d, int32_t p, const node_coordinates &from,
                                                const node_coordinates *to, int32_t threads) {
    throw error(status, function, text_of([&](char *text, std::size_t size) {
                    return velmor_distance_failure_text(status, call, a, b, c, d, p, from.data(),
                                                        to != nullptr ? to->data() : nullptr,
                                                        threads, text, size);
                }));
}

}  // namespace detail

class distances_result {
  public:
    explicit distances_result(velmor_distances *r) noexcept : record_(r) {}
    [[nodiscard]] const velmor_distances &operator*() const noexcept { return *record_; }
    [[nodiscard]] const velmor_distances *operator->() const noexcept { return record_.get(); }
    [[nodiscard]] std::span<const uint64_t> histogram() const noexcept {
        return {record_->histogram, std::size_t{record_->eccentricity} + 1};
    }

  private:
    std::unique_ptr<velmor_distances, detail::distances_deleter> record_;
};

class path_result {
  public:
    explicit path_result(velmor_path *r) noexcept : record_(r) {}
    [[nodiscard]] const velmor_path &operator*() const noexcept { return *record_; }
    [[nodiscard]] const velmor_path *operator->() const noexcept { return record_.get(); }
    [[nodiscard]] std::span<const velmor_path_step> steps() const noexcept {
        return {record_->steps, std::size_t{record_->length} + 1};
    }

  private:
    std::unique_ptr<velmor_path, detail::path_deleter> record_;
};

// The distances from `from` to every node of its component; throws velmor::error.
[[nodiscard]] inline distances_result distances(int32_t a, int32_t b, int32_t c, int32_t d,
                                                int32_t p, const node_coordinates &from,
                                                const distance_options &options = {}) {
    const velmor_distance_options o = detail::distance_options_of(options);
    velmor_distances *r = nullptr;
    const velmor_status st =
        velmor_distances_from(a, b, c, d, p, from[0], from[1], from[2], &o, &r);
    if (st != VELMOR_OK)
        detail::throw_distance_failure(st, "velmor_distances_from", VELMOR_DISTANCE_CALL_DISTANCES,
                                       a, b, c, d, p, from, nullptr, options.threads);
    return distances_result(r);
}

// A shortest path from `from` to `to`; throws velmor::error (VELMOR_ERR_NO_PATH when none).
[[nodiscard]] inline path_result path(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                      const node_coordinates &from, const node_coordinates &to,
                                      const distance_options &options = {}) {
    const velmor_distance_options o = detail::distance_options_of(options);
    velmor_path *r = nullptr;
    const velmor_status st =
        velmor_path_between(a, b, c, d, p, from[0], from[1], from[2], to[0], to[1], to[2], &o, &r);
    if (st != VELMOR_OK)
        detail::throw_distance_failure(st, "velmor_path_between", VELMOR_DISTANCE_CALL_PATH, a, b,
                                       c, d, p, from, &to, options.threads);
    return path_result(r);
}

// Bounds on the diameter of the component of `from`; throws velmor::error.
[[nodiscard]] inline velmor_diameter diameter(int32_t a, int32_t b, int32_t c, int32_t d, int32_t p,
                                              const node_coordinates &from, uint32_t max_searches,
                                              const distance_options &options = {}) {
    const velmor_distance_options o = detail::distance_options_of(options);
    velmor_diameter r{};
    const velmor_status st =
        velmor_diameter_bounds(a, b, c, d, p, from[0], from[1], from[2], max_searches, &o, &r);
    if (st != VELMOR_OK)
        detail::throw_distance_failure(st, "velmor_diameter_bounds", VELMOR_DISTANCE_CALL_DIAMETER,
                                       a, b, c, d, p, from, nullptr, options.threads);
    return r;
}

}  // namespace velmor

#endif  // VELMOR_DISTANCE_HPP
