#!/usr/bin/env bash
# Builds at the release optimisation level (the level of scripts/demo.sh) with
# warnings as errors and runs every test, the parallel job under mpirun
# included (OpenMPI is installed for it), then builds again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests again (all
# but the long statistical chains and the browser test, see below).
# Some warnings (-Wrestrict, -Wstringop-overflow) appear only at the release
# level, so the first build must use it. Last, every reader's fuzz target runs
# for a few seconds (MORVANE_FUZZ_SECONDS, default 5; scripts/fuzz.sh 60 is the
# longer run before a release). Each phase prints its wall time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/setup.sh"
morvane_setup
morvane_setup_mpi
jobs=$(morvane_jobs)

# timed LABEL COMMAND...: runs the command and prints its wall time.
timed() {
  local label=$1 start=$SECONDS; shift
  "$@"
  echo "-- $label: $((SECONDS - start)) s"
}

# run_suite NAME DIR CTEST_EXCLUDE CMAKE_ARGS...
run_suite() {
  local name=$1 dir=$2 exclude=$3; shift 3
  cmake -S "$root" -B "$dir" -DMORVANE_WERROR=ON "$@" >/dev/null
  timed "$name build" cmake --build "$dir" -j "$jobs"
  timed "$name tests" bash -c 'cd "$1" && shift && ctest --output-on-failure "$@"' _ "$dir" -j "$jobs" \
    ${exclude:+-E "$exclude"}
}

# Under the sanitizers these tests are left out: the long statistical chains
# of the samplers (their code runs under the sanitizers in the shorter tests
# of the same samplers; the real chains of the fit warnings, whose checks run
# there on constructed samples) and the browser test (it tests the browser's view of
# report.html, whose writer runs under the sanitizers in the other report
# tests), and the parallel job, whose program is built in the release pass
# only. All of them run in the release pass.
sanitizer_exclude='QtlChain\.PosteriorIntensityFindsTwoQtl|QtlJumps\.WithoutInformationTheChainSamplesThePrior|EndToEndFpm\.FixedNumberOfGenesRecovers|EndToEndFpm\.ManySmallGenesAgree|QtlChain\.StartsWithAndWithoutQtl|FitWarnings\.RealChains|Results\.ReportRendersInABrowser|e2e_mpi_chains'

all_start=$SECONDS
echo "== build and test at the release level (warnings as errors), with the parallel job's program"
# The parallel-job test fails instead of being skipped when it cannot run.
export MORVANE_REQUIRE_MPI=1
run_suite release "$root/build/test" "" -DCMAKE_BUILD_TYPE=Release -DMORVANE_MPI=ON
echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# -O1 keeps the sanitizers' reports exact while the statistical tests of the
# samplers (long chains) run several times faster than at -O0; line tables
# (-g1) give the reports their files and lines at a fraction of the cost of
# full debug information.
run_suite sanitizer "$root/build/asan" "$sanitizer_exclude" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DMORVANE_SANITIZE=ON
echo "== fuzz every reader briefly"
timed "fuzz build and runs" "$root/scripts/fuzz.sh" "${MORVANE_FUZZ_SECONDS:-5}"
echo "== all tests passed in $((SECONDS - all_start)) s"
