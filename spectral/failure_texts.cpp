// What a failed spectral call means for its component (spectral.h, "Estimates and texts"): the
// texts velmor/spectral.hpp, the Python package and the velmor tool report.
#include <type_traits>

#include "common/text_out.hpp"
#include "option_refusals.hpp"
#include "velmor/census.h"
#include "velmor/component_entry.hpp"
#include "velmor/spectral.h"
#include "velmor/spectral_memory.hpp"

using velmor::detail::text_out;

namespace {

// The size of the component of root, when root names one with an entry in the table.
bool component_size(const velmor_graph &g, uint32_t root, uint32_t &size) {
    // The range check comes first so that nodes[root] is never read past node_count. A node that
    // is not its own root names no component.
    if (root >= g.node_count || g.nodes[root].root != root) return false;
    const uint32_t k = velmor::detail::component_entry_index(g.components, g.component_count, root);
    // An index equal to component_count stands for no entry. On either false return size is left
    // unwritten, so a caller may read it only after true.
    if (k == g.component_count) return false;
    size = g.components[k].size;
    return true;
}

// The root's own refusal, then the options', for VELMOR_ERR_INVALID.
template <class Options>
void invalid(text_out &out, const velmor_graph &g, uint32_t root, const Options *options) {
    char root_text[160];
    // A nonzero result means root_text holds a refusal of the root. It is reported alone, and the
    // options are not looked at.
    if (velmor_census_root_text(&g, root, root_text, sizeof root_text) != 0) {
        out.add("%s", root_text);
        return;
    }
    // refuse writes its own text into out when it returns true. Null options skip it and get the
    // general sentence below, so the text is not left empty.
    if (options != nullptr && velmor::spectral::detail::refuse(*options, out)) return;
    out.add("the arguments were refused for the component of root %u", root);
}

// Builds one sentence in up to three parts: the root, the bounds reached against tol, and the
// advice.
void not_converged(text_out &out, uint32_t root, const velmor_extremes_options *options,
                   const velmor_extremes *left) {
    out.add("the component of root %u did not converge", root);
    // The bounds come from left and the tolerance from options, so without both the sentence ends
    // after its first part.
    if (options == nullptr || left == nullptr) return;
    out.add(": %u Lanczos steps left bounds ", left->steps)
        .g(left->lambda2_bound, 3)
        .add(" on lambda_2 and ")
        .g(left->lambda_min_bound, 3)
        .add(" on lambda_min, above tol = ")
        .g(options->tol)
        .add(" for the values asked for");
    // The step count picks the advice. With max_steps = 200, a record of 120 steps stopped short
    // of its limit and gets only the advice on tol, while one of 200 used them all and is told to
    // raise either.
    if (left->steps < options->max_steps)
        out.add(
            ", and more steps would not lower them (the Krylov space is exhausted, or "
            "rounding holds them there): raise tol");
    else
        out.add(": raise max_steps or tol");
}

// What a failed call with options of type Options (the eigenvalues' or the density's) means;
// `left` is the record velmor_spectral_extremes left, null for the density.
template <class Options>
void describe(text_out &out, velmor_status status, const velmor_graph *graph, uint32_t root,
              const Options *options, const velmor_extremes *left) {
    // The options' type tells which call failed, so both entry points share this one chain of
    // cases.
    constexpr bool eigenvalues = std::is_same_v<Options, velmor_extremes_options>;
    uint32_t n = 0;
    // This test must stay first, since the branches for a refused argument and for memory
    // dereference graph.
    if (graph == nullptr) {
        out.add("the graph handle is empty");
    } else if (status == VELMOR_ERR_INVALID) {
        invalid(out, *graph, root, options);
    } else if (status == VELMOR_ERR_SINGLE_NODE) {
        out.add(
            "the component of root %u has one node: its matrix is [3], with no eigenvalue "
            "below 3",
            root);
    } else if (eigenvalues && status == VELMOR_ERR_NOT_CONVERGED) {
        // The outer condition is evaluated at run time and would still leave this call to be
        // compiled for the density's options, which not_converged does not accept; if constexpr
        // drops it there.
        if constexpr (eigenvalues) not_converged(out, root, options, left);
    } else if (status == VELMOR_ERR_NOMEM && component_size(*graph, root, n)) {
        // n is set by component_size in the condition above, so it is valid only in this branch.
        // An out-of-memory status whose root has no table entry goes to the last branch instead.
        if constexpr (eigenvalues)
            out.add(
                   "out of memory: lambda_2 and lambda_min of the component of root %u (%u "
                   "nodes) need about ",
                   root, n)
                .bytes(velmor::spectral::extremes_peak_bytes(n, graph->node_count));
        else
            out.add(
                "out of memory for the density of states of the component of root %u (%u nodes)",
                root, n);
    } else {
        out.add("internal consistency check failed for the component of root %u", root);
    }
}

}  // namespace

extern "C" {

VELMOR_SPECTRAL_API size_t velmor_spectral_extremes_failure_text(
    velmor_status status, const velmor_graph *graph, uint32_t root,
    const velmor_extremes_options *options, const velmor_extremes *left, char *text, size_t size) {
    text_out out(text, size);
    describe(out, status, graph, root, options, left);
    return out.length();
}

VELMOR_SPECTRAL_API size_t velmor_spectral_density_failure_text(
    velmor_status status, const velmor_graph *graph, uint32_t root,
    const velmor_density_options *options, char *text, size_t size) {
    text_out out(text, size);
    describe(out, status, graph, root, options, nullptr);
    return out.length();
}

// The same estimate that describe quotes when memory runs out, except that describe passes no
// thread count.
VELMOR_SPECTRAL_API uint64_t velmor_spectral_extremes_peak_bytes(uint32_t n, uint32_t graph_nodes,
                                                                 uint32_t threads) {
    return velmor::spectral::extremes_peak_bytes(n, graph_nodes, threads);
}

VELMOR_SPECTRAL_API uint64_t velmor_spectral_kept_vector_bytes(uint64_t n) {
    return velmor::spectral::kept_vector_bytes(n);
}

}  // extern "C"
