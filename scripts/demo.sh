#!/usr/bin/env bash
# Builds the release programs and runs morvane on an example in a scratch
# copy, so the example folder stays clean. The console shows the effective
# content of the parameter file and how morvane interpreted it.
#   scripts/demo.sh [example directory]     (default: examples/start)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/setup.sh"
morvane_setup
jobs=$(morvane_jobs)

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target morvane

example=$(cd "${1:-"$root/examples/start"}" && pwd)
work="$root/build/demo-run"
rm -rf "$work" && mkdir -p "$work"
cp -r "$example"/. "$work"/
echo "== running morvane on $(basename "$example") in $work"
"$build/src/driver/morvane" -d "$work" -p morvane.par
echo
echo "== morvane finished with status 0; seed line it appended for the next run:"
tail -n 1 "$work/morvane.par"
