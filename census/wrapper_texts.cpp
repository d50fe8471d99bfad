// The texts libvelmor's wrappers say about its calls (census.h, "libvelmor's texts and
// estimates"): status names, what a failed build or export means for its arguments, and the
// surface's equation. Written into the caller's buffer; nothing here allocates.
#include "common/text_out.hpp"
#include "velmor/census.h"
#include "velmor/distance.h"
#include "velmor/component_entry.hpp"
#include "velmor/memory.hpp"
#include "velmor/spectral.h"

using velmor::detail::text_out;

namespace {

// "p = 9 is out of range: p must be a prime from 2 to 46337"
void refused_modulus(text_out &out, int32_t p, const char *why) {
    out.add("p = %d is %s: p must be a prime from 2 to %d", p, why, VELMOR_BUILD_MAX_MODULUS);
}

// Why root names no component of a graph; nothing when it is a component's root.
void root_refusal(text_out &out, const velmor_graph &g, uint32_t root) {
    // The bound is tested first, since nodes[root] is read only for a root below node_count. A
    // root that passes both tests adds no text.
    if (root >= g.node_count)
        out.add("root %u is not a node: the graph has %u nodes", root, g.node_count);
    else if (g.nodes[root].root != root)
        out.add("root %u is not a component root: node %u belongs to the component with root %u",
                root, root, g.nodes[root].root);
}

// " + 4x", " - 2y", " + 0z": a coefficient with its sign and its variable.
void plain_term(text_out &out, int32_t coefficient, const char *variable) {
    // Widened before the sign is dropped: -2147483648 has no positive counterpart in 32 bits, but
    // in 64 it prints as " - 2147483648". Zero counts as positive and gives " + 0".
    const int64_t value = coefficient;
    out.add(" %c %lld%s", value < 0 ? '-' : '+', static_cast<long long>(value < 0 ? -value : value),
            variable);
}

// " + x", " \u2212 2y", nothing for 0: a term as a title writes it.
void title_term(text_out &out, int32_t coefficient, const char *variable) {
    if (coefficient == 0) return;
    const int64_t value = coefficient;
    const long long size = value < 0 ? -value : value;
    // Written with %s, not %c, because the minus sign U+2212 takes more than one byte.
    out.add("%s", value < 0 ? " \u2212 " : " + ");
    if (size != 1 || *variable == '\0') out.add("%lld", size);
    out.add("%s", variable);
}

}  // namespace

extern "C" {

// Returns string literals, so the caller frees nothing and never gets null, even for a value that
// is no status.
VELMOR_CENSUS_API const char *velmor_census_status_name(velmor_status status) {
    switch (status) {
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
        case VELMOR_ERR_SINGLE_NODE:
            return "VELMOR_ERR_SINGLE_NODE";
        case VELMOR_ERR_NOT_CONVERGED:
            return "VELMOR_ERR_NOT_CONVERGED";
        case VELMOR_ERR_NO_PATH:
            return "VELMOR_ERR_NO_PATH";
        default:
            return "unknown velmor_status";
    }
}

// Statuses without a case of their own, VELMOR_OK among them, end in the default text, which names
// all five arguments so that the build can be repeated.
VELMOR_CENSUS_API size_t velmor_census_build_failure_text(velmor_status status, int32_t a,
                                                          int32_t b, int32_t c, int32_t d,
                                                          int32_t p, char *text, size_t size) {
    text_out out(text, size);
    switch (status) {
        case VELMOR_ERR_INVALID:
            refused_modulus(out, p, "invalid");
            break;
        case VELMOR_ERR_RANGE:
            refused_modulus(out, p, "out of range");
            break;
        case VELMOR_ERR_NOT_PRIME:
            out.add("p = %d is not prime", p);
            break;
        case VELMOR_ERR_NOMEM:
            out.add("out of memory: the build for p = %d needs about ", p)
                .bytes(velmor::build_peak_bytes(p))
                .add(" at its peak");
            break;
        default:
            out.add(
                "internal consistency check failed building a = %d, b = %d, c = %d, d = %d, "
                "p = %d",
                a, b, c, d, p);
    }
    return out.length();
}

// For a root that does name a component, nothing is added to the text.
VELMOR_CENSUS_API size_t velmor_census_root_text(const velmor_graph *graph, uint32_t root,
                                                 char *text, size_t size) {
    text_out out(text, size);
    if (graph == nullptr)
        out.add("the graph handle is empty");
    else
        root_refusal(out, *graph, root);
    return out.length();
}

VELMOR_CENSUS_API size_t velmor_census_export_failure_text(velmor_status status,
                                                           const velmor_graph *graph, uint32_t root,
                                                           char *text, size_t size) {
    text_out out(text, size);
    if (graph == nullptr) {
        out.add("the graph handle is empty");
        return out.length();
    }
    // The bound test must come first here too, as it guards the read of nodes[root].
    const bool names_a_root = root < graph->node_count && graph->nodes[root].root == root;
    // component_count stands for "no entry". The lookup runs only for a real root, and the
    // out-of-memory branch compares entry with the count before it indexes components.
    const uint32_t entry = names_a_root ? velmor::detail::component_entry_index(
                                              graph->components, graph->component_count, root)
                                        : graph->component_count;
    // VELMOR_ERR_INVALID has two readings: either the root names no component, and root_refusal
    // says why, or the root is good and its component cannot be exported.
    if (status == VELMOR_ERR_INVALID && !names_a_root) {
        root_refusal(out, *graph, root);
    } else if (status == VELMOR_ERR_INVALID) {
        out.add("root %u cannot be exported: its component is empty or too large", root);
    } else if (status == VELMOR_ERR_NOMEM && entry < graph->component_count) {
        const uint32_t n = graph->components[entry].size;
        out.add("out of memory: the matrix of the component with root %u (%u nodes) needs about ",
                root, n)
            .bytes(velmor::csr_export_peak_bytes(n, graph->node_count));
    } else {
        // Also reached by VELMOR_ERR_NOMEM when no entry was found, as there is then no size to
        // estimate from.
        out.add("internal consistency check failed exporting the component with root %u", root);
    }
    return out.length();
}

VELMOR_CENSUS_API size_t velmor_census_equation_text(int32_t a, int32_t b, int32_t c, int32_t d,
                                                     int32_t p, uint32_t style, char *text,
                                                     size_t size) {
    text_out out(text, size);
    // Every style value other than VELMOR_EQUATION_TITLE gives the plain text.
    const bool title = style == VELMOR_EQUATION_TITLE;
    const auto term = title ? title_term : plain_term;
    out.add("%s", title ? "x\u00b2 + y\u00b2 + z\u00b2 = xyz" : "x^2 + y^2 + z^2 = xyz");
    term(out, a, "x");
    term(out, b, "y");
    term(out, c, "z");
    // The empty variable marks the constant term.
    term(out, d, "");
    out.add(" (mod %d)", p);
    return out.length();
}

// Uses the same text_out::bytes as the out-of-memory texts above, so amounts read alike in both.
VELMOR_CENSUS_API size_t velmor_census_bytes_text(uint64_t bytes, char *text, size_t size) {
    text_out out(text, size);
    out.bytes(bytes);
    return out.length();
}

}  // extern "C"
