/* The public header on its own terms: the header tests compile this file as strict C11 and as
 * C++20, every warning an error, with gcc and with clang where present. It names every record,
 * field, status code and function, so each declaration is checked and not only parsed. The code
 * here is written to be clean under the same flags, so any warning comes from the header. */
#include "velmor/velmor.h"
#include "velmor/velmor.h" /* a second inclusion must be harmless */

extern velmor_status (*const velmor_use_build)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                               velmor_graph **);
extern velmor_status (*const velmor_use_csr)(const velmor_graph *, uint32_t, velmor_csr **);
extern void (*const velmor_use_free)(velmor_graph *);
extern void (*const velmor_use_csr_free)(velmor_csr *);
extern uint32_t (*const velmor_use_node_count)(const velmor_graph *);
extern uint32_t (*const velmor_use_component_count)(const velmor_graph *);
extern const velmor_node *(*const velmor_use_nodes)(const velmor_graph *);
extern const velmor_component *(*const velmor_use_components)(const velmor_graph *);

velmor_status (*const velmor_use_build)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                        velmor_graph **) = velmor_build;
velmor_status (*const velmor_use_csr)(const velmor_graph *, uint32_t,
                                      velmor_csr **) = velmor_component_csr;
void (*const velmor_use_free)(velmor_graph *) = velmor_free;
void (*const velmor_use_csr_free)(velmor_csr *) = velmor_csr_free;
uint32_t (*const velmor_use_node_count)(const velmor_graph *) = velmor_node_count;
uint32_t (*const velmor_use_component_count)(const velmor_graph *) = velmor_component_count;
const velmor_node *(*const velmor_use_nodes)(const velmor_graph *) = velmor_nodes;
const velmor_component *(*const velmor_use_components)(const velmor_graph *) = velmor_components;

int64_t velmor_use_fields(const velmor_graph *graph, const velmor_csr *csr);

int64_t velmor_use_fields(const velmor_graph *graph, const velmor_csr *csr) {
    const velmor_status codes[] = {VELMOR_OK,
                                   VELMOR_ERR_INVALID,
                                   VELMOR_ERR_CAPACITY,
                                   VELMOR_ERR_NOMEM,
                                   VELMOR_ERR_NEIGHBOR,
                                   VELMOR_ERR_RANGE,
                                   VELMOR_ERR_NOT_PRIME,
                                   VELMOR_ERR_FIBER,
                                   VELMOR_ERR_INCONSISTENT};
    const velmor_node *first = graph->nodes;
    const velmor_component *entry = graph->components;
    int64_t sum = VELMOR_VERSION_NUMBER;
    uint64_t unsigned_sum = VELMOR_NONE;
    sum += codes[0] + codes[8];
    sum += graph->a + graph->b + graph->c + graph->d + graph->p;
    sum += first->x + first->y + first->z + first->spare;
    sum += csr->col_idx[0] + csr->row_ptr[0];
    unsigned_sum += first->root + first->neighbor[0] + first->neighbor[1] + first->neighbor[2];
    unsigned_sum += first->reserved + entry->root + entry->size + entry->reserved;
    unsigned_sum += graph->node_count + graph->component_count;
    unsigned_sum += csr->n + csr->nnz + csr->root + csr->padding_ + csr->node_ids[0];
    return sum + (entry->root_node == first) + (csr->values[0] > 0.5) + (unsigned_sum > 1u);
}
