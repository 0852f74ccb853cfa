#!/usr/bin/env bash
# Builds the libFuzzer targets of the readers (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for a while on its seed
# corpus (examples/, test fixtures, fuzz/seeds/), as many at a time as there
# are cores. A fatal input error is a
# normal outcome for a target; a crash, leak, sanitizer report or one input
# that takes more than 10 seconds is a finding: the input is kept under
# build/fuzz/findings/ and the script ends with status 1.
#   scripts/fuzz.sh [seconds per target] [target ...]   (default 60, all)
# Inputs that found new paths stay in build/fuzz/corpus/<target>/ for the
# next run. To replay a finding: build/fuzz/fuzz/<target> <finding file>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/setup.sh"
morvane_setup
morvane_setup_fuzz
jobs=$(morvane_jobs)

seconds=${1:-60}
shift || true

build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_FUZZ=ON \
  -DMORVANE_TESTS=OFF >/dev/null

if [ "$#" -gt 0 ]; then
  targets="$*"
else
  targets=$(cat "$build/fuzz/targets.txt")
fi
# The targets and the libraries they link, not the programs.
start=$SECONDS
cmake --build "$build" -j "$jobs" --target $targets
echo "-- fuzz build: $((SECONDS - start)) s"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/findings"
# fuzz_one TARGET: runs the target and writes its lines of the report to
# findings/TARGET.result (and findings/TARGET.failed on a finding).
fuzz_one() {
  local t=$1 corpus="$build/corpus/$1" log="$build/findings/$1.log" out="$build/findings/$1.result"
  rm -f "$build/findings/$t.failed"
  mkdir -p "$corpus"
  while IFS= read -r seed; do
    [ -n "$seed" ] && [ -f "$seed" ] && cp "$seed" "$corpus/seed-$(basename "$(dirname "$seed")")-$(basename "$seed")"
  done < "$build/fuzz/$t.seeds"
  if (cd "$build/findings" && "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$root/fuzz/morvane.dict" -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "$corpus" \
        >"$log" 2>&1); then
    { echo "== $t: ${seconds}s"
      grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$log" | tr '\n' ' '
      echo "files in corpus: $(ls "$corpus" | wc -l)"; } >"$out"
  else
    { echo "== $t: FINDING (log $log)"
      grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -n 5 || true; } >"$out"
    touch "$build/findings/$t.failed"
  fi
}
start=$SECONDS
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$t" &
done
wait
failed=""
for t in $targets; do
  cat "$build/findings/$t.result"
  [ -e "$build/findings/$t.failed" ] && failed="$failed $t"
done
echo "-- fuzz runs: $((SECONDS - start)) s"
if [ -n "$failed" ]; then
  echo "== findings in:$failed"
  exit 1
fi
echo "== no findings"
