/*
 * libvelmor_spectral_mpi: lambda_2 and lambda_min of a component over the processes of an MPI
 * communicator, for components whose vectors do not fit one machine.
 *
 * The call is libvelmor_spectral's velmor_spectral_census_symmetric_extremes (velmor/spectral.h)
 * with its vectors split among the ranks: each rank holds a contiguous share of every block's
 * coordinates (the free orbits' representatives in the order the census numbers the nodes, each
 * rank listing only the rows of its own; the few orbits with a stabiliser are held by every
 * rank), applies the block to its share, receives from the
 * other ranks only the values its rows read outside it (which ones is agreed once per call,
 * then MPI_Alltoallv each application) and adds its sums to the others' with one MPI_Allgather
 * per reduction, in rank order. The same options, the same record, the same bounds: the values
 * agree with the one-process call's within their bounds, and for a given seed and number of
 * ranks they are the same bit for bit whatever the threads or the run.
 *
 * Every rank of the communicator calls it with the same arguments, each with its own census
 * (made with VELMOR_CENSUS_KEEP_MEMBERSHIP), as a collective operation. MPI must be initialised,
 * with at least MPI_THREAD_FUNNELED for more than one thread a rank (with less, each rank runs
 * on the caller's thread alone); the call makes MPI calls from the caller's thread only, on a
 * duplicate of the communicator.
 *
 * Link with -lvelmor_spectral_mpi -lvelmor_census -lvelmor and MPI (pkg-config
 * velmor-spectral-mpi, CMake velmor::spectral_mpi).
 */
#ifndef VELMOR_SPECTRAL_MPI_H
#define VELMOR_SPECTRAL_MPI_H

#include <mpi.h>
#include <stdint.h>

#include "velmor/census.h"
#include "velmor/spectral.h"

#if defined(VELMOR_BUILDING_SPECTRAL_MPI) && (defined(__GNUC__) || defined(__clang__))
#define VELMOR_SPECTRAL_MPI_API __attribute__((visibility("default")))
#else
#define VELMOR_SPECTRAL_MPI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* flags of velmor_spectral_mpi_census_symmetric_extremes: run the component as one block over
 * all its nodes even where it has symmetries (velmor spectrum --no-symmetry). */
#define VELMOR_MPI_NO_SYMMETRY 1u

/*
 * velmor_spectral_mpi_census_symmetric_extremes: velmor_spectral_census_symmetric_extremes for
 * the component at position `component` of census's table, over the ranks of comm, into *out
 * (a caller-owned record on every rank, the same on each).
 *
 * options as for velmor_spectral_census_symmetric_extremes; threads is per rank, progress is
 * kept up to date on rank 0 only (the other ranks ignore it), and basis_mib is per rank:
 * VELMOR_BASIS_AUTO takes a quarter of the memory available divided among the ranks that share
 * a machine, and every rank keeps the same number of vectors (the fewest any rank has room for).
 * flags: 0 or VELMOR_MPI_NO_SYMMETRY.
 *
 * out->extremes.peak_bytes is the calling rank's own peak, out->extremes.threads its own
 * threads; the rest is the same on every rank.
 *
 * Memory per rank: p^2/4 bytes marking the free representatives and 4 bytes per residue, as the
 * one-process listing takes them, on every rank; 15 bytes per orbit of its share, of the orbits
 * outside it that its rows read and of the special orbits; four vectors of its share of the
 * largest block, one more of its share and those far orbits' values, and the values it sends;
 * plus the kept basis. No rank holds the whole orbit table.
 *
 * Returns, the same status on every rank: the statuses of
 * velmor_spectral_census_symmetric_extremes (VELMOR_ERR_INVALID also for a comm that is
 * MPI_COMM_NULL or flags other than those above; VELMOR_ERR_RANGE also for a share whose
 * values to exchange exceed what an MPI count holds). A failure on one rank alone during the
 * iteration (the heap refusing a rank a step's coefficients or a kept vector the others could
 * keep) and any MPI error (a rank that died) cannot be answered by a status, for the other ranks
 * wait in a collective operation: the failing rank writes one line to stderr
 * ("velmor_spectral_mpi: rank R of N: ...") and calls MPI_Abort, which ends every rank.
 */
VELMOR_SPECTRAL_MPI_API velmor_status velmor_spectral_mpi_census_symmetric_extremes(
    MPI_Comm comm, const velmor_census *census, uint64_t component, uint32_t flags,
    const velmor_extremes_options *options, velmor_symmetric_extremes *out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMOR_SPECTRAL_MPI_H */
