// Sums over the ranks that are the same on every rank and for every run with the same ranks:
// each rank's partial sums gathered to every rank and added in rank order.
#pragma once

#include <mpi.h>

#include <cstddef>

#include "heap_meter.hpp"

namespace velmor::spectral::detail {

class rank_sums {
  public:
    static constexpr unsigned kMostWidth = 4;

    rank_sums(MPI_Comm comm, heap_meter &meter) noexcept : comm_(comm) {
        MPI_Comm_size(comm, &ranks_);
        gathered_ = metered_array<double>(
            meter, std::size_t{kMostWidth} * static_cast<std::size_t>(ranks_));
    }

    [[nodiscard]] explicit operator bool() const noexcept { return bool(gathered_); }
    [[nodiscard]] int ranks() const noexcept { return ranks_; }

    // total[k] = Σ over ranks r, in rank order, of rank r's mine[k], for k < width (at most
    // kMostWidth); each rank's values stay readable through at(r, k) until the next add.
    void add(const double *mine, unsigned width, double *total) noexcept {
        MPI_Allgather(mine, static_cast<int>(width), MPI_DOUBLE, gathered_.data(),
                      static_cast<int>(width), MPI_DOUBLE, comm_);
        for (unsigned k = 0; k < width; ++k)
            total[k] = 0.0;
        for (int r = 0; r < ranks_; ++r)
            for (unsigned k = 0; k < width; ++k)
                total[k] += gathered_[static_cast<std::size_t>(r) * width + k];
        width_ = width;
    }
    // Rank r's value k of the last add.
    [[nodiscard]] double at(int r, unsigned k) const noexcept {
        return gathered_[static_cast<std::size_t>(r) * width_ + k];
    }

  private:
    MPI_Comm comm_;
    int ranks_ = 1;
    unsigned width_ = 0;
    metered_array<double> gathered_;
};

}  // namespace velmor::spectral::detail
