#!/usr/bin/env bash
# Builds the release programs and runs morvane on the examples, each in a
# scratch copy under build/ so the example folders stay clean:
#   examples/nuisance  a whole run: parameter file, data, the Markov chain,
#                      the sample files and the post-processing (Tallyra)
#   examples/start     a run with markers: allele coding, segregation checks,
#                      the cleaned "CM" data file that later runs prefer,
#                      linkage phases, grandparental origins and haplotypes
#   scripts/demo.sh [example directory ...]     (default: the two above)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/setup.sh"
morvane_setup
jobs=$(morvane_jobs)

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target morvane tallyra

about() {
  case "$(basename "$1")" in
    nuisance) echo "nuisance model of two traits: the chain, its samples and the post-processing" ;;
    start) echo "markers: coding, segregation checks, cleaned data file, phases, origins and haplotypes" ;;
    *) echo "example $(basename "$1")" ;;
  esac
}

failed=0
run_example() {
  local example name work console status
  example=$(cd "$1" && pwd)
  name=$(basename "$example")
  work="$root/build/demo-$name"
  console="$root/build/demo-$name.txt"
  rm -rf "$work" && mkdir -p "$work"
  cp -r "$example"/. "$work"/
  echo
  echo "==============================================================================="
  echo "== $name: $(about "$example")"
  echo "== morvane -d $work"
  echo "==============================================================================="
  set +e
  "$build/src/driver/morvane" -d "$work" -p morvane.par | tee "$console"
  status=${PIPESTATUS[0]}
  set -e
  echo
  if [ "$status" -eq 0 ]; then
    echo "== $name: morvane finished with status 0"
  else
    echo "== $name: morvane FAILED with status $status (console in $console)"
    failed=1
  fi
  echo "== files in $work:"
  (cd "$work" && ls -m)
  echo "== seed line appended for the next run:"
  tail -n 1 "$work/morvane.par"
}

if [ "$#" -eq 0 ]; then
  set -- "$root/examples/nuisance" "$root/examples/start"
fi
for example in "$@"; do
  run_example "$example"
done
exit "$failed"
