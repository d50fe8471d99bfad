// What velmor_census_component_of keeps: the tables that name a node's piece, and the component
// of every piece. For p = 2 the eight points are listed instead.
#pragma once

#include <cstdint>
#include <optional>

#include "arithmetic.hpp"
#include "counted_heap.hpp"
#include "cyclic_logs.hpp"
#include "pieces.hpp"
#include "row_conics.hpp"

struct velmor_census_membership {
    velmor::census_detail::modulus m{3};
    velmor::census_detail::reduced_coefficients s{};
    velmor::census_detail::cyclic_logs logs;
    velmor::census_detail::row_conics rows;
    velmor::census_detail::counted_block<uint32_t> slot_component;  // per slot
    std::optional<velmor::census_detail::piece_arithmetic> pieces;
    uint32_t point_component[8] = {};  // p = 2: the component of point 4x + 2y + z

    // Whether (x, y, z) is a solution with every coordinate in [0, p).
    [[nodiscard]] bool is_solution(uint32_t x, uint32_t y, uint32_t z) const;
    // The component of a solution.
    [[nodiscard]] uint64_t component_of(uint32_t x, uint32_t y, uint32_t z) const;
};
