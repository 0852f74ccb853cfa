#!/usr/bin/env bash
# Builds the release programs and runs morvane on the bundled example in a
# scratch copy, so the example folder stays clean.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/setup.sh"
morvane_setup
jobs=$(morvane_jobs)

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

example=${1:-"$root/examples/nuisance"}
work="$root/build/demo-run"
rm -rf "$work" && mkdir -p "$work"
cp -r "$example"/. "$work"/
echo "== running morvane on $(basename "$example") in $work"
"$build/src/driver/morvane" -d "$work" -p morvane.par
