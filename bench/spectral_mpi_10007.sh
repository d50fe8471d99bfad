#!/bin/bash
# The 10007 comparison, interleaved: base's threaded library on 12 threads, the MPI call on 4 x 3,
# and the MPI call on one rank for its memory. Arguments: this build's directory, the baseline's
# spectral_bench.
cd "${1:-build/release}"
B="${2:?give the baseline build of bench/spectral_bench, the threaded library to compare with}"
M="mpirun --bind-to none"
[ "$(id -u)" -eq 0 ] && M="$M --allow-run-as-root"  # Open MPI runs as root only when told to
for round in 1 2; do
  echo "=== round $round lib 12 threads $(date -u +%T) load $(cut -d' ' -f1-3 /proc/loadavg)"
  /usr/bin/time -f "wall %e s maxrss %M kB" nice $B census 10007 1 --threads 12 --tol 1e-8 --lambda2-only 2>&1
  echo "=== round $round mpi 4x3 $(date -u +%T) load $(cut -d' ' -f1-3 /proc/loadavg)"
  /usr/bin/time -f "wall %e s" nice $M -np 4 bench/spectral_mpi_bench run 10007 1 --threads 3 --tol 1e-8 --lambda2-only 2>&1
  if [ $round = 1 ]; then
    echo "=== mpi 1x12 $(date -u +%T) load $(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/time -f "wall %e s" nice $M -np 1 bench/spectral_mpi_bench run 10007 1 --threads 12 --tol 1e-8 --lambda2-only 2>&1
  fi
done
echo "=== plan 4 ranks $(date -u +%T) load $(cut -d' ' -f1-3 /proc/loadavg)"
nice $M -np 4 bench/spectral_mpi_bench plan 10007 1 --threads 3 2>&1
echo "=== end $(date -u +%T) load $(cut -d' ' -f1-3 /proc/loadavg)"
