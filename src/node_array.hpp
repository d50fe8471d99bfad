// The node array of a build: one heap block of exactly count nodes, handed to the graph record
// when the build succeeds.
#pragma once

#include <cstdint>

#include "common/heap.hpp"
#include "velmor/velmor.h"

namespace velmor::detail {

struct node_array {
    heap_block<velmor_node> block;
    uint32_t count = 0;

    [[nodiscard]] bool allocate(uint32_t node_count) {
        block = velmor::detail::allocate<velmor_node>(node_count);
        count = block ? node_count : 0;
        return static_cast<bool>(block);
    }
    [[nodiscard]] velmor_node *get() const { return block.get(); }
};

}  // namespace velmor::detail
