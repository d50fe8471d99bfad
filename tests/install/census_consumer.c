/* A C program built against an installed libvelmor_census through pkg-config (velmor-census). */
#include <stdio.h>

#include <velmor/census.h>

int main(void) {
    velmor_census *c = NULL;
    if (velmor_census_run(0, 0, 0, 0, 46349, NULL, &c) != VELMOR_OK) return 1;
    /* Beyond velmor_build's largest modulus: the origin and p^2 + 3p others (p = 1 mod 4). */
    const int ok = c->component_count == 2 && c->components[1].first == 1 &&
                   c->components[1].size == 46349ull * 46349ull + 3ull * 46349ull;
    velmor_census_free(c);
    printf("C census consumer: %s\n", ok ? "ok" : "wrong census");
    return ok ? 0 : 1;
}
