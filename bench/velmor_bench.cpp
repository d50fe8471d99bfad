// velmor_bench: build and export timings, peak memory and first-touch floors of libvelmor.
//
//   velmor_bench --lib NAME=PATH [--lib NAME=PATH] [--cases D:P,D:P,...] [--repeat N]
//
// Every case (constant term D, a = b = c = 0, prime P) runs once per library and repetition in
// a fresh child process, the libraries alternating, so that neither the heap nor the peak
// resident size of one run leaks into the next. Each library is loaded with dlopen inside the
// child, which lets one driver measure two builds of the library side by side (scripts/bench
// passes the current tree and the baseline commit). The child
//
//   1. resets its peak-RSS mark (/proc/self/clear_refs) and times velmor_build;
//   2. takes the peak RSS above what the process held before, against the finished graph's bytes;
//   3. times the first-touch floor of the build: allocating and writing a block the size of the
//      node array while the graph is resident;
//   4. times velmor_component_csr of the largest component, and its floor: allocating and
//      writing a block the size of the CSR arrays while the graph is resident (the mean of one
//      such write before and one after the export).
//
// Per case it prints one line per run, then the figures the performance targets compare.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process_measures.hpp"
#include "velmor/velmor.h"

namespace {

struct library {
    std::string name;
    std::string path;
};

struct bench_case {
    int32_t d;
    int32_t p;
};

// What a child reports back through its pipe.
struct run_result {
    int32_t status;
    uint32_t node_count;
    uint32_t component_count;
    uint32_t export_n;
    double build_s;
    double build_floor_s;
    double export_s;
    double export_floor_s;
    double graph_bytes;
    double build_peak_bytes;   // peak RSS during the build above the RSS before it
    double export_peak_bytes;  // peak RSS during the export above the RSS before it
    double csr_bytes;
};

using namespace velmor_bench;

using build_fn = velmor_status (*)(int32_t, int32_t, int32_t, int32_t, int32_t, velmor_graph **);
using free_fn = void (*)(velmor_graph *);
using csr_fn = velmor_status (*)(const velmor_graph *, uint32_t, velmor_csr **);
using csr_free_fn = void (*)(velmor_csr *);

// Allocates and writes bytes of fresh memory, as the library does with its output: the time
// is the first-touch floor of producing that much output in this process right now. The block
// is mapped directly, because malloc may hand back pages that an earlier free kept.
double first_touch_floor(std::size_t bytes) {
    const auto start = std::chrono::steady_clock::now();
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return -1;
    auto *block = static_cast<unsigned char *>(mapped);
    std::memset(block, 1, bytes);
    // Read something back so the writes cannot be dropped.
    volatile unsigned char sink = block[bytes / 2];
    (void)sink;
    const double s = seconds_since(start);
    munmap(mapped, bytes);
    return s;
}

run_result run_child(const library &lib, const bench_case &c) {
    run_result r{};
    r.status = 1000;
    void *handle = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "velmor_bench: %s\n", dlerror());
        return r;
    }
    const auto build = reinterpret_cast<build_fn>(dlsym(handle, "velmor_build"));
    const auto release = reinterpret_cast<free_fn>(dlsym(handle, "velmor_free"));
    const auto csr = reinterpret_cast<csr_fn>(dlsym(handle, "velmor_component_csr"));
    const auto csr_free = reinterpret_cast<csr_free_fn>(dlsym(handle, "velmor_csr_free"));
    if (build == nullptr || release == nullptr || csr == nullptr || csr_free == nullptr) return r;

    reset_peak();
    const double rss_before = status_bytes("VmRSS");
    velmor_graph *g = nullptr;
    const auto start = std::chrono::steady_clock::now();
    r.status = build(0, 0, 0, c.d, c.p, &g);
    r.build_s = seconds_since(start);
    r.build_peak_bytes = status_bytes("VmHWM") - rss_before;
    if (r.status != VELMOR_OK) return r;
    r.node_count = g->node_count;
    r.component_count = g->component_count;
    r.graph_bytes = 32.0 * g->node_count + 24.0 * g->component_count + 48;
    r.build_floor_s = first_touch_floor(sizeof(velmor_node) * std::size_t{g->node_count});

    uint32_t largest = 0;
    for (uint32_t k = 1; k < g->component_count; ++k) {
        if (g->components[k].size > g->components[largest].size) largest = k;
    }
    // The export's floor is taken both before and after the export and averaged: on a virtual
    // machine, pages the guest has never used cost more to fault in than pages it has used and
    // freed, so whichever runs second would have the advantage.
    const uint32_t largest_size = g->components[largest].size;
    const double floor_before =
        first_touch_floor(static_cast<std::size_t>(44.0 * largest_size + 4));
    reset_peak();
    const double rss_graph = status_bytes("VmRSS");
    velmor_csr *m = nullptr;
    const auto export_start = std::chrono::steady_clock::now();
    const velmor_status st = csr(g, g->components[largest].root, &m);
    r.export_s = seconds_since(export_start);
    r.export_peak_bytes = status_bytes("VmHWM") - rss_graph;
    if (st != VELMOR_OK) {
        r.status = st;
        release(g);
        return r;
    }
    r.export_n = m->n;
    r.csr_bytes = 44.0 * m->n + 4;
    csr_free(m);
    r.export_floor_s =
        (floor_before + first_touch_floor(static_cast<std::size_t>(r.csr_bytes))) / 2;
    release(g);
    return r;
}

