// velmor: builds one surface and summarises its graph.
//
//   velmor [A B C D P]     (default 0 0 0 0 1009)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "velmor/velmor.h"

namespace {

// The strings are literals with static lifetime, so callers print them and never free them. The
// default catches a value outside the listed statuses, so a result is never null.
const char *status_name(velmor_status st) {
    switch (st) {
        case VELMOR_OK:
            return "VELMOR_OK";
        case VELMOR_ERR_INVALID:
            return "VELMOR_ERR_INVALID";
        case VELMOR_ERR_CAPACITY:
            return "VELMOR_ERR_CAPACITY";
        case VELMOR_ERR_NOMEM:
            return "VELMOR_ERR_NOMEM";
        case VELMOR_ERR_NEIGHBOR:
            return "VELMOR_ERR_NEIGHBOR";
        case VELMOR_ERR_RANGE:
            return "VELMOR_ERR_RANGE";
        case VELMOR_ERR_NOT_PRIME:
            return "VELMOR_ERR_NOT_PRIME";
        case VELMOR_ERR_FIBER:
            return "VELMOR_ERR_FIBER";
        case VELMOR_ERR_INCONSISTENT:
            return "VELMOR_ERR_INCONSISTENT";
        default:
            return "unknown status";
    }
}

// Prints to stderr and returns, leaving the exit status to main. Statuses without their own case
// share the default message, where only the name in brackets tells them apart.
void report_failure(velmor_status st, long p) {
    switch (st) {
        case VELMOR_ERR_INVALID:
            std::fprintf(stderr,
                         "velmor: p = %ld is invalid: p must be a prime from 2 to 46337 (%s)\n", p,
                         status_name(st));
            break;
        case VELMOR_ERR_RANGE:
            std::fprintf(
                stderr, "velmor: p = %ld is out of range: p must be a prime from 2 to 46337 (%s)\n",
                p, status_name(st));
            break;
        case VELMOR_ERR_NOT_PRIME:
            std::fprintf(stderr, "velmor: p = %ld is not prime (%s)\n", p, status_name(st));
            break;
        case VELMOR_ERR_NOMEM:
            std::fprintf(stderr, "velmor: out of memory building the graph for p = %ld (%s)\n", p,
                         status_name(st));
            break;
        default:
            std::fprintf(stderr, "velmor: internal consistency check failed for p = %ld (%s)\n", p,
                         status_name(st));
    }
}

// Accepts what strtol does in base 10, so leading spaces and a plus sign pass. value is
// overwritten even when the result is false, so callers must not use it then.
bool parse_int32(const char *text, long &value) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale error would
    // otherwise reject a good number.
    errno = 0;
    value = std::strtol(text, &end, 10);
    // end == text rejects "" and "abc", and *end rejects the tail of "12x". The range test matters
    // where long has 64 bits: 3000000000 parses there without error but exceeds INT32_MAX.
    return errno == 0 && end != text && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

// Exits with 0 on success, 1 when a library call fails and 2 when the command line is unusable.
int main(int argc, char **argv) {
    // The values stay long to match %ld when printed. All five arguments must be given or none, so
    // the defaults are never mixed with parsed values.
    long args[5] = {0, 0, 0, 0, 1009};
    if (argc != 1 && argc != 6) {
        std::fprintf(stderr, "usage: velmor [A B C D P]   (default 0 0 0 0 1009)\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (!parse_int32(argv[i], args[i - 1])) {
            std::fprintf(stderr, "velmor: '%s' is not a 32-bit integer\n", argv[i]);
            return 2;
        }
    }

    velmor_graph *graph = nullptr;
    const auto start = std::chrono::steady_clock::now();
    // The casts lose nothing, because parse_int32 has already held each argument to the 32-bit
    // range.
    const velmor_status st = velmor_build(
        static_cast<int32_t>(args[0]), static_cast<int32_t>(args[1]), static_cast<int32_t>(args[2]),
        static_cast<int32_t>(args[3]), static_cast<int32_t>(args[4]), &graph);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (st != VELMOR_OK) {
        report_failure(st, args[4]);
        return 1;
    }

    std::printf("surface     x^2 + y^2 + z^2 = xyz + %ld x + %ld y + %ld z + %ld (mod %ld)\n",
                args[0], args[1], args[2], args[3], args[4]);
    std::printf("nodes       %u\n", velmor_node_count(graph));
    std::printf("components  %u\n", velmor_component_count(graph));
    std::printf("build time  %.3f s\n", seconds);

    const velmor_component *table = velmor_components(graph);
    // The library's table is read-only here, so a copy is sorted. It is shallow: the root_node
    // pointers are copied as they are, and the graph is kept until the printing is done.
    std::vector<velmor_component> largest(table, table + velmor_component_count(graph));
    // Largest first; components of equal size keep the order they had in the library's table.
    std::stable_sort(
        largest.begin(), largest.end(),
        [](const velmor_component &l, const velmor_component &r) { return l.size > r.size; });
    const std::size_t shown = std::min<std::size_t>(largest.size(), 10);
    std::printf("largest components:\n%10s  %-20s  %10s\n", "root", "(x, y, z)", "size");
    for (std::size_t k = 0; k < shown; ++k) {
        const velmor_node &r = *largest[k].root_node;
        // Three five-digit coordinates take 21 characters and a terminator, which fits; snprintf
        // would cut anything longer.
        char triple[32];
        std::snprintf(triple, sizeof triple, "(%u, %u, %u)", r.x, r.y, r.z);
        std::printf("%10u  %-20s  %10u\n", largest[k].root, triple, largest[k].size);
    }

    // largest[0] exists only when there is at least one component. A failed export still exits
    // with 1, although the summary is already printed.
    if (!largest.empty()) {
        velmor_csr *csr = nullptr;
        const auto export_start = std::chrono::steady_clock::now();
        const velmor_status est = velmor_component_csr(graph, largest[0].root, &csr);
        const double export_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - export_start).count();
        if (est != VELMOR_OK) {
            std::fprintf(stderr, "velmor: exporting root %u failed (%s)\n", largest[0].root,
                         status_name(est));
            velmor_free(graph);
            return 1;
        }
        // Each entry costs a double and an int32_t. With n = 4 and nnz = 10 that is 120 bytes,
        // plus 5 * 4 = 20 and 4 * 4 = 16, so 156 and the struct itself. The 1ull operands keep the
        // sums in at least 64 bits.
        const unsigned long long bytes =
            sizeof(velmor_csr) + 1ull * csr->nnz * (sizeof(double) + sizeof(int32_t)) +
            (csr->n + 1ull) * sizeof(int32_t) + 1ull * csr->n * sizeof(uint32_t);
        std::printf(
            "largest component's matrix: %u x %u, %u entries, %llu bytes, exported in %.3f s\n",
            csr->n, csr->n, csr->nnz, bytes, export_seconds);
        velmor_csr_free(csr);
    }
    velmor_free(graph);
    return 0;
}
