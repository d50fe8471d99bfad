/* A C program built against an installed libvelmor through pkg-config. */
#include <stdio.h>
#include <string.h>

#include <velmor/velmor.h>

/* Checks the header's version against the one in argv[1], then builds and exports a small graph.
   Exit code 2 means a wrong argument count, 1 any other failure. */
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", VELMOR_VERSION_MAJOR, VELMOR_VERSION_MINOR,
             VELMOR_VERSION_PATCH);
    if (strcmp(version, argv[1]) != 0) {
        fprintf(stderr, "header version %s, package version %s\n", version, argv[1]);
        return 1;
    }
    velmor_graph *g = NULL;
    if (velmor_build(0, 0, 0, 0, 5, &g) != VELMOR_OK) return 1;
    velmor_csr *m = NULL;
    /* For p = 5 the second component has 5^2 + 3*5 = 40 nodes, each with three matrix entries. */
    const int ok = velmor_node_count(g) == 41 && velmor_component_count(g) == 2 &&
                   velmor_component_csr(g, 1, &m) == VELMOR_OK && m->n == 40 && m->nnz == 120;
    velmor_csr_free(m);
    velmor_free(g);
    printf("C consumer: %s\n", ok ? "ok" : "wrong graph");
    return ok ? 0 : 1;
}
