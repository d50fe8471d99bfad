// Benchmarks of libvelmor_spectral (figures in bench/README.md, spectral section).
//
//   spectral_bench operators P [D]     one application of A to a vector, every operator layout
//                                      (natural and breadth-first order, with and without
//                                      prefetch, the graph's own slots, the CSR export) and
//                                      probe blocks of 1 to 16 vectors, on 1 thread and all
//   spectral_bench extremes P [D] [--threads N] [--tol T] [--basis-mib M|auto]
//                                      λ₂ and λ_min of the giant component through the C ABI:
//                                      steps, applications, time per step against one
//                                      application measured in the same run, peak RSS; M MiB
//                                      of kept Lanczos vectors (default: the library chooses)
//   spectral_bench steps P [D] [--threads N] [--repeat R]
//                                      the time per application of a Lanczos run with the
//                                      gathered and the binned operator, alternately, against
//                                      one plain application; checks the two agree bit for bit
//   spectral_bench symmetric P [D] [--threads N] [--tol T] [--repeat R] [--only-symmetric]
//                            [--lambda2-only]
//                                      λ₂ and λ_min of the giant component through its
//                                      symmetries (velmor_spectral_symmetric_extremes) against
//                                      the full operator, alternately in one process: times,
//                                      their ratio, the values within the bounds, the peak RSS
//                                      of each call above the graph, and the blocks
//   spectral_bench blocks P [D] [--threads N] [--repeat R]
//                                      one application of each block of the giant component's
//                                      operator (the passes' kernel over every slot) against one
//                                      plain application of A to a vector, per coordinate
//   spectral_bench census P [D] [--threads N] [--tol T] [--lambda2-only] [--progress S]
//                                      the same through a census, without the graph: the
//                                      census's time and the blocks', and the process's peak RSS;
//                                      every S seconds a line of the call's progress (its steps
//                                      start again at each block) with the RSS so far
//   spectral_bench spectra P [D] [--tol T]
//                                      λ₂ by Spectra's restarted SymEigsSolver against the
//                                      library's Lanczos, one thread, same operator and tol
//   spectral_bench density P [D] [--threads N] [--moments M] [--probes R]
//   spectral_bench tridiagonal 0       one convergence check at m steps: the library's bisection
//                                      and inverse iteration against Eigen's tridiagonal solver
//
// The surface is x² + y² + z² = xyz + D (mod P) (D defaults to 0); the component is the
// largest. Every figure is one measurement on a machine shared with other jobs.
#include <sys/mman.h>

#include <Spectra/SymEigsSolver.h>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "binned_rows.hpp"
#include "block_operator.hpp"
#include "component_rows.hpp"
#include "component_symmetry.hpp"
#include "lanczos.hpp"
#include "orbit_table.hpp"
#include "process_measures.hpp"
#include "representations.hpp"
#include "row_blocks.hpp"
#include "thread_team.hpp"
#include "tridiagonal.hpp"
#include "velmor/census.h"
#include "velmor/spectral.h"
#include "velmor/velmor.h"

namespace {

using namespace velmor::spectral::detail;
using namespace velmor_bench;

// What the modes work on: the graph, and the root number and size of its largest component. The
// mode that called build owns the graph and hands it to velmor_free.
struct setup {
    velmor_graph *graph = nullptr;
    uint32_t root = 0, n = 0;
    double graph_bytes = 0;
};

// Ends the process when the build fails, so callers use the result without a check.
setup build(int32_t p, int32_t d) {
    setup s;
    const auto start = clock_type::now();
    if (velmor_build(0, 0, 0, d, p, &s.graph) != VELMOR_OK) {
        std::fprintf(stderr, "build failed\n");
        std::exit(1);
    }
    const double built = seconds_since(start);
    // The strict comparison keeps the first of several components of equal size. root is a global
    // node number, as apply_slots and the library calls take it.
    for (uint32_t c = 0; c < s.graph->component_count; ++c)
        if (s.graph->components[c].size > s.n) {
            s.n = s.graph->components[c].size;
            s.root = s.graph->components[c].root;
        }
    // Worked out from the counts, not measured: 1,000,000 nodes and 2 components give 32,000,000 +
    // 48 + 48 = 32,000,096 bytes. The modes set their measured peaks beside this figure.
    s.graph_bytes = 32.0 * s.graph->node_count + 24.0 * s.graph->component_count + 48;
    std::printf(
        "surface d = %d, p = %d: %u nodes, giant component root %u, %u nodes; build %.2f s\n", d, p,
        s.graph->node_count, s.root, s.n, built);
    return s;
}

// The median of `repeat` timings of f.
double median_time(int repeat, const std::function<void()> &f) {
    // repeat must be at least 1, because the last line reads an element of t. With an even count
    // it is the upper of the two middle timings: for 4 runs, t[2].
    std::vector<double> t;
    for (int i = 0; i < repeat; ++i) {
        const auto start = clock_type::now();
        f();
        t.push_back(seconds_since(start));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// ---- operators -------------------------------------------------------------------------------

// y = A·v over a 12-byte row table.
template <bool Prefetch>
void apply_rows(thread_team &team, const uint32_t *images, uint32_t n, const double *v, double *y) {
    // Row i of the table holds the three numbers of its neighbours at images[3i] to images[3i +
    // 2]. A block writes y just in [begin, end), so threads share v for reading and never write
    // the same entry; v and y must not overlap. The index is widened before the multiplication
    // because 3 * i passes 32 bits from i = 1,431,655,766 on.
    for_each_block(team, n, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
        for (uint32_t i = begin; i < end; ++i) {
            if constexpr (Prefetch) {
                // The address to prefetch is itself read from the table, so the test keeps that
                // read inside it for the last rows. Just the first image of the later row is
                // fetched ahead; the other two are left to the processor.
                if (i + kPrefetchRows < n)
                    __builtin_prefetch(v + images[3 * std::size_t{i + kPrefetchRows}], 0, 3);
            }
            y[i] = adjacent_sum(v, images + 3 * std::size_t{i});
        }
    });
}

// y = A·v over blocks of W vectors stored row-interleaved.
template <unsigned W>
void apply_block(thread_team &team, const uint32_t *images, uint32_t n, const double *v,
                 double *y) {
    // Entry w of row i lies at i * W + w, so the W values of one row are adjacent and one jump to
    // an image serves all W vectors. With W = 4, entry 2 of row 5 is at 22. Both arrays need n * W
    // entries.
    for_each_block(team, n, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
        for (uint32_t i = begin; i < end; ++i) {
            if (i + kPrefetchRows < n)
                __builtin_prefetch(v + std::size_t{images[3 * std::size_t{i + kPrefetchRows}]} * W,
                                   0, 3);
            const uint32_t *row = images + 3 * std::size_t{i};
            const double *a = v + std::size_t{row[0]} * W, *b = v + std::size_t{row[1]} * W,
                         *c = v + std::size_t{row[2]} * W;
            for (unsigned w = 0; w < W; ++w)
                y[std::size_t{i} * W + w] = a[w] + b[w] + c[w];
        }
    });
}

// y = A·v straight from the graph's node records, vectors indexed by global node number.
void apply_slots(thread_team &team, const velmor_graph &g, uint32_t root, const double *v,
                 double *y) {
    // Walks the whole graph, other components included, and reads neighbour numbers directly from
    // the node records. These are global numbers, so v and y need node_count entries here rather
    // than the component's n.
    const velmor_node *nodes = g.nodes;
    for_each_block(team, g.node_count, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
        for (uint32_t i = begin; i < end; ++i) {
            if (i + kPrefetchRows < g.node_count)
                __builtin_prefetch(v + nodes[i + kPrefetchRows].neighbor[0], 0, 3);
            // Nodes of other components are passed over and their y entries keep what they held.
            // The time still includes the walk over their records.
            if (nodes[i].root != root) continue;
            const uint32_t *row = nodes[i].neighbor;
            y[i] = v[row[0]] + v[row[1]] + v[row[2]];
        }
    });
}

