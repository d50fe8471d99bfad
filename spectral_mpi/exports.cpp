// The C boundary of libvelmor_spectral_mpi: the arguments checked and agreed among the ranks, a
// duplicate of the caller's communicator whose errors end every rank, each rank's share of the
// orbit table listed, and the blocks run over the ranks.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "block_operator.hpp"
#include "block_race_over_ranks.hpp"
#include "census_members.hpp"
#include "distributed_passes.hpp"
#include "option_refusals.hpp"
#include "orbit_table.hpp"
#include "progress.hpp"
#include "rank_listing.hpp"
#include "rank_share.hpp"
#include "representations.hpp"
#include "row_blocks.hpp"
#include "thread_team.hpp"
#include "velmor/spectral_mpi.h"

namespace velmor::spectral::detail {
namespace {

using clock = std::chrono::steady_clock;

// Any MPI error on the call's communicator (a rank that died, a message cut short): said once on
// the rank that sees it, and every rank ended, rather than a wait for a rank that is gone.
void end_on_mpi_error(MPI_Comm *comm, int *code, ...) {
    char text[MPI_MAX_ERROR_STRING + 32] = "an MPI operation failed: ";
    int length = 0;
    const std::size_t prefix = std::strlen(text);
    MPI_Error_string(*code, text + prefix, &length);
    text[prefix + static_cast<std::size_t>(length)] = '\0';
    end_every_rank(*comm, text);
}

// A duplicate of the caller's communicator for the call's messages, which ends every rank on
// any MPI error; freed with the call.
class call_communicator {
  public:
    explicit call_communicator(MPI_Comm caller) noexcept {
        MPI_Comm_dup(caller, &comm_);
        MPI_Comm_create_errhandler(&end_on_mpi_error, &handler_);
        MPI_Comm_set_errhandler(comm_, handler_);
        MPI_Comm_rank(comm_, &rank_);
        MPI_Comm here;
        MPI_Comm_split_type(comm_, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &here);
        MPI_Comm_size(here, &ranks_here_);
        MPI_Comm_free(&here);
    }
    ~call_communicator() {
        MPI_Comm_free(&comm_);
        MPI_Errhandler_free(&handler_);
    }
    call_communicator(const call_communicator &) = delete;
    call_communicator &operator=(const call_communicator &) = delete;

    [[nodiscard]] MPI_Comm get() const noexcept { return comm_; }
    [[nodiscard]] int rank() const noexcept { return rank_; }
    [[nodiscard]] int ranks_here() const noexcept { return ranks_here_; }

