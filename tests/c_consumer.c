/* A C program linked against the shared library: the p = 2 example, end to end. */
#include <velmor/velmor.h>

int main(void) {
    velmor_graph *g = NULL;
    velmor_csr *m = NULL;
    if (velmor_build(0, 0, 0, 0, 2, &g) != VELMOR_OK) return 1;
    int ok = velmor_node_count(g) == 5 && velmor_component_count(g) == 2 &&
             velmor_component_csr(g, velmor_components(g)[1].root, &m) == VELMOR_OK && m->n == 4 &&
             m->nnz == 12 && m->node_ids[0] == 1;
    velmor_csr_free(m);
    velmor_free(g);
    return ok ? 0 : 1;
}
