// libvelmor_census's benchmark: the census against velmor_build on the same surface, the large
// moduli beyond the build's reach, and a differential check of random surfaces. Every measured
// call runs in a child process of its own (fork), so no case inherits another's heap or peak
// RSS; the figures go in bench/README.md (census section).
//
//   census_bench compare P [--repeat R]       one thread: build, exhaustive and certified census
//                                             of the Markoff surface and of (1, 2, 3, 4),
//                                             alternating, medians of R (default 3)
//   census_bench large P [--threads N] [--exhaustive] [--surface A:B:C:D]...
//                                             the census of each surface (default: the Markoff
//                                             surface, (1, 2, 3, 4) and (12345, -678, 91011, 7))
//   census_bench floor P [--repeat R]         one thread: the census of the Markoff surface and two
//                                             generic ones, each beside the floor loop (one
//                                             x-move per piece, with the three random reads it
//                                             needs: the image's row, a logarithm, a parent),
//                                             medians of R (default 3)
//   census_bench crossover                    one thread, in this process: the mean time of a
//                                             build and of each census of (1, 2, 3, d) at small
//                                             primes, for where a sweep takes censuses
//   census_bench verify [--random N] [--max-prime P] [--seed S]
//                                             N random 32-bit surfaces at primes up to P (default
//                                             200, 5003): both modes against velmor_build
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "process_measures.hpp"
#include "velmor/census.h"
#include "velmor/velmor.h"

