// The membership kept for velmor_census_component_of: see membership.hpp.
#include "membership.hpp"

bool velmor_census_membership::is_solution(uint32_t x, uint32_t y, uint32_t z) const {
    const uint32_t p = m.p();
    if (x >= p || y >= p || z >= p) return false;
    // x² + y² + z² − xyz − Ax − By − Cz − K, term by term in residues.
    uint32_t v = m.add(m.add(m.mul(x, x), m.mul(y, y)), m.mul(z, z));
    v = m.sub(v, m.mul(m.mul(x, y), z));
    v = m.sub(v, m.add(m.mul(s.A, x), m.mul(s.B, y)));
    v = m.sub(v, m.add(m.mul(s.C, z), s.K));
    return v == 0;
}

uint64_t velmor_census_membership::component_of(uint32_t x, uint32_t y, uint32_t z) const {
    if (m.p() == 2) return point_component[4 * x + 2 * y + z];
    return slot_component[pieces->slot(x, y, z)];
}