// y = A·v from the CSR export (values read, as a general sparse product would).
void apply_csr(thread_team &team, const velmor_csr &m, const double *v, double *y) {
    // The sum follows row_ptr and reads the stored values, though these cost memory traffic that
    // the row table avoids. The prefetch takes a shortcut and counts three entries a row, so its
    // address is right for a matrix whose rows all hold three.
    for_each_block(team, m.n, nullptr, 0, [&](uint32_t begin, uint32_t end, double *) {
        for (uint32_t i = begin; i < end; ++i) {
            if (i + kPrefetchRows < m.n)
                __builtin_prefetch(v + m.col_idx[3 * (i + kPrefetchRows)], 0, 3);
            double sum = 0;
            for (int32_t e = m.row_ptr[i]; e < m.row_ptr[i + 1]; ++e)
                sum += m.values[e] * v[m.col_idx[e]];
            y[i] = sum;
        }
    });
}

// The rows renumbered in breadth-first order from the root (neighbours discovered together
// get consecutive numbers).
std::vector<uint32_t> breadth_first(const uint32_t *images, uint32_t n) {
    // order[l] is the old number of new row l and position is its inverse, with VELMOR_NONE for
    // rows not reached yet. The search must reach all n rows from row 0, since the last loop reads
    // order up to n - 1; a connected component guarantees this. n must be at least 1.
    std::vector<uint32_t> order, position(n, VELMOR_NONE);
    order.reserve(n);
    order.push_back(0);
    position[0] = 0;
    // order is also the queue: the loop reads at head while new rows are appended behind, so the
    // size has to be read again on each turn.
    for (std::size_t head = 0; head < order.size(); ++head)
        for (int m = 0; m < 3; ++m) {
            const uint32_t next = images[3 * std::size_t{order[head]} + m];
            if (position[next] == VELMOR_NONE) {
                position[next] = static_cast<uint32_t>(order.size());
                order.push_back(next);
            }
        }
    // Both sides are translated: new row l takes the images of old row order[l], and each image is
    // replaced by its new number. If order starts 0, 5, 2, then old row 5 becomes row 1 and an
    // image 5 is written as 1.
    std::vector<uint32_t> renumbered(3 * std::size_t{n});
    for (uint32_t l = 0; l < n; ++l)
        for (int m = 0; m < 3; ++m)
            renumbered[3 * std::size_t{l} + m] = position[images[3 * std::size_t{order[l]} + m]];
    return renumbered;
}

// Times each layout on the same input arrays. The breadth-first rows read v under another
// numbering, so their y differs from the natural order's; the times are compared, not the results.
int operators(int32_t p, int32_t d) {
    setup s = build(p, d);
    heap_meter meter;
    component_rows rows;
    if (copy_rows(*s.graph, s.root, s.n, meter, rows) != VELMOR_OK) return 1;
    const uint32_t n = s.n;
    const std::vector<uint32_t> bfs = breadth_first(rows.images.data(), n);
    velmor_csr *csr = nullptr;
    if (velmor_component_csr(s.graph, s.root, &csr) != VELMOR_OK) return 1;
    // Vectors as the library allocates them (huge pages advised), and plain 4 KiB pages.
    const std::size_t entries = std::size_t{s.graph->node_count} * 16;
    // Sixteen entries per graph node cover both needs: the widest block wants 16 * n, and
    // apply_slots indexes by global node number up to node_count.
    metered_array<double> v(meter, entries), y(meter, entries);
    std::vector<double> v_small_pages(n), y_small_pages(n);
    for (std::size_t i = 0; i < entries; ++i)
        v[i] = std::sin(0.001 * static_cast<double>(i));
    for (std::size_t i = 0; i < n; ++i)
        v_small_pages[i] = v[i];
    // Large components get fewer rounds, as one application there is already long. Both counts are
    // odd, so the median is a true middle value.
    const int repeat = n > 10000000 ? 5 : 21;
    for (const unsigned threads : {1u, resolve_thread_count(0)}) {
        thread_team team(threads);
        std::printf("\nthreads %u: one application of A to one vector (median of %d)\n",
                    team.size(), repeat);
        // The yardstick for the ratios below. It is timed again for each team, so a ratio compares
        // layouts at one thread count and says nothing about the speed-up from threads.
        const double base = median_time(
            repeat, [&] { apply_rows<false>(team, rows.images.data(), n, v.data(), y.data()); });
        const auto line = [&](const char *name, double t, const char *bytes) {
            std::printf("  %-44s %9.3f ms  %5.2f x  %s\n", name, 1e3 * t, t / base, bytes);
        };
        line("rows, natural order, no prefetch", base, "12 B/node");
        line(
            "rows, natural order, prefetch x-image",
            median_time(repeat,
                        [&] { apply_rows<true>(team, rows.images.data(), n, v.data(), y.data()); }),
            "12 B/node");
        line("rows, natural order, prefetch, 4 KiB pages",
             median_time(repeat,
                         [&] {
                             apply_rows<true>(team, rows.images.data(), n, v_small_pages.data(),
                                              y_small_pages.data());
                         }),
             "12 B/node");
        line("rows, breadth-first order, no prefetch",
             median_time(repeat,
                         [&] { apply_rows<false>(team, bfs.data(), n, v.data(), y.data()); }),
             "12 B/node + renumbering");
        line(
            "rows, breadth-first order, prefetch",
            median_time(repeat, [&] { apply_rows<true>(team, bfs.data(), n, v.data(), y.data()); }),
            "12 B/node + renumbering");
        line("graph's node slots (matrix-free), prefetch",
             median_time(repeat, [&] { apply_slots(team, *s.graph, s.root, v.data(), y.data()); }),
             "0 B/node, vectors per graph node");
        line("CSR export, prefetch",
             median_time(repeat, [&] { apply_csr(team, *csr, v.data(), y.data()); }), "44 B/node");
        std::printf("  probe blocks, time per vector:\n");
        // Divides by the width, so the lines compare the cost of one vector: a pass of 40 ms with
        // W = 8 prints as 5 ms. The ratio is against the single-vector pass without prefetch.
        const auto block = [&](unsigned w, const std::function<void()> &f) {
            const double t = median_time(repeat, f) / w;
            std::printf("    W = %2u  %9.3f ms  %5.2f x\n", w, 1e3 * t, t / base);
        };
        // The width is a template argument and must be a constant, hence one lambda per width
        // rather than a loop.
        block(1, [&] { apply_block<1>(team, rows.images.data(), n, v.data(), y.data()); });
        block(2, [&] { apply_block<2>(team, rows.images.data(), n, v.data(), y.data()); });
        block(4, [&] { apply_block<4>(team, rows.images.data(), n, v.data(), y.data()); });
        block(8, [&] { apply_block<8>(team, rows.images.data(), n, v.data(), y.data()); });
        block(16, [&] { apply_block<16>(team, rows.images.data(), n, v.data(), y.data()); });
    }
    velmor_csr_free(csr);
    velmor_free(s.graph);
    return 0;
}

