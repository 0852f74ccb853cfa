#!/usr/bin/env bash
# The MPI variant: installs OpenMPI when missing, builds morvane with
# -DMORVANE_MPI=ON in build/mpi (only that program; the libraries come from
# the compiler cache when the plain build ran first) and runs the parallel-job
# test (mpirun --oversubscribe -np 2) against the plain build's morvane.
#   scripts/test-mpi.sh [plain build directory, default build/rel]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/setup.sh"
morvane_setup
morvane_setup_mpi
jobs=$(morvane_jobs)
plain=${1:-$root/build/rel}
cmake -S "$root" -B "$root/build/mpi" -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON -DMORVANE_TESTS=OFF \
  -DMORVANE_MPI=ON >/dev/null
cmake --build "$root/build/mpi" -j "$jobs" --target morvane
cmake --build "$plain" -j "$jobs" --target morvane
bash "$root/tests/e2e/mpi_chains.sh" "$root/build/mpi/src/driver/morvane" "$plain/src/driver/morvane" \
  "$root/examples/qtl"
