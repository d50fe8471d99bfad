// libvelmor_distance's benchmark (bench/README.md, distance section):
//
//   distance_bench giant P [--threads N] [--from X Y Z]  distances from (3, 3, 3) of Markoff
//   distance_bench path P [--pairs K] [--seed S] [--threads N]
//                                            paths between random nodes of Markoff's surface,
//                                            each checked move by move against the equation
//
// Each prints one line per run with the wall time, the library's peak and the process's peak
// RSS (VmHWM), so that a run per process gives its own peak.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "velmor/distance.h"

namespace {

// Scans /proc/self/status for the line that starts with VmHWM. The kernel gives the figure in kB,
// hence the factor 1024; a missing file or line yields 0. The mark covers the process's whole
// life, so in path mode a later pair's line still shows the peak of the earlier ones.
uint64_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

struct node {
    uint32_t x, y, z;
};

// Square-and-multiply, from the lowest bit of e. Both factors stay below p, which comes from an
// int32_t, so the products fit in 64 bits. For 3^5 mod 7, r becomes 3, b goes 3, 2, 4, and the
// last bit gives 3 * 4 % 7 = 5.
uint64_t mod_pow(uint64_t b, uint64_t e, uint64_t p) {
    uint64_t r = 1;
    b %= p;
    while (e != 0) {
        if ((e & 1) != 0) r = r * b % p;
        b = b * b % p;
        e >>= 1;
    }
    return r;
}

// A random solution of x^2 + y^2 + z^2 = xyz (mod p), p odd: a random row whose quadratic in z
// has roots, and one of them.
node random_markoff_node(uint64_t p, std::mt19937_64 &random) {
    for (;;) {
        const uint64_t x = random() % p, y = random() % p;
        const uint64_t m = x * y % p, k = (x * x + y * y) % p;
        // The discriminant m^2 - 4k of z^2 - mz + k = 0, with p - k in place of -k so that the
        // unsigned sum cannot wrap. For p = 7, x = 1, y = 3: m = 3, k = 3 and disc = 25 % 7 = 4.
        const uint64_t disc = (m * m + 4 * (p - k)) % p;
        // Euler's criterion: for an odd prime p, a nonzero disc is a square exactly when this
        // power is 1. Double roots (disc 0) are drawn again too.
        if (disc == 0 || mod_pow(disc, (p - 1) / 2, p) != 1) continue;
        uint64_t s = 0;
        // A plain search upwards for the square root. It ends because disc is known to be a
        // square, after at most (p - 1) / 2 steps.
        while (s * s % p != disc)
            ++s;
        // (p + 1) / 2 is the inverse of 2 modulo an odd p. With m = 3, s = 2, p = 7: 5 * 4 % 7 =
        // 6, and (1, 3, 6) has both sides equal to 4.
        const uint64_t z = (m + s) % p * ((p + 1) / 2) % p;
        if (x == 0 && y == 0) continue;  // (0, 0, 0) is alone
        return {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)};
    }
}