// ---- extremes --------------------------------------------------------------------------------

// One application of A with the library's kernel (natural order, prefetch), for scale.
double one_application(const setup &s, unsigned threads) {
    // Makes its own copy of the rows and its own vectors, which are released on return. The input
    // is all ones, as the time of a gather does not depend on the values.
    heap_meter meter;
    component_rows rows;
    if (copy_rows(*s.graph, s.root, s.n, meter, rows) != VELMOR_OK) std::exit(1);
    metered_array<double> v(meter, s.n), y(meter, s.n);
    for (uint32_t i = 0; i < s.n; ++i)
        v[i] = 1.0;
    thread_team team(threads);
    return median_time(
        5, [&] { apply_rows<true>(team, rows.images.data(), s.n, v.data(), y.data()); });
}

int extremes(int32_t p, int32_t d, int32_t threads, double tol, uint32_t basis_mib) {
    setup s = build(p, d);
    // Read after the build and before the call, so that the graph counts as already held. The peak
    // mark is then restarted; without that it could still show the build's own peak.
    const double before = status_bytes("VmRSS");
    reset_peak();
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    o.tol = tol;
    o.threads = threads;
    o.basis_mib = basis_mib;
    velmor_extremes e{};
    const velmor_status st = velmor_spectral_extremes(s.graph, s.root, &o, &e);
    // Taken before one_application, whose rows and vectors would otherwise raise the mark.
    const double peak = status_bytes("VmHWM");
    // Uses the thread count the library reports, not the one requested, so that both sides of the
    // ratio below run on the same number of threads.
    const double apply = one_application(s, e.threads);
    if (basis_mib == VELMOR_BASIS_AUTO)
        std::printf("threads %u, tol %.0e, basis kept as the library chooses: status %d\n",
                    e.threads, tol, st);
    else
        std::printf("threads %u, tol %.0e, basis kept within %u MiB: status %d\n", e.threads, tol,
                    basis_mib, st);
    std::printf("  lambda2    = %.12f  bound %.2e   2*sqrt(2) = %.12f  3 - lambda2 = %.12f\n",
                e.lambda2, e.lambda2_bound, 2 * std::sqrt(2.0), 3 - e.lambda2);
    std::printf("  lambda_min = %.12f  bound %.2e\n", e.lambda_min, e.lambda_min_bound);
    // The last figure shows how much a run costs beyond its applications: 10 s for 400
    // applications of 20 ms each is 10 / 8 = 1.25, so a quarter is added by the rest of the work.
    std::printf(
        "  %.2f s, %u steps, %llu applications; one application %.2f ms: time / (applications x "
        "one) = %.2f\n",
        e.seconds, e.steps, static_cast<unsigned long long>(e.matvecs), 1e3 * apply,
        e.seconds / (static_cast<double>(e.matvecs) * apply));
    // The run goes through its steps twice, so the time is also shown per step of one pass. These
    // are floating-point divisions: a failed call that reports zero steps prints inf or nan and
    // does not stop the program.
    std::printf("  time per step %.2f ms (both passes: seconds / steps / 2 = %.2f ms)\n",
                1e3 * e.seconds / e.steps, 1e3 * e.seconds / e.steps / 2);
    // The larger of the two readings is used so that the difference cannot be negative, for
    // instance when the peak could not be read and came back as 0.
    std::printf(
        "  peak RSS above the graph: %.1f bytes/node (library's own count %.1f); graph %.1f "
        "bytes/node\n",
        (std::max(peak, before) - before) / s.n, static_cast<double>(e.peak_bytes) / s.n,
        s.graph_bytes / s.n);
    std::printf("  peak RSS of the process %.2f GB, graph %.2f GB\n", peak / 1e9,
                s.graph_bytes / 1e9);
    velmor_free(s.graph);
    return st == VELMOR_OK ? 0 : 1;
}

// ---- symmetric -------------------------------------------------------------------------------

void print_blocks(const velmor_symmetric_extremes &s) {
    // The flag sits on the block in which the value was found. When it is set, the printed
    // multiplicity is a lower bound and gets the words "at least" in front.
    const bool at_least2 = (s.blocks[s.lambda2_block].flags & VELMOR_BLOCK_LAMBDA2_AT_LEAST) != 0;
    const bool at_least_min =
        (s.blocks[s.lambda_min_block].flags & VELMOR_BLOCK_LAMBDA_MIN_AT_LEAST) != 0;
    std::printf("  group of order %u; lambda2 in %s (multiplicity %s%u), lambda_min in %s (%s%u)\n",
                s.group_order, s.blocks[s.lambda2_block].label, at_least2 ? "at least " : "",
                s.lambda2_multiplicity, s.blocks[s.lambda_min_block].label,
                at_least_min ? "at least " : "", s.lambda_min_multiplicity);
    std::printf("  %-5s %3s %12s %17s %9s %17s %9s %6s %8s %s\n", "block", "dim", "size", "top",
                "bound", "bottom", "bound", "steps", "matvecs", "flags");
    // A flag that is not set contributes an empty string, so a block can show several words side
    // by side or none at all.
    for (uint32_t k = 0; k < s.block_count; ++k) {
        const velmor_block &b = s.blocks[k];
        std::printf("  %-5s %3u %12llu %17.12f %9.1e %17.12f %9.1e %6u %8llu %s%s%s%s\n", b.label,
                    b.dimension, static_cast<unsigned long long>(b.size), b.top, b.top_bound,
                    b.bottom, b.bottom_bound, b.steps, static_cast<unsigned long long>(b.matvecs),
                    b.flags & VELMOR_BLOCK_EMPTY ? "empty " : "",
                    b.flags & VELMOR_BLOCK_TOP_BELOW ? "top-below " : "",
                    b.flags & VELMOR_BLOCK_BOTTOM_ABOVE ? "bottom-above " : "",
                    b.flags & VELMOR_BLOCK_NOT_CONVERGED ? "not-converged" : "");
    }
}

