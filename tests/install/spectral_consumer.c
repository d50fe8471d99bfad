/* A C program built against an installed libvelmor_spectral through pkg-config
 * (velmor-spectral, which brings libvelmor along). */
#include <math.h>
#include <stdio.h>

#include <velmor/spectral.h>

int main(void) {
    velmor_graph *g = NULL;
    if (velmor_build(0, 0, 0, 0, 5, &g) != VELMOR_OK) return 1;
    velmor_extremes_options options;
    velmor_spectral_extremes_defaults(&options);
    velmor_extremes e;
    const int ok = velmor_spectral_extremes(g, 1, &options, &e) == VELMOR_OK && e.n == 40 &&
                   e.lambda2 < 3.0 && e.lambda2 > e.lambda_min && e.lambda2_bound <= 1e-10 &&
                   velmor_spectral_extremes(g, 0, &options, &e) == VELMOR_ERR_SINGLE_NODE;
    velmor_free(g);
    printf("C spectral consumer: %s\n", ok ? "ok" : "wrong result");
    return ok ? 0 : 1;
}