namespace velmor_bench {
namespace {

// Times the census library against the full graph build and checks that the two agree. main picks
// a subcommand from the first argument: compare and large go through time_build and time_census,
// which hand one library call to in_child and get back a measure, while crossover and verify call
// the library directly in this process. A measure starts in a forked child, is filled by the
// call's wrapper and in_child, and reaches the parent as raw bytes over a pipe, its status telling
// whether the rest means anything. A failed call or a disagreement turns into exit code 1, and a
// command line that cannot be read into 2.
struct surface {
    int32_t a, b, c, d;
};

// What one child measured.
struct measure {
    int status = 0;
    double seconds = 0;
    double peak_rss = 0;        // the peak RSS beyond what the child held before the call
    uint64_t library_peak = 0;  // the census's own heap peak (0 for a build)
    uint64_t nodes = 0, components = 0, followed = 0, closure = 0, pieces = 0;
    uint32_t method = 0, threads = 0;
};

// Runs body() in a fresh child and returns what it measured.
template <class Body>
measure in_child(Body body) {
    // The pipe has to exist before the fork, so that parent and child inherit the same two ends.
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Lowers the high-water mark to the present RSS, so that the difference taken below counts
        // what body() adds and not an older peak.
        reset_peak();
        const double before = status_bytes("VmHWM");
        measure m = body();
        // body() has already freed its result here, but VmHWM is a maximum, so the freed memory
        // still counts.
        m.peak_rss = status_bytes("VmHWM") - before;
        // The struct takes less than a hundred bytes, far below a pipe's capacity, so this write
        // completes even though the parent may not be reading yet.
        if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(1);
        // _exit skips the stdio flush: text the parent had printed but not flushed was copied by
        // the fork and would otherwise come out twice.
        _exit(0);
    }
    // The parent must drop its copy of the write end, because read() sees end of file only when no
    // writer is left; without this, a child that died before writing would block the parent
    // forever.
    close(fds[1]);
    measure m;
    // The marker for a child that delivered nothing; a complete read overwrites it with the status
    // of the library call.
    m.status = -1000;
    // Set again, since a short read may already have overwritten part of the struct.
    if (read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.status = -1000;
    close(fds[0]);
    int wstatus = 0;
    // Reaps the child and waits until it is gone, so the next case does not run beside it. The
    // exit status is not looked at, as the pipe has already told success from failure.
    waitpid(pid, &wstatus, 0);
    return m;
}

measure time_build(surface s, int32_t p) {
    // Capturing by reference works across the fork because the child gets a copy of the whole
    // address space, this stack frame included.
    return in_child([&] {
        measure m;
        const clock_type::time_point start = clock_type::now();
        velmor_graph *g = nullptr;
        m.status = velmor_build(s.a, s.b, s.c, s.d, p, &g);
        // The clock stops before velmor_free, so the time is that of the build alone.
        m.seconds = seconds_since(start);
        // The graph exists only in the child, so the counts have to be copied into the measure
        // before it is freed. Without a graph they stay 0 and the status carries the result.
        if (g != nullptr) {
            m.nodes = g->node_count;
            m.components = g->component_count;
        }
        velmor_free(g);
        return m;
    });
}

measure time_census(surface s, int32_t p, uint32_t mode, int32_t threads) {
    return in_child([&] {
        measure m;
        velmor_census_options o;
        velmor_census_defaults(&o);
        o.mode = mode;
        o.threads = threads;
        velmor_census *c = nullptr;
        const clock_type::time_point start = clock_type::now();
        m.status = velmor_census_run(s.a, s.b, s.c, s.d, p, &o, &c);
        m.seconds = seconds_since(start);
        if (c != nullptr) {
            m.nodes = c->node_count;
            m.components = c->component_count;
            m.library_peak = c->peak_bytes;
            m.followed = c->links_followed;
            m.pieces = c->pieces;
            m.closure = c->closure_nodes;
            m.method = c->method;
            m.threads = c->threads;
        }
        velmor_census_free(c);
        return m;
    });
}

// Takes the vector by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: for 1, 2, 3, 4 it is v[2] = 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int compare(int32_t p, int repeat) {
    const surface surfaces[] = {{0, 0, 0, 0}, {1, 2, 3, 4}};
    std::printf("p = %d, one thread, medians of %d (each call in a child process of its own)\n", p,
                repeat);
    std::printf("%-14s %12s %10s %10s %10s %9s %9s %12s %12s %9s\n", "surface", "nodes", "build s",
                "exhaust s", "certif s", "ex/build", "ce/build", "graph MiB", "census MiB",
                "census %");
    for (const surface &s : surfaces) {
        std::vector<double> build, exhaustive, certified;
        measure last_build, last_certified, last_exhaustive;
        for (int r = 0; r < repeat; ++r) {
            last_build = time_build(s, p);
            last_exhaustive = time_census(s, p, VELMOR_CENSUS_EXHAUSTIVE, 1);
            last_certified = time_census(s, p, VELMOR_CENSUS_CERTIFIED, 1);
            if (last_build.status != 0 || last_exhaustive.status != 0 ||
                last_certified.status != 0) {
                std::fprintf(stderr, "a call failed: %d %d %d\n", last_build.status,
                             last_exhaustive.status, last_certified.status);
                return 1;
            }
            build.push_back(last_build.seconds);
            exhaustive.push_back(last_exhaustive.seconds);
            certified.push_back(last_certified.seconds);
        }
        if (last_build.nodes != last_certified.nodes ||
            last_build.components != last_certified.components ||
            last_exhaustive.components != last_certified.components) {
            std::fprintf(stderr, "the counts differ\n");
            return 1;
        }
        const double graph_bytes = 32.0 * static_cast<double>(last_build.nodes);
        const double census_bytes = std::max(last_certified.peak_rss, last_exhaustive.peak_rss);
        char name[32];
        std::snprintf(name, sizeof name, "(%d,%d,%d,%d)", s.a, s.b, s.c, s.d);
        std::printf("%-14s %12llu %10.3f %10.3f %10.4f %9.3f %9.4f %12.1f %12.2f %9.3f\n", name,
                    static_cast<unsigned long long>(last_build.nodes), median(build),
                    median(exhaustive), median(certified), median(exhaustive) / median(build),
                    median(certified) / median(build), graph_bytes / 1048576.0,
                    census_bytes / 1048576.0, 100.0 * census_bytes / graph_bytes);
    }
    return 0;
}

const char *method_name(uint32_t method) {
    return method == VELMOR_CENSUS_METHOD_EXHAUSTIVE  ? "exhaustive"
           : method == VELMOR_CENSUS_METHOD_CERTIFIED ? "certified"
                                                      : "certified, large checked";
}

int large(int32_t p, int32_t threads, bool exhaustive, const std::vector<surface> &surfaces) {
    std::printf("p = %d, %s, threads = %d (0: every core)\n", p,
                exhaustive ? "exhaustive" : "certified", threads);
    std::printf("%-24s %16s %6s %9s %10s %14s %10s %12s  %s\n", "surface", "nodes", "comps",
                "threads", "seconds", "x-moves", "peak MiB", "census MiB", "method");
    // One run per surface, without repetition; the first failure ends the loop and leaves the
    // remaining surfaces out.
    for (const surface &s : surfaces) {
        const measure m = time_census(
            s, p, exhaustive ? VELMOR_CENSUS_EXHAUSTIVE : VELMOR_CENSUS_CERTIFIED, threads);
        if (m.status != 0) {
            std::fprintf(stderr, "the census failed: %d\n", m.status);
            return 1;
        }
        char name[64];
        std::snprintf(name, sizeof name, "(%d,%d,%d,%d)", s.a, s.b, s.c, s.d);
        // m.threads is the count the census reports, which is the useful figure when 0 was
        // requested. The two MiB columns are the child's RSS growth and the library's own heap
        // count.
        std::printf("%-24s %16llu %6llu %9u %10.3f %14llu %10.1f %12.1f  %s\n", name,
                    static_cast<unsigned long long>(m.nodes),
                    static_cast<unsigned long long>(m.components), m.threads, m.seconds,
                    static_cast<unsigned long long>(m.followed), m.peak_rss / 1048576.0,
                    static_cast<double>(m.library_peak) / 1048576.0, method_name(m.method));
    }
    return 0;
}

// The least a certified census must do: one x-move per piece, each reading its image's row
// (a 128-byte row_conic of p), a logarithm table entry (p entries) named by the row and the
// node, and the union-find parent (a slot of `slots`) named by the logarithm: three dependent
// reads at places as good as random, with nothing between the moves, so the processor overlaps
// as many moves as it can. Returns the seconds per move.
double floor_loop(int32_t p, uint64_t pieces, uint64_t slots) {
    struct row_line {
        uint32_t cosets, first_slot, a, b;
        uint32_t rest[28];
    };
    static_assert(sizeof(row_line) == 128, "a row as the census holds it");
    std::vector<row_line> rows(static_cast<size_t>(p));
    std::vector<uint32_t> logs(static_cast<size_t>(p));
    std::vector<uint32_t> parent(slots);
    std::mt19937_64 random(7);
    const uint32_t slots_a_row = static_cast<uint32_t>(slots / static_cast<uint64_t>(p));
    // logs[v]·cosets/2^32 stays below the row's slots
    for (int32_t x = 0; x < p; ++x)
        rows[static_cast<size_t>(x)] = {
            slots_a_row == 0 ? 1 : slots_a_row,
            static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(x)} * slots_a_row),
            static_cast<uint32_t>(random() % static_cast<uint64_t>(p)),
            static_cast<uint32_t>(random() % static_cast<uint64_t>(p)),
            {}};
    for (uint32_t &l : logs)
        l = static_cast<uint32_t>(random());
    for (uint64_t i = 0; i < slots; ++i)
        parent[i] = static_cast<uint32_t>(i);
    const uint64_t q = static_cast<uint64_t>(p);
    uint64_t sum = 0, state = 0x9E3779B97F4A7C15u;
    const clock_type::time_point start = clock_type::now();
    for (uint64_t i = 0; i < pieces; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;  // the node's image row
        const row_line &r = rows[((state >> 32) * q) >> 32];
        uint32_t v = r.a + static_cast<uint32_t>(i & 0xFFFF);
        v = v >= q ? v - static_cast<uint32_t>(q) : v;
        const uint32_t slot =
            r.first_slot + static_cast<uint32_t>((uint64_t{logs[v]} * r.cosets) >> 32);
        sum += parent[slot];
    }
    const double seconds = seconds_since(start);
    if (sum == 1) std::printf(" ");  // keeps the reads
    return seconds / static_cast<double>(pieces);
}

