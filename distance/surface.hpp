// A surface's nodes without its graph: a node is its row (x, y) and which root of the row's
// quadratic in z it is, so every node has a number below 2p² and the three moves follow from
// the coordinates alone.
//
// Row (x, y) holds the roots of z² − m·z + k = 0 with m = x·y + c and k = x² + y² − a·x − b·y −
// d. With s the smaller square root of the discriminant m² − 4k (s ≤ (p − 1)/2), slot 0 is
// z = (m + s)/2 and slot 1 is z = (m − s)/2, velmor_build's order within a row; a zero
// discriminant gives slot 0 alone. So the slot of a known node is whether 2z − m, whose square
// is the discriminant, is the smaller root: no square root is needed to number a neighbour, and
// one (from a table of p entries) to find the z of a numbered node. For p = 2 the slot is z.
// Node numbers grow with velmor_build's node indexes: (x·p + y)·2 + slot.
#pragma once

#include <cstdint>

#include "arithmetic.hpp"
#include "counted_heap.hpp"

namespace velmor::distance_detail {

using census_detail::counted_block;
using census_detail::heap_meter;
using census_detail::modulus;

struct point {
    uint32_t x, y, z;
};

class surface {
  public:
    surface(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t p)
        : m_(p), a_(a), b_(b), c_(c), d_(d), half_((p + 1) / 2) {}

    // The square-root table: false when its allocation fails. Only for odd p.
    [[nodiscard]] bool prepare(heap_meter &meter) {
        const uint32_t p = m_.p();
        if (p == 2) return true;
        if (!root_.allocate(meter, p)) return false;
        for (uint32_t r = 0; r < p; ++r)
            root_[r] = kNoRoot;
        for (uint32_t s = 0; s <= (p - 1) / 2; ++s)
            root_[m_.mul(s, s)] = s;
        return true;
    }

    [[nodiscard]] uint32_t p() const { return m_.p(); }
    [[nodiscard]] uint64_t number_count() const { return 2 * uint64_t{m_.p()} * m_.p(); }

    [[nodiscard]] bool holds(point n) const {
        const uint32_t p = m_.p();
        if (n.x >= p || n.y >= p || n.z >= p) return false;
        const uint64_t q = p;
        const uint64_t left =
            (uint64_t{n.x} * n.x % q + uint64_t{n.y} * n.y % q + uint64_t{n.z} * n.z % q) % q;
        const uint64_t right = (uint64_t{n.x} * n.y % q * n.z % q + uint64_t{a_} * n.x % q +
                                uint64_t{b_} * n.y % q + uint64_t{c_} * n.z % q + d_) %
                               q;
        return left == right;
    }

    [[nodiscard]] uint64_t number(point n) const {
        return (uint64_t{n.x} * m_.p() + n.y) * 2 + slot(n);
    }

    // The node numbered v (v a node's number).
    [[nodiscard]] point node(uint64_t v) const {
        const uint64_t row = v >> 1;
        const uint32_t slot = static_cast<uint32_t>(v & 1);
        const uint32_t p = m_.p();
        const auto x = static_cast<uint32_t>(row / p);
        const auto y = static_cast<uint32_t>(row - uint64_t{x} * p);
        if (p == 2) return {x, y, slot};
        const uint32_t m = sum_of_roots(x, y);
        const uint32_t s = root_[discriminant(x, y, m)];
        const uint32_t twice = slot == 0 ? m_.add(m, s) : m_.sub(m, s);
        return {x, y, m_.mul(twice, half_)};
    }

    // The image of n under move 0 (x), 1 (y) or 2 (z).
    [[nodiscard]] point moved(point n, unsigned move) const {
        switch (move) {
            case 0:
                return {m_.sub(m_.reduce(uint64_t{n.y} * n.z + a_), n.x), n.y, n.z};
            case 1:
                return {n.x, m_.sub(m_.reduce(uint64_t{n.x} * n.z + b_), n.y), n.z};
            default:
                return {n.x, n.y, m_.sub(sum_of_roots(n.x, n.y), n.z)};
        }
    }

  private:
    static constexpr uint32_t kNoRoot = UINT32_MAX;

    [[nodiscard]] uint32_t sum_of_roots(uint32_t x, uint32_t y) const {
        return m_.reduce(uint64_t{x} * y + c_);
    }
    [[nodiscard]] uint32_t discriminant(uint32_t x, uint32_t y, uint32_t m) const {
        // k = x² + y² − a·x − b·y − d, each reduction of a value below 2p².
        const uint32_t squares = m_.add(m_.mul(x, x), m_.mul(y, y));
        const uint32_t linear = m_.reduce(uint64_t{a_} * x + d_);
        const uint32_t k = m_.sub(m_.sub(squares, linear), m_.mul(b_, y));
        return m_.sub(m_.mul(m, m), m_.mul(4 % m_.p(), k));
    }
    [[nodiscard]] uint32_t slot(point n) const {
        if (m_.p() == 2) return n.z;
        const uint32_t t = m_.sub(m_.add(n.z, n.z), sum_of_roots(n.x, n.y));
        return t <= (m_.p() - 1) / 2 ? 0 : 1;
    }

    modulus m_;
    uint32_t a_, b_, c_, d_;
    uint32_t half_;
    counted_block<uint32_t> root_;
};

}  // namespace velmor::distance_detail
