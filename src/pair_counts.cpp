// The count pass over all pairs: see pair_counts.hpp.
#include "pair_counts.hpp"

namespace velmor::detail {

// Walks the pairs in x, then y order, turning each discriminant into a root count that goes into
// the bitmap and the total.
velmor_status count_pairs(const surface &s, const root_entry *roots, pair_counts &out) {
    const uint32_t p = static_cast<uint32_t>(s.p);
    const uint64_t pairs = uint64_t{p} * p;
    if (!out.bits.allocate_for(2 * pairs)) return VELMOR_ERR_NOMEM;
    rank_bits_writer writer(out.bits.blocks());
    uint64_t nodes = 0;
    for (uint32_t x = 0; x < p; ++x) {
        discriminant_row row(s, x);
        for (uint32_t y = 0; y < p; ++y) {
            const root_entry e = roots[row.d()];
            // Pairs without solutions also push two bits, keeping pair q at bit 2q: for p = 5, (1,
            // 2) is q = 7, bits 14 and 15.
            writer.push(root_count_unary(e), 2);
            nodes += root_count_of(e);
            row.advance();
        }
    }
    writer.finish();
    out.node_count = nodes;
    return VELMOR_OK;
}

}  // namespace velmor::detail
