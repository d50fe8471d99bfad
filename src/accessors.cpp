// Reading and releasing a graph. Accessors never fail: a null graph reads as empty.
#include <cstdlib>

#include "velmor/velmor.h"

extern "C" uint32_t velmor_node_count(const velmor_graph *graph) {
    return graph != nullptr ? graph->node_count : 0;
}

// The array still belongs to the graph: it holds velmor_node_count entries, and the pointer
// dangles once velmor_free runs.
extern "C" const velmor_node *velmor_nodes(const velmor_graph *graph) {
    return graph != nullptr ? graph->nodes : nullptr;
}

extern "C" uint32_t velmor_component_count(const velmor_graph *graph) {
    return graph != nullptr ? graph->component_count : 0;
}

extern "C" const velmor_component *velmor_components(const velmor_graph *graph) {
    return graph != nullptr ? graph->components : nullptr;
}

// Frees both arrays before the record, since their pointers are read from it. Each component's
// root_node points into nodes and dies with them.
extern "C" void velmor_free(velmor_graph *graph) {
    if (graph == nullptr) return;
    std::free(graph->components);
    std::free(graph->nodes);
    std::free(graph);
}