int floor_ratio(int32_t p, int repeat) {
    const surface surfaces[] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {12345, -678, 91011, 7}};
    std::printf(
        "p = %d, one thread, medians of %d: the census's time per x-move against the "
        "floor loop's per piece\n",
        p, repeat);
    std::printf("%-24s %10s %12s %12s %12s %12s %8s\n", "surface", "census s", "x-moves", "pieces",
                "ns/x-move", "floor ns", "ratio");
    for (const surface &s : surfaces) {
        std::vector<double> census, floor;
        measure last;
        uint64_t pieces = 0, slots = 0;
        for (int r = 0; r < repeat; ++r) {
            last = time_census(s, p, VELMOR_CENSUS_CERTIFIED, 1);
            if (last.status != 0) return 1;
            census.push_back(last.seconds);
            pieces = last.pieces;
            slots = 2 * pieces;  // a slot a coset: about two a piece
            const measure f = in_child([&] {
                measure m;
                m.seconds = floor_loop(p, pieces, slots);
                return m;
            });
            floor.push_back(f.seconds);
        }
        char name[64];
        std::snprintf(name, sizeof name, "(%d,%d,%d,%d)", s.a, s.b, s.c, s.d);
        const double per_move = median(census) / static_cast<double>(last.followed);
        std::printf("%-24s %10.3f %12llu %12llu %12.1f %12.1f %8.2f\n", name, median(census),
                    static_cast<unsigned long long>(last.followed),
                    static_cast<unsigned long long>(pieces), per_move * 1e9, median(floor) * 1e9,
                    per_move / median(floor));
    }
    return 0;
}

