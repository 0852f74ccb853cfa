#!/usr/bin/env bash
# The parallel job alone: installs OpenMPI when missing, adds the program of a
# parallel job to a release build directory (-DMORVANE_MPI=ON: one more source
# file linked with the libraries already built there) and runs its test
# (mpirun --oversubscribe -np 2) against that directory's plain morvane.
# scripts/test.sh runs the same test in its release pass.
#   scripts/test-mpi.sh [build directory, default build/rel]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/setup.sh"
morvane_setup
morvane_setup_mpi
jobs=$(morvane_jobs)
build=${1:-$root/build/rel}
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DMORVANE_MPI=ON >/dev/null
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON -DMORVANE_MPI=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target morvane morvane_mpi
MORVANE_REQUIRE_MPI=1 bash "$root/tests/e2e/mpi_chains.sh" "$build/src/driver/mpi/morvane" \
  "$build/src/driver/morvane" "$root/examples/qtl"
