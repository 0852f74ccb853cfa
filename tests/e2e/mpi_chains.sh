#!/usr/bin/env bash
# The chains of a parallel job against the same chains run on one machine:
#   mpirun --oversubscribe -np 2 morvane -d RUN --chains 2
# must give the files of
#   morvane -d RUN --chains 2
# (the same seed derives the same chain seeds), pooled by the first process.
# Usage: mpi_chains.sh MPI_MORVANE PLAIN_MORVANE EXAMPLE_DIR
# Exits 77 (skipped) without a morvane built with MORVANE_MPI=ON or without
# mpirun; with MORVANE_REQUIRE_MPI=1 (scripts/test.sh) that is a failure.
set -u
mpi_bin=${1:-} plain_bin=${2:-} example=${3:-}
skip() {
  echo "$@"
  [ "${MORVANE_REQUIRE_MPI:-0}" = 1 ] && { echo "FAILED: MORVANE_REQUIRE_MPI=1 and the test cannot run"; exit 1; }
  exit 77
}
if [ -z "$mpi_bin" ] || [ ! -x "$mpi_bin" ]; then
  skip "SKIPPED: no morvane built with MORVANE_MPI=ON (configure with -DMORVANE_MPI=ON, or pass" \
       "-DMORVANE_MPI_BINARY=<that morvane> to this build)"
fi
command -v mpirun >/dev/null 2>&1 ||
  skip "SKIPPED: mpirun is not installed (apt-get install openmpi-bin libopenmpi-dev)"
mpi_bin=$(realpath "$mpi_bin") plain_bin=$(realpath "$plain_bin") example=$(realpath "$example")
# Root may run the test machine; OpenMPI refuses root unless told.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_mpi_warn_on_fork=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for d in mpi plain; do
  cp -r "$example" "$tmp/$d"
  sed -i 's/^length .*/length 2000/; s/^thinning .*/thinning 10/' "$tmp/$d/morvane.par"
done
if ! (cd "$tmp/mpi" && mpirun --oversubscribe -np 2 "$mpi_bin" -d "$tmp/mpi" --chains 2 >console.txt 2>&1); then
  echo "FAILED: the parallel job ended with an error"; cat "$tmp/mpi/console.txt"; exit 1
fi
if ! (cd "$tmp/plain" && "$plain_bin" -d "$tmp/plain" --chains 2 >console.txt 2>&1); then
  echo "FAILED: morvane --chains 2 ended with an error"; cat "$tmp/plain/console.txt"; exit 1
fi
status=0
for f in chain1/genpar.out chain2/genpar.out chain1/iqtl.out chain2/iqtl.out chain2/nui2.out \
         summary.csv convergence.csv NQTL_PostProb.csv; do
  if ! cmp -s "$tmp/mpi/$f" "$tmp/plain/$f"; then echo "FAILED: $f differs"; status=1; fi
done
[ -e "$tmp/mpi/chain2/.prepare" ] && { echo "FAILED: the second process left its copy of the run"; status=1; }
grep -q "2 chains pooled" "$tmp/mpi/console.txt" || { echo "FAILED: no pooled results"; status=1; }
[ "$status" -eq 0 ] && echo "OK: the parallel job's chains and pooled results equal those of --chains 2"
exit "$status"