// One call's time and its peak RSS above what the process held before it.
struct measured {
    double seconds = 0, peak_above = 0;
};

// Runs the call in this process, so what earlier calls left resident is part of the starting
// level. Memory the allocator kept from a previous round can therefore make a later round's peak
// look smaller.
template <class Call>
measured measure(Call call) {
    const double before = status_bytes("VmRSS");
    // Must come right before the call: the mark otherwise still holds the highest level of the
    // build or of the round before.
    reset_peak();
    const auto start = clock_type::now();
    call();
    measured m;
    m.seconds = seconds_since(start);
    // Taking the larger value gives 0, not a negative figure, if the peak cannot be read.
    m.peak_above = std::max(status_bytes("VmHWM"), before) - before;
    return m;
}

// Compares the two library calls on one graph. sym, full and the two peaks are overwritten in each
// round and so describe the last one, while the times of all rounds are kept for the medians.
int symmetric(int32_t p, int32_t d, int32_t threads, double tol, uint32_t wanted, int repeat,
              bool only_symmetric) {
    setup s = build(p, d);
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    o.tol = tol;
    o.threads = threads;
    o.wanted = wanted;
    velmor_extremes full{};
    velmor_symmetric_extremes sym{};
    std::vector<double> full_seconds, sym_seconds;
    measured full_peak, sym_peak;
    velmor_status full_status = VELMOR_OK, sym_status = VELMOR_OK;
    for (int r = 0; r < repeat; ++r) {
        // The two calls take turns within a round, so a slow spell of the shared machine tends to
        // touch both and not just one side of the ratio.
        sym_peak = measure(
            [&] { sym_status = velmor_spectral_symmetric_extremes(s.graph, s.root, &o, &sym); });
        sym_seconds.push_back(sym_peak.seconds);
        std::printf("  round %d: symmetric %.2f s", r + 1, sym_peak.seconds);
        if (!only_symmetric) {
            full_peak = measure(
                [&] { full_status = velmor_spectral_extremes(s.graph, s.root, &o, &full); });
            full_seconds.push_back(full_peak.seconds);
            std::printf(", full %.2f s, ratio %.2f", full_peak.seconds,
                        full_peak.seconds / sym_peak.seconds);
        }
        std::printf("\n");
        // Makes each round visible as it finishes, even when the output goes to a file or a pipe.
        std::fflush(stdout);
    }
    // Takes its argument by value, so sorting leaves the recorded order of the rounds alone.
    const auto median = [](std::vector<double> t) {
        std::sort(t.begin(), t.end());
        return t.empty() ? NAN : t[t.size() / 2];
    };
    const velmor_extremes &e = sym.extremes;
    std::printf(
        "threads %u, tol %.0e: symmetric status %d, median %.2f s, %u steps, %llu block "
        "applications\n",
        e.threads, tol, sym_status, median(sym_seconds), e.steps,
        static_cast<unsigned long long>(e.matvecs));
    std::printf("  lambda2    = %.12f  bound %.2e   lambda2 - 2*sqrt(2) = %.12f\n", e.lambda2,
                e.lambda2_bound, e.lambda2 - 2 * std::sqrt(2.0));
    std::printf("  lambda_min = %.12f  bound %.2e\n", e.lambda_min, e.lambda_min_bound);
    std::printf(
        "  peak RSS above the graph %.2f GB (%.1f bytes/node; library's count %.1f); "
        "graph %.2f GB\n",
        sym_peak.peak_above / 1e9, sym_peak.peak_above / s.n,
        static_cast<double>(e.peak_bytes) / s.n, s.graph_bytes / 1e9);
    print_blocks(sym);
    if (!only_symmetric) {
        std::printf(
            "full operator: status %d, median %.2f s, %u steps, %llu applications, peak RSS "
            "above the graph %.2f GB\n",
            full_status, median(full_seconds), full.steps,
            static_cast<unsigned long long>(full.matvecs), full_peak.peak_above / 1e9);
        std::printf("  lambda2    = %.12f  bound %.2e\n", full.lambda2, full.lambda2_bound);
        std::printf("  lambda_min = %.12f  bound %.2e\n", full.lambda_min, full.lambda_min_bound);
        // Each value may be off by its own bound, so two correct results differ by at most the sum
        // of the bounds. With bounds of 1e-8 and 2e-8 a gap of 2.5e-8 still agrees and one of 4e-8
        // does not. A NaN makes the comparison false and prints NO.
        const bool agree =
            std::fabs(full.lambda2 - e.lambda2) <= full.lambda2_bound + e.lambda2_bound &&
            std::fabs(full.lambda_min - e.lambda_min) <= full.lambda_min_bound + e.lambda_min_bound;
        // Above 1 the symmetric call was the faster one: 12 s against 3 s prints 4.00.
        std::printf("ratio full / symmetric (medians) %.2f; values agree within the bounds: %s\n",
                    median(full_seconds) / median(sym_seconds), agree ? "yes" : "NO");
    }
    velmor_free(s.graph);
    return sym_status == VELMOR_OK ? 0 : 1;
}

// y = A_ρ·x over every slot of the block, as a gather pass reads it.
template <unsigned D>
void apply_block_once(thread_team &team, const block_operator &op, const double *x, double *y) {
    // D must equal op.dimension(), since both the offsets and the kernels are built on it. The
    // range is split by slots, 1024 at a time, not by coordinates.
    for_each_block_of(team, op.slots(), 1024, nullptr, 0,
                      [&](uint32_t begin, uint32_t end, double *) {
                          // Local to the block function, so each thread has its own buffer for the
                          // D results of a free slot.
                          double image[D];
                          for (uint32_t s = begin; s < end; ++s) {
                              // Slots below free_slots() hold exactly D coordinates each, so slot
                              // s starts at D * s: with D = 3, slot 10 fills y[30] to y[32]. The
                              // slots behind them do not follow that formula and get their start
                              // from op.first(s).
                              if (s < op.free_slots()) {
                                  op.prefetch<D>(x, s + 16);
                                  op.apply_free<D>(x, s, image);
                                  for (unsigned a = 0; a < D; ++a)
                                      y[uint64_t{D} * s + a] = image[a];
                              } else {
                                  op.apply_special<D>(x, s, y + op.first(s));
                              }
                          }
                      });
}