// steps holds length + 1 entries: steps[0] is the start, and steps[i].move leads from entry i - 1
// to entry i. A path of length 0 passes just when both ends are the same node.
bool path_is_valid(const velmor_path &path, uint64_t p, node from, node to) {
    const velmor_path_step *s = path.steps;
    if (s[0].x != from.x || s[0].y != from.y || s[0].z != from.z) return false;
    const velmor_path_step &last = s[path.length];
    if (last.x != to.x || last.y != to.y || last.z != to.z) return false;
    for (uint32_t i = 1; i <= path.length; ++i) {
        uint64_t x = s[i - 1].x, y = s[i - 1].y, z = s[i - 1].z;
        // A move swaps one coordinate for the other root of its quadratic; the two roots add up to
        // the product of the other two coordinates. Adding p before subtracting keeps the unsigned
        // value from wrapping.
        if (s[i].move == VELMOR_MOVE_X) x = (y * z % p + p - x) % p;
        if (s[i].move == VELMOR_MOVE_Y) y = (x * z % p + p - y) % p;
        if (s[i].move == VELMOR_MOVE_Z) z = (x * y % p + p - z) % p;
        if (x != s[i].x || y != s[i].y || z != s[i].z) return false;
        if ((x * x + y * y + z * z) % p != x * y % p * z % p) return false;
    }
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: distance_bench giant P [--threads N] [--from X Y Z]\n"
                 "       distance_bench path P [--pairs K] [--seed S] [--threads N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    const int32_t p = std::atoi(argv[2]);
    int32_t threads = 0;
    unsigned pairs = 1;
    uint64_t seed = 1;
    node from{3, 3, 3};
    // An option with too few values after it, or an unknown word, ends in the usage text.
    for (int i = 3; i < argc; ++i) {
        const std::string o = argv[i];
        if (o == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (o == "--pairs" && i + 1 < argc)
            pairs = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (o == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (o == "--from" && i + 3 < argc) {
            from.x = static_cast<uint32_t>(std::atoi(argv[++i]));
            from.y = static_cast<uint32_t>(std::atoi(argv[++i]));
            from.z = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else
            return usage();
    }
    velmor_distance_options o;
    velmor_distance_defaults(&o);
    o.threads = threads;
    if (mode == "giant") {
        velmor_distances *d = nullptr;
        const velmor_status st =
            velmor_distances_from(0, 0, 0, 0, p, from.x, from.y, from.z, &o, &d);
        if (st != VELMOR_OK) {
            std::fprintf(stderr, "velmor_distances_from failed: %d\n", st);
            return 1;
        }
        std::printf(
            "giant p=%d from=(%u,%u,%u) nodes=%llu eccentricity=%u seconds=%.3f threads=%u "
            "library_peak=%llu peak_rss=%llu\n",
            p, from.x, from.y, from.z, static_cast<unsigned long long>(d->component_size),
            d->eccentricity, d->seconds, d->threads, static_cast<unsigned long long>(d->peak_bytes),
            static_cast<unsigned long long>(peak_rss_bytes()));
        velmor_distances_free(d);
        return 0;
    }
    if (mode != "path") return usage();
    // The pairs depend on the seed and p alone, so runs with different thread counts search the
    // same paths.
    std::mt19937_64 random(seed);
    int failures = 0;
    for (unsigned k = 0; k < pairs; ++k) {
        const node a = random_markoff_node(static_cast<uint64_t>(p), random);
        const node b = random_markoff_node(static_cast<uint64_t>(p), random);
        velmor_path *path = nullptr;
        // The clock starts after both nodes are drawn, which keeps the square root search out of
        // the figure.
        const auto start = std::chrono::steady_clock::now();
        const velmor_status st =
            velmor_path_between(0, 0, 0, 0, p, a.x, a.y, a.z, b.x, b.y, b.z, &o, &path);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (st != VELMOR_OK) {
            std::printf("path p=%d (%u,%u,%u) -> (%u,%u,%u) status=%d\n", p, a.x, a.y, a.z, b.x,
                        b.y, b.z, st);
            ++failures;
            continue;
        }
        const bool valid = path_is_valid(*path, static_cast<uint64_t>(p), a, b);
        std::printf(
            "path p=%d (%u,%u,%u) -> (%u,%u,%u) length=%u explored=%llu seconds=%.3f "
            "threads=%u checked=%s library_peak=%llu peak_rss=%llu\n",
            p, a.x, a.y, a.z, b.x, b.y, b.z, path->length,
            static_cast<unsigned long long>(path->explored), seconds, path->threads,
            valid ? "yes" : "NO", static_cast<unsigned long long>(path->peak_bytes),
            static_cast<unsigned long long>(peak_rss_bytes()));
        failures += valid ? 0 : 1;
        velmor_path_free(path);
    }
    return failures == 0 ? 0 : 1;
}
