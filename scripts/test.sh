#!/usr/bin/env bash
# Builds at the release optimisation level (the level of scripts/demo.sh) with
# warnings as errors and runs every test, then builds again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests again (all
# but the long statistical chains and the browser test, see below).
# Some warnings (-Wrestrict, -Wstringop-overflow) appear only at the release
# level, so the first build must use it. Last, every reader's fuzz target runs
# for a few seconds (MORVANE_FUZZ_SECONDS, default 5; scripts/fuzz.sh 60 is the
# longer run before a release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/setup.sh"
morvane_setup
jobs=$(morvane_jobs)

# run_suite DIR CTEST_EXCLUDE CMAKE_ARGS...
run_suite() {
  local dir=$1 exclude=$2; shift 2
  cmake -S "$root" -B "$dir" -DMORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${exclude:+-E "$exclude"})
}

# Under the sanitizers these tests are left out: the long statistical chains
# of the samplers (their code runs under the sanitizers in the shorter tests
# of the same samplers) and the browser test (it tests the browser's view of
# report.html, whose writer runs under the sanitizers in the other report
# tests). All of them run in the release pass.
sanitizer_exclude='QtlChain\.PosteriorIntensityFindsTwoQtl|QtlJumps\.WithoutInformationTheChainSamplesThePrior|EndToEndFpm\.FixedNumberOfGenesRecovers|EndToEndFpm\.ManySmallGenesAgree|QtlChain\.StartsWithAndWithoutQtl|Results\.ReportRendersInABrowser'


echo "== build and test at the release level (warnings as errors)"
run_suite "$root/build/test" "" -DCMAKE_BUILD_TYPE=Release
echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# -O1 keeps the sanitizers' reports exact while the statistical tests of the
# samplers (long chains) run several times faster than at -O0.
run_suite "$root/build/asan" "$sanitizer_exclude" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DMORVANE_SANITIZE=ON
echo "== fuzz every reader briefly"
"$root/scripts/fuzz.sh" "${MORVANE_FUZZ_SECONDS:-5}"
echo "== all tests passed"