// The gather floor of a block of n coordinates: y[c] = x[i] + x[j] + x[k] for three indices
// drawn uniformly from [0, n) for every c, read from a table as a block's kernel reads its
// images, in the passes' blocks of 1024·D coordinates on the same team.
class gather_floor {
  public:
    // Fills the index table with a xorshift generator seeded from n, so blocks of the same length
    // get the same indices and runs can be repeated. A xorshift state of 0 would stay 0 for good;
    // the xor with n gives that for a single n, far too large to allocate. With n = 0 the loops do
    // not run, so nothing is divided by zero.
    gather_floor(heap_meter &meter, uint64_t n)
        : n_(n), index_(meter, 3 * n), x_(meter, n), y_(meter, n) {
        uint64_t state = 0x9E3779B97F4A7C15ull ^ n;
        for (uint64_t c = 0; c < 3 * n; ++c) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // The remainder brings the number into [0, n), so it can index x_. The cast to 32 bits
            // loses nothing as long as n is at most 2^32.
            index_[c] = static_cast<uint32_t>((state >> 11) % n);
        }
        for (uint64_t c = 0; c < n; ++c)
            x_[c] = std::sin(0.001 * static_cast<double>(c));
    }
    // d changes only how the work is cut up: 1024 * d coordinates make a block as large as 1024
    // slots of dimension d, for example 3072 for d = 3. Positions such as 3 * c are computed in 32
    // bits, so n may be at most 1,431,655,765.
    void apply(thread_team &team, unsigned d) {
        const uint32_t *index = index_.data();
        const double *x = x_.data();
        double *y = y_.data();
        for_each_block_of(team, static_cast<uint32_t>(n_), 1024 * d, nullptr, 0,
                          [&](uint32_t begin, uint32_t end, double *) {
                              for (uint32_t c = begin; c < end; ++c) {
                                  // Looks 48 coordinates ahead, which for d = 3 is the same
                                  // distance as the 16 slots in apply_block_once. The test is
                                  // against the block's end, so the last 48 coordinates of a block
                                  // start no prefetch and no index is read beyond the table.
                                  if (c + 48 < end) {
                                      for (unsigned k = 0; k < 3; ++k)
                                          __builtin_prefetch(x + index[3 * (c + 48) + k], 0, 3);
                                  }
                                  y[c] =
                                      x[index[3 * c]] + x[index[3 * c + 1]] + x[index[3 * c + 2]];
                              }
                          });
    }

  private:
    uint64_t n_;
    metered_array<uint32_t> index_;
    metered_array<double> x_, y_;
};

// Times the application of each block in turn on one team. The thread count passes through
// useful_threads with the component's size, so it can differ from the number asked for; the
// printed count is the team's.
int blocks(int32_t p, int32_t d, int32_t threads, int repeat) {
    setup s = build(p, d);
    thread_team team(useful_threads(resolve_thread_count(threads), s.n));
    heap_meter meter;
    const representation_table table = representations_of(component_group(*s.graph, s.root));
    orbit_table orbits;
    const graph_members members(*s.graph, s.root, s.n);
    const auto start = clock_type::now();
    if (build_orbit_table(members, reduced_moves(*s.graph), table.group, team, meter, orbits) !=
        VELMOR_OK)
        return 1;
    // Printed before the rows and vectors are allocated, because they draw on the same meter. At
    // this point its peak is that of the orbit table work alone.
    std::printf("group of order %u, %u orbits; orbit table %.2f s, %.1f bytes/node\n",
                order(table.group), orbits.orbits(), seconds_since(start),
                static_cast<double>(meter.peak()) / s.n);
    component_rows rows;
    if (copy_rows(*s.graph, s.root, s.n, meter, rows) != VELMOR_OK) return 1;
    // Shared by the plain application and all the blocks as input and output, so no block may have
    // more than s.n coordinates.
    metered_array<double> v(meter, s.n), w(meter, s.n);
    for (uint32_t i = 0; i < s.n; ++i)
        v[i] = std::sin(0.001 * i);
    // Gives the time per node that the blocks' time per coordinate is divided by.
    const double plain = median_time(
        repeat, [&] { apply_rows<true>(team, rows.images.data(), s.n, v.data(), w.data()); });
    std::printf("threads %u: one plain application (12-byte rows) %.3f ms, %.2f ns per node\n",
                team.size(), 1e3 * plain, 1e9 * plain / s.n);
    for (unsigned k = 0; k < table.count; ++k) {
        const block_operator op(orbits, table.irreducible[k], k == 0, meter);
        const double t = median_time(repeat, [&] {
            // Turns the dimension known at run time into the template argument of the kernel. The
            // choice is made once per application, so it adds nothing per coordinate. Dimensions
            // other than 1 and 2 take the last branch, which is written for 3.
            switch (op.dimension()) {
                case 1:
                    apply_block_once<1>(team, op, v.data(), w.data());
                    break;
                case 2:
                    apply_block_once<2>(team, op, v.data(), w.data());
                    break;
                default:
                    apply_block_once<3>(team, op, v.data(), w.data());
            }
        });
        // As long as the block and cut up in the same way, so the two times can be divided
        // directly. Made after the block has been timed, and released at the end of the turn along
        // with the operator.
        gather_floor floor(meter, op.length());
        const double f = median_time(repeat, [&] { floor.apply(team, op.dimension()); });
        // An example: 6 ms for 2,000,000 coordinates is 3 ns each. Against 2.5 ns per node of the
        // plain application that is 1.20 x a node's, and against a floor of 2.4 ns it is 1.25 x
        // the floor.
        std::printf(
            "  block %-3s dim %u, %9llu coordinates: %8.3f ms, %.2f ns per coordinate, "
            "%.2f x a node's; gather floor %.2f ns per coordinate, block %.2f x the floor\n",
            table.irreducible[k].label, op.dimension(),
            static_cast<unsigned long long>(op.length()), 1e3 * t,
            1e9 * t / static_cast<double>(op.length()),
            (t / static_cast<double>(op.length())) / (plain / s.n),
            1e9 * f / static_cast<double>(op.length()), t / f);
    }
    velmor_free(s.graph);
    return 0;
}

// Prints, every `seconds`, the progress record of the call running beside it, until stopped.
class progress_lines {
  public:
    // Keeps a reference, so the record must outlive this object. The thread is started in the
    // body, when all members it reads have been initialised; with seconds at 0 or below no thread
    // exists.
    progress_lines(velmor_spectral_progress &record, double seconds)
        : record_(record), seconds_(seconds), start_(clock_type::now()) {
        if (seconds > 0) thread_ = std::thread([this] { print_until_stopped(); });
    }
    progress_lines(const progress_lines &) = delete;
    progress_lines &operator=(const progress_lines &) = delete;
    // Sets the flag first and then waits; the thread looks at it at least about every 100 ms, so
    // the wait is short. Destroying a std::thread that is still joinable would end the program,
    // hence the join. Without a thread there is nothing to wait for.
    ~progress_lines() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

