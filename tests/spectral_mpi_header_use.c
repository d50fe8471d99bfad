/* spectral_mpi.h on its own terms, as spectral_header_use.c does for spectral.h: compiled as
 * strict C11 and as C++20, every warning an error. It names its flag and its function. */
#include "velmor/spectral_mpi.h"
#include "velmor/spectral_mpi.h" /* a second inclusion must be harmless */

extern velmor_status (*const spectral_mpi_use_extremes)(MPI_Comm, const velmor_census *, uint64_t,
                                                        uint32_t, const velmor_extremes_options *,
                                                        velmor_symmetric_extremes *);
velmor_status (*const spectral_mpi_use_extremes)(
    MPI_Comm, const velmor_census *, uint64_t, uint32_t, const velmor_extremes_options *,
    velmor_symmetric_extremes *) = velmor_spectral_mpi_census_symmetric_extremes;

extern const uint32_t spectral_mpi_use_flag;
const uint32_t spectral_mpi_use_flag = VELMOR_MPI_NO_SYMMETRY;