// Many calls in a row: the small moduli take microseconds, below what one child could time.
int crossover() {
    std::printf("%6s %12s %14s %15s %10s\n", "p", "build us", "certified us", "exhaustive us",
                "cert/build");
    for (int32_t p : {3, 5, 7, 11, 13, 17, 31, 101, 211, 503, 1009, 2003, 5003}) {
        // The repeats shrink as the calls grow: 2000 up to p = 101, 100 from 211 to 1009, and 5
        // for 2003 and 5003.
        const int repeat = p < 200 ? 2000 : p < 1100 ? 100 : 5;
        double seconds[3] = {0, 0, 0};
        // Kind 0 is the build, 1 the certified census and 2 the exhaustive one, matching the order
        // of the printed columns.
        for (int kind = 0; kind < 3; ++kind) {
            const clock_type::time_point start = clock_type::now();
            for (int r = 0; r < repeat; ++r) {
                if (kind == 0) {
                    velmor_graph *g = nullptr;
                    // d runs through r % p, so the mean covers several surfaces, and the same ones
                    // for each kind. At p = 101 the 2000 calls meet every residue at least 19
                    // times; at p = 5003 the five calls use d = 0 to 4.
                    if (velmor_build(1, 2, 3, r % p, p, &g) != VELMOR_OK) return 1;
                    velmor_free(g);
                } else {
                    velmor_census_options o;
                    velmor_census_defaults(&o);
                    o.mode = kind == 1 ? VELMOR_CENSUS_CERTIFIED : VELMOR_CENSUS_EXHAUSTIVE;
                    velmor_census *c = nullptr;
                    if (velmor_census_run(1, 2, 3, r % p, p, &o, &c) != VELMOR_OK) return 1;
                    velmor_census_free(c);
                }
            }
            // The mean includes freeing the result and, for a census, filling in its options.
            seconds[kind] = seconds_since(start) / repeat;
        }
        // The last column is below 1 where the certified census beats the build.
        std::printf("%6d %12.1f %14.1f %15.1f %10.3f\n", p, seconds[0] * 1e6, seconds[1] * 1e6,
                    seconds[2] * 1e6, seconds[1] / seconds[0]);
    }
    std::printf("velmor_census_faster_from() = %d\n", velmor_census_faster_from());
    return 0;
}