  private:
    template <class T>
    T load(T &field) const {
        // The record changes on another thread while it is read here, so each field is loaded
        // atomically and cannot come out half written. Relaxed order says nothing about fields
        // relative to each other: one printed line may mix values of two neighbouring steps.
        return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
    }
    void print_until_stopped() {
        // The time at which the next line is due. It moves on by whole intervals and not from the
        // moment of printing, so delays do not add up: with 10 s the lines come shortly after 10,
        // 20 and 30 s.
        double next = seconds_;
        while (!stop_.load()) {
            // Short naps instead of one sleep of the full interval, so that the destructor does
            // not have to wait for a whole interval to pass. A line can be late by about this
            // much.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double elapsed = seconds_since(start_);
            if (elapsed < next) continue;
            next += seconds_;
            std::printf(
                "  progress %.0f s: phase %u, step %u, %llu applications, lambda2 %.9f (~%.1e), "
                "lambda_min %.9f (~%.1e), RSS %.2f GB, peak %.2f GB\n",
                elapsed, load(record_.phase), load(record_.steps),
                static_cast<unsigned long long>(load(record_.matvecs)), load(record_.lambda2),
                load(record_.lambda2_estimate), load(record_.lambda_min),
                load(record_.lambda_min_estimate), status_bytes("VmRSS") / 1e9,
                status_bytes("VmHWM") / 1e9);
            std::fflush(stdout);
        }
    }

