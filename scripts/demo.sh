#!/usr/bin/env bash
# Builds the release programs and runs morvane on the examples, each in a
# scratch copy under build/ so the example folders stay clean:
#   examples/nuisance  a whole run: parameter file, data, the Markov chain,
#                      the sample files and the post-processing (Tallyra)
#   examples/start     a run with markers: allele coding, segregation checks,
#                      the cleaned "CM" data file that later runs prefer,
#                      linkage phases, grandparental origins and haplotypes
#   examples/qtl       QTL mapping in a simulated pedigree with two known QTL:
#                      number of QTL, Bayes factors, QTL intensity and the
#                      marked QTL regions, compared with the truth
#   examples/ibd       the IBD mode: founder-allele probabilities and realised
#                      relationship matrices on a 10 cM grid (a few seconds)
#   scripts/demo.sh [example directory ...]     (default: the four above)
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
    qtl) echo "QTL mapping of a simulated pedigree with two known QTL (about a minute or two)" ;;
    ibd) echo "IBD mode: founder-allele probabilities and relationship matrices at fixed positions" ;;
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
  # The QTL example runs two chains, so that their agreement can be checked.
  local chains=""
  [ "$name" = qtl ] && chains="--chains 2" && echo "== (two chains: morvane -d $work --chains 2)"
  # shellcheck disable=SC2086
  "$build/src/driver/morvane" -d "$work" -p morvane.par $chains | tee "$console"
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
  [ "$status" -eq 0 ] && show_qtl "$example" "$work"
  [ "$status" -eq 0 ] && show_ibd "$work"
  return 0
}

# Where a QTL run found its QTL: the posterior of the number of QTL per group,
# the Bayes factors and the marked QTL regions with their intensity peak
# (Mode) and mean effects; and the truth when the example's README gives it.
show_qtl() {
  local example=$1 work=$2
  [ -f "$work/MQTRRegions.info" ] || return 0
  echo "== number of QTL per linkage group, posterior probabilities (NQTL_PostProb.csv):"
  cat "$work/NQTL_PostProb.csv"; echo
  echo "== 2 ln Bayes factors of n against n-1 QTL (NQTL_BayesFac.csv):"
  cat "$work/NQTL_BayesFac.csv"; echo
  echo "== marked QTL regions (MQTRRegions.info; Interval and Mode in cM, Prob = expected number of QTL):"
  grep -v '^[[:space:]]*$' "$work/MQTRRegions.info"
  if [ -f "$example/README.md" ] && grep -q '^| QTL[0-9]' "$example/README.md"; then
    echo "== the true QTL ($example/README.md):"
    grep '^| QTL | group\|^| QTL[0-9] | LG' "$example/README.md"
  fi
  echo "== figures: $work/QTLintensity.svg, NQTL.svg, traces.svg (open in a web browser)"
  show_chains "$work"
}

# A run with several chains: do they agree? R-hat near 1 (at most 1.01) and
# enough independent samples (bulk ESS) for the number of QTL and the
# residual variance, with each chain's mean (convergence.csv).
show_chains() {
  local work=$1
  [ -f "$work/chain2/genpar.out" ] && [ -f "$work/convergence.csv" ] || return 0
  echo "== agreement of the chains (convergence.csv; R-hat above 1.01 means they disagree):"
  awk -F'"' 'NR == 1 || $2 == "nQTL" || $2 ~ /^resvar/' "$work/convergence.csv" |
    awk -F, 'NR == 1 {print "parameter                          rhat     ess_bulk  mean_chain1  mean_chain2"; next}
             {n = NF; name = $1; for (i = 2; i <= n - 5; i++) name = name "," $i;
              printf "%-32s %8s %10s %12s %12s\n", name, $(n-4), $(n-3), $(n-1), $n}'
}

# An IBD run: the numerator relationships of its first position.
show_ibd() {
  local work=$1
  [ -f "$work/numC1.ibd" ] || return 0
  echo "== numerator relationship matrix at the first position (numC1.ibd; docs/ibd-mode.md explains the files):"
  awk '/COMMENTS/ {n++} n == 1' "$work/numC1.ibd"
}

if [ "$#" -eq 0 ]; then
  set -- "$root/examples/nuisance" "$root/examples/start" "$root/examples/qtl" "$root/examples/ibd"
fi
for example in "$@"; do
  run_example "$example"
done
# The pages to open first: Tallyra's one-page report of every run.
echo
for report in "$root"/build/demo-*/report.html; do
  [ -f "$report" ] && echo "== report (open in a web browser): $report"
done
exit "$failed"
