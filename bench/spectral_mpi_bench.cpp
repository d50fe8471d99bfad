// libvelmor_spectral_mpi's benchmark, started with mpirun (bench/README.md, "past one machine"):
//
//   spectral_mpi_bench run P [D] --threads T --tol X [--lambda2-only] [--basis-mib M]
//       the census and velmor_spectral_mpi_census_symmetric_extremes on every rank; rank 0
//       prints the values, the time and every rank's peak RSS and spectral count.
//   spectral_mpi_bench plan P [D] --threads T [--no-symmetry]
//       every rank lists its rows of the orbit table and cuts its share, as the call does; rank 0
//       prints per block the coordinates each rank holds, the far ones it receives each application
//       and the bytes exchanged in all.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block_operator.hpp"
#include "census_members.hpp"
#include "heap_meter.hpp"
#include "process_measures.hpp"
#include "rank_listing.hpp"
#include "rank_share.hpp"
#include "representations.hpp"
#include "row_blocks.hpp"
#include "symmetry_group.hpp"
#include "thread_team.hpp"
#include "velmor/census.h"
#include "velmor/spectral.h"
#include "velmor/spectral_mpi.h"

using namespace velmor::spectral::detail;
using velmor_bench::clock_type;
using velmor_bench::seconds_since;
using velmor_bench::status_bytes;