    velmor_spectral_progress &record_;
    double seconds_;
    clock_type::time_point start_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int census(int32_t p, int32_t d, int32_t threads, double tol, uint32_t wanted,
           double progress_seconds) {
    velmor_census_options co;
    velmor_census_defaults(&co);
    co.threads = threads;
    // No graph is built in this mode, so the census itself has to carry what the spectral call
    // below needs to know about the component.
    co.flags = VELMOR_CENSUS_KEEP_MEMBERSHIP;
    velmor_census *c = nullptr;
    const auto start = clock_type::now();
    if (velmor_census_run(0, 0, 0, d, p, &co, &c) != VELMOR_OK) {
        std::fprintf(stderr, "census failed\n");
        return 1;
    }
    const double census_seconds = seconds_since(start);
    // An index into components, not a root number; the census entry point takes the component in
    // this form. Of equal sizes the first one is kept.
    uint64_t giant = 0;
    for (uint64_t k = 0; k < c->component_count; ++k)
        if (c->components[k].size > c->components[giant].size) giant = k;
    std::printf(
        "surface d = %d, p = %d: %llu nodes, giant component %llu nodes; census %.2f s, "
        "RSS %.2f GB\n",
        d, p, static_cast<unsigned long long>(c->node_count),
        static_cast<unsigned long long>(c->components[giant].size), census_seconds,
        status_bytes("VmRSS") / 1e9);
    std::fflush(stdout);
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    o.tol = tol;
    o.threads = threads;
    o.wanted = wanted;
    // Zeroed first, because the printing thread may read it before the call has written anything.
    // It is declared outside the scope of that thread and so outlives it.
    velmor_spectral_progress record{};
    o.progress = &record;
    velmor_symmetric_extremes sym{};
    velmor_status st = VELMOR_OK;
    {
        // The braces matter: leaving them joins the printing thread, so no progress line can
        // appear among the results and nothing reads the record any more.
        const progress_lines lines(record, progress_seconds);
        st = velmor_spectral_census_symmetric_extremes(c, giant, &o, &sym);
    }
    const velmor_extremes &e = sym.extremes;
    std::printf("threads %u, tol %.0e: status %d, %.2f s, %u steps, %llu block applications\n",
                e.threads, tol, st, e.seconds, e.steps, static_cast<unsigned long long>(e.matvecs));
    std::printf("  lambda2    = %.12f  bound %.2e   lambda2 - 2*sqrt(2) = %.12f\n", e.lambda2,
                e.lambda2_bound, e.lambda2 - 2 * std::sqrt(2.0));
    std::printf("  lambda_min = %.12f  bound %.2e\n", e.lambda_min, e.lambda_min_bound);
    // The peak mark is not restarted in this mode, so the first figure is the highest level of the
    // whole process, census included. The spectral call's own count leaves the census out, so the
    // two figures are not expected to match.
    std::printf(
        "  peak RSS of the process %.2f GB (%.2f bytes/node); the spectral call's own "
        "count %.2f GB\n",
        status_bytes("VmHWM") / 1e9,
        status_bytes("VmHWM") / static_cast<double>(c->components[giant].size),
        static_cast<double>(e.peak_bytes) / 1e9);
    print_blocks(sym);
    velmor_census_free(c);
    return st == VELMOR_OK ? 0 : 1;
}

// ---- steps -----------------------------------------------------------------------------------

// The cost of a Lanczos step with each form of the operator, against one plain application,
// measured alternately in one process: runs of `steps` steps (both passes and the residuals,
// 2·steps + 2 applications) with the gathered and the binned operator, which compute the same
// numbers bit for bit.
int steps(int32_t p, int32_t d, int32_t threads, int repeat) {
    // Holds both forms of the operator in memory at once, so that the rounds can switch between
    // them without building either again.
    setup s = build(p, d);
    thread_team team(useful_threads(resolve_thread_count(threads), s.n));
    heap_meter meter;
    component_rows rows;
    binned_rows binned;
    // Set by copy_binned_rows apart from its status: the copy can return VELMOR_OK and still
    // report that the binned layout does not fit. There is nothing to compare then, and the mode
    // ends with 1.
    bool fits = false;
    if (copy_rows(*s.graph, s.root, s.n, meter, rows) != VELMOR_OK ||
        copy_binned_rows(*s.graph, s.root, s.n, team.size(), meter, binned, fits) != VELMOR_OK ||
        !fits)
        return 1;
    gathered_operator gathered(rows);
    binned_operator bins(binned, meter);
    metered_array<double> v(meter, s.n), y(meter, s.n);
    for (uint32_t i = 0; i < s.n; ++i)
        v[i] = 1.0;
    // With two passes and the residuals this makes 2 * 24 + 2 = 50 applications a run.
    constexpr uint32_t kSteps = 24;
    // A residual in double precision does not get down to 1e-300 in practice, so no run stops
    // early and both operators do the same kSteps steps.
    const extremes_request request{1e-300,  VELMOR_WANT_BOTH,  kSteps, 1, nullptr,
                                   nullptr, progress_writer(), 0};
    // The plain entries time bare applications. The other two are whole runs divided by their
    // applications, so they also carry the vector work between applications, and a ratio above 1
    // is expected even for an equal kernel.
    std::vector<double> plain, with_rows, with_bins;
    velmor_extremes a{}, b{};
    for (int r = 0; r < repeat; ++r) {
        plain.push_back(median_time(
            3, [&] { apply_rows<true>(team, rows.images.data(), s.n, v.data(), y.data()); }));
        with_rows.push_back(
            median_time(1, [&] { (void)lanczos_extremes(gathered, request, team, meter, a); }) /
            static_cast<double>(a.matvecs));
        with_bins.push_back(
            median_time(1, [&] { (void)lanczos_extremes(bins, request, team, meter, b); }) /
            static_cast<double>(b.matvecs));
    }
    const auto median = [](std::vector<double> t) {
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    const double base = median(plain);
    // The check compares the bytes of lambda2 from the last round, not the values within a
    // tolerance: a difference in the last bit prints NO.
    std::printf("threads %u, %d alternating rounds of %u steps (medians); same results: %s\n",
                team.size(), repeat, kSteps,
                std::memcmp(&a.lambda2, &b.lambda2, sizeof(double)) == 0 ? "yes" : "NO");
    std::printf("  one plain application (12-byte rows)  %8.3f ms  1.00\n", 1e3 * base);
    std::printf("  per application, gathered operator    %8.3f ms  %4.2f\n",
                1e3 * median(with_rows), median(with_rows) / base);
    std::printf("  per application, binned operator      %8.3f ms  %4.2f\n",
                1e3 * median(with_bins), median(with_bins) / base);
    velmor_free(s.graph);
    return 0;
}

// ---- Spectra ---------------------------------------------------------------------------------

// B = P·A·P, P projecting out the constant vector, for Spectra.
class deflated_operator {
  public:
    using Scalar = double;
    // The row table and the team are borrowed and must outlive the operator.
    deflated_operator(const uint32_t *images, uint32_t n, thread_team &team)
        : images_(images), n_(n), team_(team) {}
    [[nodiscard]] Eigen::Index rows() const { return n_; }
    [[nodiscard]] Eigen::Index cols() const { return n_; }
    // Works out P·A·P·x without a copy of x. Each row of A adds three entries, so A applied to the
    // constant vector gives 3, and A(x - mean) equals A·x - 3 * mean: a mean of 0.5 takes 1.5 off
    // each entry. This sends the constant vector from eigenvalue 3 to 0, so a positive λ₂ becomes
    // the largest one.
    void perform_op(const double *x, double *y) const {
        double mean = 0;
        for (uint32_t i = 0; i < n_; ++i)
            mean += x[i];
        mean /= n_;
        apply_rows<true>(team_, images_, n_, x, y);
        // The second projection. In exact arithmetic this mean is already 0, because the columns
        // of A add up to 3 as well; subtracting it stops rounding errors from building up the
        // constant vector again over many applications.
        double out = 0;
        for (uint32_t i = 0; i < n_; ++i) {
            y[i] -= 3 * mean;
            out += y[i];
        }
        out /= n_;
        for (uint32_t i = 0; i < n_; ++i)
            y[i] -= out;
        ++applications;
    }
    // Mutable because Spectra applies the operator through the const method, and the count has to
    // go up there.
    mutable uint64_t applications = 0;

  private:
    const uint32_t *images_;
    uint32_t n_;
    thread_team &team_;
};

// The library is timed first and its seconds are the divisor of the ratios printed for each
// Spectra run. That one call delivers both ends of the spectrum, while Spectra is asked for a
// single eigenvalue.
int spectra(int32_t p, int32_t d, double tol) {
    setup s = build(p, d);
    heap_meter meter;
    component_rows rows;
    if (copy_rows(*s.graph, s.root, s.n, meter, rows) != VELMOR_OK) return 1;
    thread_team team(1);
    velmor_extremes_options o;
    velmor_spectral_extremes_defaults(&o);
    o.tol = tol;
    velmor_extremes e{};
    if (velmor_spectral_extremes(s.graph, s.root, &o, &e) != VELMOR_OK) return 1;
    std::printf(
        "library Lanczos (lambda2 and lambda_min), 1 thread: lambda2 = %.12f bound %.1e, %.2f s, "
        "%llu applications\n",
        e.lambda2, e.lambda2_bound, e.seconds, static_cast<unsigned long long>(e.matvecs));
    // ncv is the number of basis vectors Spectra keeps between restarts: more of them cost memory
    // and orthogonalisation but usually save applications. Spectra requires ncv to be at most the
    // size of the matrix, so the component needs at least 40 nodes.
    for (const int ncv : {6, 20, 40}) {
        deflated_operator op(rows.images.data(), s.n, team);
        const auto start = clock_type::now();
        Spectra::SymEigsSolver<deflated_operator> solver(op, 1, ncv);
        // A fixed start makes the runs repeatable. It must not be constant, as the projection
        // would turn that into zero; evenly spaced values such as -1, -0.5, 0, 0.5, 1 for n = 5
        // have mean 0 and so lose nothing to it.
        Eigen::VectorXd v0 = Eigen::VectorXd::LinSpaced(s.n, -1.0, 1.0);
        solver.init(v0.data());
        solver.compute(Spectra::SortRule::LargestAlge, 100000, tol);
        // Read before the eigenvectors are put together and the residual is computed, so neither
        // is part of Spectra's time. The solver's set-up and the start vector are.
        const double t = seconds_since(start);
        const double value = solver.eigenvalues()[0];
        const Eigen::VectorXd y = solver.eigenvectors().col(0);
        Eigen::VectorXd ay(s.n);
        // Applies the operator once more to get the residual |B·y - value * y| / |y|. This goes
        // through the same counter, which is why the line below prints applications - 1.
        op.perform_op(y.data(), ay.data());
        std::printf(
            "Spectra SymEigsSolver ncv %2d (lambda2 only): lambda2 = %.12f residual %.1e, %.2f s, "
            "%llu applications, "
            "%.1f x the library's time\n",
            ncv, value, (ay - value * y).norm() / y.norm(), t,
            static_cast<unsigned long long>(op.applications - 1), t / e.seconds);
    }
    velmor_free(s.graph);
    return 0;
}

// ---- tridiagonal ---------------------------------------------------------------------------

// One convergence check of an m-step Lanczos: both extreme eigenpairs of T_m. The library's
// bisection and inverse iteration against Eigen's tridiagonal QR, values only and with vectors.
int tridiagonal(int32_t p, int32_t d) {
    (void)p;
    (void)d;
    // Runs on made-up matrices of fixed sizes and builds no surface, so p and d have no influence.
    for (const uint32_t m : {250u, 1000u, 2000u, 4000u}) {
        // alpha is the diagonal of T_m, with values within 0.3 of 0. beta[j] for j from 1 to m - 1
        // joins rows j - 1 and j, with values between 1.35 and 1.45; the entries at 0 and m lie
        // outside the matrix handed to Eigen.
        Eigen::VectorXd alpha(m), beta(m + 1);
        for (uint32_t j = 0; j < m; ++j)
            alpha[j] = 0.3 * std::sin(1.0 + j);
        for (uint32_t j = 0; j <= m; ++j)
            beta[j] = 1.4 + 0.05 * std::cos(0.7 * j);
        std::vector<double> s(m), work(5 * std::size_t{m});
        // Collects one number from each timed computation so that none of them can be dropped as
        // unused. It is printed multiplied by 0, which shows a zero for finite values.
        double sink = 0;
        const double own = median_time(5, [&] {
            // A convergence check needs both ends of the spectrum, so one timing covers two
            // eigenvalues and two eigenvectors.
            for (const bool largest : {true, false}) {
                // The eigenvalue has to come first: inverse iteration starts from theta to find
                // the vector. s and work are overwritten in each turn.
                const double theta = extreme_eigenvalue(alpha.data(), beta.data(), m, largest);
                eigenvector(alpha.data(), beta.data(), m, theta, s.data(), work.data());
                sink += s[m - 1];
            }
        });
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver;
        // The m - 1 entries below the diagonal, which is the length Eigen expects: for m = 250
        // these are beta[1] to beta[249].
        const Eigen::VectorXd sub = beta.segment(1, m - 1);
        const double values = median_time(3, [&] {
            solver.computeFromTridiagonal(alpha, sub, Eigen::EigenvaluesOnly);
            sink += solver.eigenvalues()[0];
        });
        // With vectors Eigen fills a dense m by m matrix, at m = 4000 already 128 MB of doubles,
        // so that size is left out and prints nan. The smaller ones are run once, not as a median.
        const double vectors = m > 2000 ? NAN : median_time(1, [&] {
            solver.computeFromTridiagonal(alpha, sub, Eigen::ComputeEigenvectors);
            sink += solver.eigenvectors()(m - 1, 0);
        });
        std::printf(
            "m = %4u: bisection + inverse iteration %8.3f ms; Eigen values only %8.2f ms, "
            "with vectors %9.1f ms (%g)\n",
            m, 1e3 * own, 1e3 * values, 1e3 * vectors, sink * 0);
    }
    return 0;
}

// ---- density ---------------------------------------------------------------------------------

int density(int32_t p, int32_t d, int32_t threads, uint32_t moments, uint32_t probes) {
    // Reports what the call costs; the moments and densities it fills in are not printed.
    setup s = build(p, d);
    velmor_density_options o;
    velmor_spectral_density_defaults(&o);
    o.threads = threads;
    o.moments = moments;
    o.probes = probes;
    // The library writes through bare pointers, so the sizes have to match the request: mu needs
    // as many entries as o.moments, and rho one for each grid point.
    std::vector<double> grid(2001), rho(grid.size()), mu(moments);
    // 2001 points from -3.2 to 3.2 in steps of 0.0032, with point 1000 at 0. The rows of A add
    // three entries, so its eigenvalues lie within [-3, 3] and the grid reaches 0.2 past both
    // ends.
    for (std::size_t i = 0; i < grid.size(); ++i)
        grid[i] = -3.2 + 6.4 * static_cast<double>(i) / 2000.0;
    velmor_density_info info{};
    const velmor_status st =
        velmor_spectral_density(s.graph, s.root, &o, mu.data(), grid.data(),
                                static_cast<uint32_t>(grid.size()), rho.data(), &info);
    std::printf(
        "density: status %d, %u moments, %u probes, %u threads: %.2f s, %llu vector applications, "
        "peak %.1f bytes/node\n",
        st, moments, probes, info.threads, info.seconds,
        static_cast<unsigned long long>(info.matvecs), static_cast<double>(info.peak_bytes) / s.n);
    velmor_free(s.graph);
    return st == VELMOR_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: spectral_bench "
                     "operators|extremes|steps|symmetric|census|spectra|density|tridiagonal P [D] "
                     "[--threads N] "
                     "[--tol T] [--basis-mib M|auto] "
                     "[--moments M] [--probes R]\n");
        return 2;
    }
    const std::string mode = argv[1];
    // The second word is read as P in every mode, so tridiagonal, which ignores it, still needs
    // something in that place.
    const int32_t p = std::atoi(argv[2]);
    int32_t d = 0, threads = 1;
    double tol = 1e-8;
    uint32_t moments = 512, probes = 8;
    int repeat = 0;  // rounds: 5 for steps, 1 for symmetric unless given
    uint32_t basis_mib = VELMOR_BASIS_AUTO;
    bool only_symmetric = false;
    uint32_t wanted = VELMOR_WANT_BOTH;
    double progress_seconds = 0;
    // Options may come in any order after P. A word that matches none of them is read as D, and if
    // there are several the last one counts.
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // Stands in for the next word, or "0" when the option is the last one, so the branches
        // never read past argv. A branch that uses the value also steps i over it; the plain
        // switches leave i alone.
        const char *value = i + 1 < argc ? argv[i + 1] : "0";
        if (arg == "--threads")
            threads = std::atoi(value), ++i;
        else if (arg == "--tol")
            tol = std::atof(value), ++i;
        else if (arg == "--moments")
            moments = static_cast<uint32_t>(std::atoi(value)), ++i;
        else if (arg == "--probes")
            probes = static_cast<uint32_t>(std::atoi(value)), ++i;
        else if (arg == "--only-symmetric")
            only_symmetric = true;
        else if (arg == "--lambda2-only")
            wanted = VELMOR_WANT_LAMBDA2;
        else if (arg == "--progress")
            progress_seconds = std::atof(value), ++i;
        else if (arg == "--repeat")
            repeat = std::atoi(value), ++i;
        else if (arg == "--basis-mib")
            basis_mib = std::string(value) == "auto" ? VELMOR_BASIS_AUTO
                                                     : static_cast<uint32_t>(std::atoll(value)),
            ++i;
        else
            d = std::atoi(argv[i]);
    }
    // repeat is still 0 unless it was given, so the modes that use it put in their own count here:
    // 1 for symmetric, 9 for blocks and 5 for steps. The operators mode takes no thread count, as
    // it runs on 1 thread and on the default number by itself.
    if (mode == "operators") return operators(p, d);
    if (mode == "extremes") return extremes(p, d, threads, tol, basis_mib);
    if (mode == "spectra") return spectra(p, d, tol);
    if (mode == "symmetric")
        return symmetric(p, d, threads, tol, wanted, repeat > 0 ? repeat : 1, only_symmetric);
    if (mode == "census") return census(p, d, threads, tol, wanted, progress_seconds);
    if (mode == "blocks") return blocks(p, d, threads, repeat > 0 ? repeat : 9);
    if (mode == "steps") return steps(p, d, threads, repeat > 0 ? repeat : 5);
    if (mode == "density") return density(p, d, threads, moments, probes);
    if (mode == "tridiagonal") return tridiagonal(p, d);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