// Runs one case for one library in a child process.
bool run_isolated(const library &lib, const bench_case &c, run_result &out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        const run_result r = run_child(lib, c);
        const ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t got = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return got == static_cast<ssize_t>(sizeof out) && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
}

std::vector<bench_case> parse_cases(const char *text) {
    std::vector<bench_case> cases;
    const std::string s = text;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t comma = std::min(s.find(',', at), s.size());
        const std::string item = s.substr(at, comma - at);
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) {
            cases.push_back({0, std::atoi(item.c_str())});
        } else {
            cases.push_back(
                {std::atoi(item.substr(0, colon).c_str()), std::atoi(item.c_str() + colon + 1)});
        }
        at = comma + 1;
    }
    return cases;
}

void usage() {
    std::fprintf(stderr,
                 "usage: velmor_bench --lib NAME=PATH [--lib NAME=PATH] [--cases D:P,...] "
                 "[--repeat N]\n"
                 "  default cases: 0:1009,4:1009,0:2003,0:5003,0:5039,4:5039,0:10007\n");
}

// Medians of the runs of one library on one case.
struct summary {
    bool ok = false;
    run_result median{};
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

summary summarise(const std::vector<run_result> &runs) {
    summary s;
    if (runs.empty()) return s;
    s.ok = true;
    s.median = runs.front();
    const auto pick = [&](double run_result::*field) {
        std::vector<double> v;
        for (const run_result &r : runs)
            v.push_back(r.*field);
        s.median.*field = median_of(v);
    };
    pick(&run_result::build_s);
    pick(&run_result::build_floor_s);
    pick(&run_result::export_s);
    pick(&run_result::export_floor_s);
    pick(&run_result::build_peak_bytes);
    pick(&run_result::export_peak_bytes);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<library> libs;
    std::vector<bench_case> cases =
        parse_cases("0:1009,4:1009,0:2003,0:5003,0:5039,4:5039,0:10007");
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lib" && i + 1 < argc) {
            const std::string spec = argv[++i];
            const std::size_t eq = spec.find('=');
            if (eq == std::string::npos) {
                usage();
                return 2;
            }
            libs.push_back({spec.substr(0, eq), spec.substr(eq + 1)});
        } else if (arg == "--cases" && i + 1 < argc) {
            cases = parse_cases(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            usage();
            return 2;
        }
    }
    if (libs.empty()) {
        usage();
        return 2;
    }

