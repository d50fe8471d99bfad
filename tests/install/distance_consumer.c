/* A C program built against an installed libvelmor_distance through pkg-config
 * (velmor-distance). */
#include <stdio.h>

#include <velmor/distance.h>

int main(void) {
    velmor_distances *d = NULL;
    if (velmor_distances_from(0, 0, 0, 0, 101, 3, 3, 3, NULL, &d) != VELMOR_OK) return 1;
    /* Markoff modulo 101: the component of (3, 3, 3) holds 10504 nodes, 16 moves deep. */
    const int ok = d->component_size == 10504 && d->eccentricity == 16 && d->histogram[0] == 1;
    velmor_distances_free(d);
    printf("C distance consumer: %s\n", ok ? "ok" : "wrong distances");
    return ok ? 0 : 1;
}