bool is_prime(int32_t n) {
    // Rejects 0, 1 and negative numbers, which the loop would let through; 2 and 3 skip the loop,
    // as 2 * 2 already exceeds them.
    if (n < 2) return false;
    for (int32_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// Both modes against velmor_build, table entry by table entry.
int verify(int count, int32_t max_prime, uint64_t seed) {
    std::vector<int32_t> primes;
    for (int32_t n = 2; n <= max_prime; ++n)
        if (is_prime(n)) primes.push_back(n);
    std::mt19937_64 random(seed);
    int failures = 0;
    const clock_type::time_point start = clock_type::now();
    for (int i = 0; i < count; ++i) {
        const int32_t p = primes[random() % primes.size()];
        const surface s{static_cast<int32_t>(random()), static_cast<int32_t>(random()),
                        static_cast<int32_t>(random()), static_cast<int32_t>(random())};
        velmor_graph *g = nullptr;
        if (velmor_build(s.a, s.b, s.c, s.d, p, &g) != VELMOR_OK) return 1;
        for (uint32_t mode : {VELMOR_CENSUS_CERTIFIED, VELMOR_CENSUS_EXHAUSTIVE}) {
            velmor_census_options o;
            velmor_census_defaults(&o);
            o.mode = mode;
            o.threads = 0;
            velmor_census *c = nullptr;
            bool same = velmor_census_run(s.a, s.b, s.c, s.d, p, &o, &c) == VELMOR_OK &&
                        c->node_count == g->node_count && c->component_count == g->component_count;
            for (uint32_t k = 0; same && k < g->component_count; ++k) {
                const velmor_component &want = g->components[k];
                const velmor_census_component &got = c->components[k];
                same = got.first == want.root && got.size == want.size &&
                       got.x == want.root_node->x && got.y == want.root_node->y &&
                       got.z == want.root_node->z;
            }
            if (!same) {
                ++failures;
                std::printf("DIFFERENT: (%d, %d, %d, %d), p = %d, %s\n", s.a, s.b, s.c, s.d, p,
                            mode == VELMOR_CENSUS_EXHAUSTIVE ? "exhaustive" : "certified");
            }
            velmor_census_free(c);
        }
        velmor_free(g);
    }
    std::printf(
        "%d random surfaces at primes up to %d (seed %llu), both modes: %d differ "
        "(%.1f s)\n",
        count, max_prime, static_cast<unsigned long long>(seed), failures, seconds_since(start));
    return failures == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: census_bench compare P [--repeat R]\n"
                 "       census_bench large P [--threads N] [--exhaustive] [--surface A:B:C:D]...\n"
                 "       census_bench floor P [--repeat R]\n"
                 "       census_bench crossover\n"
                 "       census_bench verify [--random N] [--max-prime P] [--seed S]\n");
    return 2;
}

}  // namespace
}  // namespace velmor_bench

int main(int argc, char **argv) {
    using namespace velmor_bench;
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    auto option = [&](const char *name) -> const char * {
        for (int i = 2; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
        return nullptr;
    };
    auto flag = [&](const char *name) {
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], name) == 0) return true;
        return false;
    };
    if (mode == "compare" && argc >= 3) {
        const char *repeat = option("--repeat");
        return compare(std::atoi(argv[2]), repeat != nullptr ? std::atoi(repeat) : 3);
    }
    if (mode == "large" && argc >= 3) {
        const char *threads = option("--threads");
        std::vector<surface> surfaces;
        for (int i = 3; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--surface") != 0) continue;
            surface s{};
            if (std::sscanf(argv[i + 1], "%d:%d:%d:%d", &s.a, &s.b, &s.c, &s.d) != 4)
                return usage();
            surfaces.push_back(s);
        }
        if (surfaces.empty()) surfaces = {{0, 0, 0, 0}, {1, 2, 3, 4}, {12345, -678, 91011, 7}};
        return large(std::atoi(argv[2]), threads != nullptr ? std::atoi(threads) : 0,
                     flag("--exhaustive"), surfaces);
    }
    if (mode == "floor" && argc >= 3) {
        const char *repeat = option("--repeat");
        return floor_ratio(std::atoi(argv[2]), repeat != nullptr ? std::atoi(repeat) : 3);
    }
    if (mode == "crossover") return crossover();
    if (mode == "verify") {
        const char *random = option("--random"), *max_prime = option("--max-prime"),
                   *seed = option("--seed");
        return verify(random != nullptr ? std::atoi(random) : 200,
                      max_prime != nullptr ? std::atoi(max_prime) : 5003,
                      seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20261221);
    }
    return usage();
}