    std::printf("%-9s %-6s %6s %11s %5s %8s %9s %7s %8s %6s %8s %8s %6s %9s\n", "library", "d", "p",
                "nodes", "comps", "build s", "Mnodes/s", "peak/gr", "floor s", "b/flr", "export s",
                "floor s", "e/flr", "scr b/nd");
    bool failed = false;
    std::vector<std::vector<summary>> table(cases.size(), std::vector<summary>(libs.size()));
    for (std::size_t ci = 0; ci < cases.size(); ++ci) {
        const bench_case &c = cases[ci];
        std::vector<std::vector<run_result>> runs(libs.size());
        for (int rep = 0; rep < repeat; ++rep) {
            for (std::size_t li = 0; li < libs.size(); ++li) {
                run_result r{};
                if (!run_isolated(libs[li], c, r) || r.status != VELMOR_OK) {
                    std::printf("%-9s %-6d %6d  failed (status %d)\n", libs[li].name.c_str(), c.d,
                                c.p, r.status);
                    failed = true;
                    continue;
                }
                // Export scratch beyond its output, in bits per graph node.
                const double scratch = std::max(0.0, r.export_peak_bytes - r.csr_bytes);
                std::printf("%-9s %-6d %6d %11" PRIu32 " %5" PRIu32
                            " %8.3f %9.1f %7.3f %8.3f %6.2f %8.3f %8.3f %6.2f %9.2f\n",
                            libs[li].name.c_str(), c.d, c.p, r.node_count, r.component_count,
                            r.build_s, r.node_count / r.build_s / 1e6,
                            r.build_peak_bytes / r.graph_bytes, r.build_floor_s,
                            r.build_s / r.build_floor_s, r.export_s, r.export_floor_s,
                            r.export_s / r.export_floor_s, 8 * scratch / r.node_count);
                std::fflush(stdout);
                runs[li].push_back(r);
            }
        }
        for (std::size_t li = 0; li < libs.size(); ++li)
            table[ci][li] = summarise(runs[li]);
    }

    // Ratios of every library after the first against the first (by convention the baseline
    // comes last, so "x of lib[1]" reads as a fraction of the baseline's time).
    if (libs.size() >= 2) {
        std::printf("\n%-6s %6s %14s %14s %14s %14s\n", "d", "p", "build time", "export time",
                    "peak/graph", "peak/graph");
        std::printf("%-6s %6s %14s %14s %14s %14s\n", "", "", "(0 / 1)", "(0 / 1)",
                    libs[0].name.c_str(), libs[1].name.c_str());
        for (std::size_t ci = 0; ci < cases.size(); ++ci) {
            const summary &a = table[ci][0];
            const summary &b = table[ci][1];
            if (!a.ok || !b.ok) continue;
            std::printf("%-6d %6d %14.3f %14.3f %14.3f %14.3f\n", cases[ci].d, cases[ci].p,
                        a.median.build_s / b.median.build_s, a.median.export_s / b.median.export_s,
                        a.median.build_peak_bytes / a.median.graph_bytes,
                        b.median.build_peak_bytes / b.median.graph_bytes);
        }
    }
    // Cost per node of the d = 4 surface against d = 0 at the same p, for every library.
    for (std::size_t li = 0; li < libs.size(); ++li) {
        for (std::size_t ci = 0; ci < cases.size(); ++ci) {
            if (cases[ci].d != 4 || !table[ci][li].ok) continue;
            for (std::size_t cj = 0; cj < cases.size(); ++cj) {
                if (cases[cj].d != 0 || cases[cj].p != cases[ci].p || !table[cj][li].ok) continue;
                const run_result &four = table[ci][li].median;
                const run_result &zero = table[cj][li].median;
                std::printf("%s: d = 4 against d = 0 at p = %d: %.3f x the build time per node\n",
                            libs[li].name.c_str(), cases[ci].p,
                            (four.build_s / four.node_count) / (zero.build_s / zero.node_count));
            }
        }
    }
    return failed ? 1 : 0;
}