namespace {

// Each rank fills its own copy from its command line, with no broadcast, so the ranks must be
// started with the same arguments. The zeros for d and threads are passed on as they stand when
// the options are left out.
struct settings {
    int32_t p = 0, d = 0, threads = 0;
    double tol = 1e-8;
    uint32_t wanted = VELMOR_WANT_BOTH;
    uint32_t basis_mib = VELMOR_BASIS_AUTO;
    bool symmetry = true;
};

int rank_of_world() {
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

int ranks_of_world() {
    int n = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    return n;
}

// Every rank computes the whole census for itself, without communication, on the surface with a =
// b = c = 0. The caller owns the result and releases it with velmor_census_free.
velmor_census *make_census(const settings &s) {
    velmor_census_options co;
    velmor_census_defaults(&co);
    co.threads = s.threads;
    co.flags = VELMOR_CENSUS_KEEP_MEMBERSHIP;
    velmor_census *c = nullptr;
    if (velmor_census_run(0, 0, 0, s.d, s.p, &co, &c) != VELMOR_OK) {
        std::fprintf(stderr, "census failed\n");
        // Aborting ends the whole job. A rank that merely returned here would leave the others
        // waiting in their next collective call.
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    return c;
}

// Returns an index into c.components. The comparison is strict, so among equal sizes the lowest
// index wins and ranks holding the same census agree: sizes 5, 9, 9 give 1.
uint64_t giant_of(const velmor_census &c) {
    uint64_t giant = 0;
    for (uint64_t k = 0; k < c.component_count; ++k)
        if (c.components[k].size > c.components[giant].size) giant = k;
    return giant;
}

// Every rank's value, on rank 0.
std::vector<double> gathered(double mine) {
    // The gather is collective, so every rank must come here, in the same order as the others.
    // Only rank 0's vector is filled; elsewhere it keeps its zeros.
    std::vector<double> all(static_cast<std::size_t>(ranks_of_world()));
    MPI_Gather(&mine, 1, MPI_DOUBLE, all.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return all;
}

int run(const settings &s) {
    velmor_census *c = make_census(s);
    const uint64_t giant = giant_of(*c);
    velmor_extremes_options o;
    // The defaults go in first, since filling them in later would overwrite the settings copied
    // below.
    velmor_spectral_extremes_defaults(&o);
    o.tol = s.tol;
    o.threads = s.threads;
    o.wanted = s.wanted;
    o.basis_mib = s.basis_mib;
    // Zeroed because the report below reads it whatever status the call returns.
    velmor_symmetric_extremes sym{};
    // Ranks may finish their censuses at different moments. Without the barrier, rank 0's time
    // would include waiting for the slowest census.
    MPI_Barrier(MPI_COMM_WORLD);
    const auto start = clock_type::now();
    const velmor_status st = velmor_spectral_mpi_census_symmetric_extremes(
        MPI_COMM_WORLD, c, giant, s.symmetry ? 0u : VELMOR_MPI_NO_SYMMETRY, &o, &sym);
    const double seconds = seconds_since(start);
    // VmHWM is the high-water mark of the whole process, so it covers the census as well as the
    // call, while peak_bytes is the call's own count. Both gathers stand outside the rank 0 branch
    // because every rank has to take part.
    const std::vector<double> rss = gathered(status_bytes("VmHWM"));
    const std::vector<double> own = gathered(static_cast<double>(sym.extremes.peak_bytes));
    if (rank_of_world() == 0) {
        const velmor_extremes &e = sym.extremes;
        std::printf(
            "p = %d, d = %d, giant %llu nodes: %d ranks x %u threads, tol %.0e%s: status "
            "%d, %.2f s, %u steps, %llu block applications\n",
            s.p, s.d, static_cast<unsigned long long>(c->components[giant].size), ranks_of_world(),
            e.threads, s.tol, s.wanted == VELMOR_WANT_LAMBDA2 ? " (lambda_2 only)" : "", st,
            seconds, e.steps, static_cast<unsigned long long>(e.matvecs));
        std::printf("  lambda2    = %.12f  bound %.2e\n", e.lambda2, e.lambda2_bound);
        std::printf("  lambda_min = %.12f  bound %.2e\n", e.lambda_min, e.lambda_min_bound);
        for (unsigned k = 0; k < sym.block_count; ++k)
            std::printf("  %-3s size %10llu  steps %5u  applications %5llu\n", sym.blocks[k].label,
                        static_cast<unsigned long long>(sym.blocks[k].size), sym.blocks[k].steps,
                        static_cast<unsigned long long>(sym.blocks[k].matvecs));
        double most = 0, sum = 0;
        for (std::size_t r = 0; r < rss.size(); ++r) {
            std::printf("  rank %zu: peak RSS %.3f GB, the call's own count %.3f GB\n", r,
                        rss[r] / 1e9, own[r] / 1e9);
            most = std::fmax(most, rss[r]);
            sum += rss[r];
        }
        std::printf("  peak RSS: %.3f GB a rank at most, %.3f GB over the ranks\n", most / 1e9,
                    sum / 1e9);
    }
    velmor_census_free(c);
    return st == VELMOR_OK ? 0 : 1;
}

// Builds each block's operator to learn its sizes but never applies it, so the exchange volumes
// are computed from counts rather than measured.
int plan(const settings &s) {
    velmor_census *c = make_census(s);
    const uint64_t giant = giant_of(*c);
    const surface_equation e = reduced_equation(c->a, c->b, c->c, c->d, c->p);
    // The component's whole group: for a = b = c = 0 every signed permutation keeps it; the
    // trivial one with --no-symmetry.
    const representation_table table =
        representations_of(s.symmetry ? surface_group(e.a, e.b, e.c, e.p) : element_set{1});
    thread_team team(useful_threads(resolve_thread_count(s.threads), 1u << 20));
    // Declared before share, and so destroyed after it.
    heap_meter meter;
    rank_share share;
    {
        // The inner scope frees the listed rows as soon as the share has been cut from them,
        // before any block operator is built.
        rank_rows rows;
        if (list_rank_rows(*c, giant, table.group, team, MPI_COMM_WORLD, meter, rows) !=
                VELMOR_OK ||
            share_of(rows, MPI_COMM_WORLD, meter, share) != VELMOR_OK)
            MPI_Abort(MPI_COMM_WORLD, 1);
    }
    const double table_bytes = 15.0 * share.orbits();
    const std::vector<double> tables = gathered(table_bytes);
    const std::vector<double> held = gathered(static_cast<double>(share.own_free));
    if (rank_of_world() == 0)
        std::printf("p = %d, d = %d: %u orbits (%u free, %u special), %d ranks\n", s.p, s.d,
                    share.global_free + share.specials, share.global_free, share.specials,
                    ranks_of_world());
    for (unsigned k = 0; k < table.count; ++k) {
        // Built anew in each pass, so only one block's operator exists at a time.
        const block_operator op(share.table, table.irreducible[k], k == 0, meter);
        const unsigned d = op.dimension();
        // The block's length over all ranks. Taking the own and far free coordinates off the local
        // length leaves those outside the free orbits, which are then counted once beside d for
        // every free orbit. With d = 2, 100 own, 20 far, a local length of 245 and 400 free orbits
        // in all, 245 - 240 = 5 and the length is 805.
        const double length =
            static_cast<double>(d) * share.global_free +
            static_cast<double>(op.length() - uint64_t{d} * (share.own_free + share.far_free));
        const double own = static_cast<double>(d) * share.own_free;
        const double far = static_cast<double>(d) * share.far_free;
        const std::vector<double> owns = gathered(own), fars = gathered(far);
        // The other ranks skip the printing but stay in the loop, because rank 0 needs them in the
        // next block's gathers.
        if (rank_of_world() != 0) continue;
        double exchanged = 0;
        std::printf("  %-3s %12.0f coordinates:", table.irreducible[k].label, length);
        for (std::size_t r = 0; r < owns.size(); ++r) {
            std::printf("  rank %zu holds %.0f, receives %.0f (%.2f of its own)", r, owns[r],
                        fars[r], owns[r] > 0 ? fars[r] / owns[r] : 0.0);
            // Eight bytes for each double received: two ranks receiving 1000 and 1500 coordinates
            // exchange 20000 bytes an application.
            exchanged += fars[r] * 8;
        }
        std::printf("\n      bytes exchanged an application %.0f (%.2f per coordinate)\n",
                    exchanged, exchanged / length);
    }
    // The fmax below keeps the quotient finite for a rank that holds no free orbit.
    if (rank_of_world() == 0)
        for (std::size_t r = 0; r < tables.size(); ++r)
            std::printf("  rank %zu: its table %.3f GB (%.2f bytes per free orbit it holds)\n", r,
                        tables[r] / 1e9, tables[r] / std::fmax(1.0, held[r]));
    velmor_census_free(c);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int provided = 0;
    // MPI starts before the arguments are checked, since the usage branch already asks for the
    // rank. FUNNELED means that only the main thread makes MPI calls.
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    if (argc < 3) {
        if (rank_of_world() == 0)
            std::fprintf(stderr,
                         "usage: spectral_mpi_bench run|plan P [D] [--threads T] "
                         "[--tol X] [--lambda2-only] [--basis-mib M]\n");
        MPI_Finalize();
        return 2;
    }
    const std::string mode = argv[1];
    settings s;
    s.p = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // The value an option would take, or "0" when the option comes last. Only options that use
        // it advance i past it.
        const char *value = i + 1 < argc ? argv[i + 1] : "0";
        if (arg == "--threads") {
            s.threads = std::atoi(value);
            ++i;
        } else if (arg == "--tol") {
            s.tol = std::atof(value);
            ++i;
        } else if (arg == "--basis-mib") {
            s.basis_mib = static_cast<uint32_t>(std::atol(value));
            ++i;
        } else if (arg == "--no-symmetry") {
            s.symmetry = false;
        } else if (arg == "--lambda2-only") {
            s.wanted = VELMOR_WANT_LAMBDA2;
        } else {
            // A bare argument is D, and the last one given wins.
            s.d = std::atoi(argv[i]);
        }
    }
    const int code = mode == "plan" ? plan(s) : run(s);
    // Reached by every rank once its mode has returned, after the last collective call.
    MPI_Finalize();
    return code;
}