  private:
    MPI_Comm comm_ = MPI_COMM_NULL;
    MPI_Errhandler handler_ = MPI_ERRHANDLER_NULL;
    int rank_ = 0;
    int ranks_here_ = 1;
};

[[nodiscard]] velmor_status checked(const velmor_census *census, uint64_t component, uint32_t flags,
                                    const velmor_extremes_options *options,
                                    velmor_symmetric_extremes *out) noexcept {
    if (options == nullptr || out == nullptr || !accepted(*options) ||
        options->lambda2_vector != nullptr || options->lambda_min_vector != nullptr ||
        census == nullptr || census->membership == nullptr || census->components == nullptr ||
        component >= census->component_count || (flags & ~uint32_t{VELMOR_MPI_NO_SYMMETRY}) != 0)
        return VELMOR_ERR_INVALID;
    const velmor_census_component &c = census->components[component];
    if (c.size > UINT32_MAX || c.first > UINT32_MAX) return VELMOR_ERR_RANGE;
    return VELMOR_OK;
}

// Threads a rank may run: those asked for, or the caller's alone when MPI may be called from
// the main thread only and another thread might run in the meantime.
[[nodiscard]] unsigned rank_threads(int32_t threads) noexcept {
    int level = MPI_THREAD_SINGLE;
    MPI_Query_thread(&level);
    return level >= MPI_THREAD_FUNNELED ? resolve_thread_count(threads) : 1;
}

// The run once the arguments are agreed: the rank's rows of the orbit table, its share, the
// whole blocks' lengths, then the blocks.
[[nodiscard]] velmor_status run_over_ranks(const velmor_census &census, uint64_t component,
                                           uint32_t flags, const velmor_extremes_options &o,
                                           const progress_writer &progress,
                                           const call_communicator &comm, thread_team &team,
                                           heap_meter &meter,
                                           velmor_symmetric_extremes &out) noexcept {
    const element_set group = (flags & VELMOR_MPI_NO_SYMMETRY)
                                  ? element_set{1}
                                  : census_component_group(census, component);
    const representation_table table = representations_of(group);
    rank_share share;
    {
        rank_rows rows;
        if (const velmor_status listed =
                list_rank_rows(census, component, table.group, team, comm.get(), meter, rows);
            listed != VELMOR_OK)
            return listed;
        if (const velmor_status shared = share_of(rows, comm.get(), meter, share);
            shared != VELMOR_OK)
            return shared;
    }
    // The whole blocks' lengths: every rank's free orbits' coordinates and the special ones'.
    uint64_t lengths[kMostRepresentations] = {};
    velmor_status measured = VELMOR_OK;
    for (unsigned k = 0; k < table.count; ++k) {
        const block_operator op(share.table, table.irreducible[k], k == 0, meter);
        if (!op) measured = VELMOR_ERR_NOMEM;
        const uint64_t d = table.irreducible[k].dimension;
        lengths[k] = op ? d * share.global_free +
                              (op.length() - d * (uint64_t{share.own_free} + share.far_free))
                        : 0;
    }
    if (const velmor_status all = agree(measured, comm.get()); all != VELMOR_OK) return all;
    const extremes_request request{o.tol,   o.wanted, o.max_steps, o.seed,
                                   nullptr, nullptr,  progress,    0};
    progress.phase(VELMOR_PHASE_ITERATING);
    return race_over_ranks(share, table, lengths, request, o.basis_mib, comm.ranks_here(), team,
                           meter, comm.get(), out);
}

[[nodiscard]] double seconds_since(clock::time_point start) noexcept {
    return std::chrono::duration<double>(clock::now() - start).count();
}

}  // namespace
}  // namespace velmor::spectral::detail

using namespace velmor::spectral::detail;

extern "C" {

VELMOR_SPECTRAL_MPI_API velmor_status velmor_spectral_mpi_census_symmetric_extremes(
    MPI_Comm comm, const velmor_census *census, uint64_t component, uint32_t flags,
    const velmor_extremes_options *options, velmor_symmetric_extremes *out) {
    const clock::time_point start = clock::now();
    int initialised = 0, finalised = 0;
    MPI_Initialized(&initialised);
    MPI_Finalized(&finalised);
    if (!initialised || finalised || comm == MPI_COMM_NULL) return VELMOR_ERR_INVALID;
    const call_communicator call(comm);
    const velmor_status status = agree(checked(census, component, flags, options, out), call.get());
    if (status != VELMOR_OK) return status;
    const velmor_census_component &c = census->components[component];
    const uint32_t root = static_cast<uint32_t>(c.first), size = static_cast<uint32_t>(c.size);
    *out = velmor_symmetric_extremes{};
    out->extremes.root = root;
    out->extremes.n = size;
    out->extremes.threads = 1;
    if (size == 1) {
        // The matrix is [3]: three moves fix the node.
        out->extremes.lambda_min = 3.0;
        out->extremes.seconds = seconds_since(start);
        return VELMOR_ERR_SINGLE_NODE;
    }
    const progress_writer progress(call.rank() == 0 ? options->progress : nullptr);
    heap_meter meter;
    velmor_status result = VELMOR_OK;
    uint32_t threads = 1;
    {
        int ranks = 1;
        MPI_Comm_size(call.get(), &ranks);
        thread_team team(
            useful_threads(rank_threads(options->threads), size / static_cast<uint32_t>(ranks)));
        result =
            run_over_ranks(*census, component, flags, *options, progress, call, team, meter, *out);
        threads = team.size();
    }
    if (result != VELMOR_OK && result != VELMOR_ERR_NOT_CONVERGED)
        *out = velmor_symmetric_extremes{};
    out->extremes.root = root;
    out->extremes.n = size;
    out->extremes.threads = threads;
    out->extremes.peak_bytes = meter.peak();
    out->extremes.seconds = seconds_since(start);
    progress.phase(VELMOR_PHASE_DONE);
    return result;
}

}  // extern "C"
