// Mixing of the QTL chain on a simulated outbred pedigree of about 1,000
// plants: what a user waits for is not sweeps but effective samples. 48
// founders and two generations of full-sib families of 20 (1,008 plants),
// three linkage groups of 99 cM with a four-allele marker every 3 cM (2 %
// missing scores), one trait with two QTL (a = 0.5, d = 0.2, residual SD 1):
// one at 57 cM on the first group, one at 66 cM on the second. Each sweep runs
// the marker-only block sampler, the joint phase and QTL-origin block
// sampler, the QTL sweep and the nuisance sweep, as the chain does. The chain
// starts without QTL and runs a burn-in before the counted sweeps.
//
// Counters, over the counted sweeps: sweeps per CPU second; effective samples
// per CPU second of the number of QTL, the residual variance and the
// position of the QTL nearest to 57 cM on the first group (the integrated
// autocorrelation time of that position in sweeps beside it); the mode (1 cM
// bins, over every QTL on the first group), the mean, SD and Monte Carlo
// standard error of the mean of that position; its
// moves into another marker interval per 1,000 sweeps and its mean squared
// jump per sweep (cM^2, steadier than the autocorrelation time on a short
// run); and, per location
// move kind (position only, position with new origins (its window-table step
// and its wide step together), short- and long-range moves with effect
// redraw), the share of proposals accepted and the share
// of proposals into another interval accepted. The first argument is the
// run's seed: compare two seeds for the spread of the mode. Run e.g.
//   MORVANE_BENCH_SWEEPS=3000 bench_mixing --benchmark_filter='seed:13'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "../tests/qtl/qtl_sim.h"
#include "markers/phases.h"
#include "nuisance/nuisance.h"
#include "qtl/phase_block_qtl.h"

namespace {

using namespace morvane;

constexpr int kBurnIn = 300;
constexpr double kTrueCM = 57.0;

double process_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

qtltest::PopulationSpec Design(std::uint32_t seed) {
  qtltest::PopulationSpec ps;
  test::SimSpec& sim = ps.sim;
  sim.n_founders = 48;
  sim.generations = 2;
  sim.family_size = 20;
  sim.families_per_gen = 24;
  sim.n_groups = 3;
  sim.markers_per_group = 34;
  sim.spacing_cM = 3.0;
  sim.n_alleles = 4;
  sim.missing = 0.02;
  sim.seed = 21;
  ps.qtl = {{19, 0.5, 0.2, {}}, {34 + 22, 0.5, 0.2, {}}};
  ps.maximQTL = 5;
  ps.priorQTL = 1.0;
  ps.add = ps.dom = 4;
  ps.seed = seed;
  return ps;
}

// The overall mean as the only nuisance variable, as the data reader leaves
// it.
void InitNuisance(Run& run) {
  RunParams& par = run.par;
  par.ncolT = par.n_traits;
  par.n_nuisance = 1;
  par.indiN = allocintmat(1, par.n_traits);
  par.namesN = {"FACTOR0"};
  par.nuis_first_level.assign(1, -1);
  par.nuis_last_level.assign(1, -1);
  par.thinning = 1;
  for (IndivRecord& ind : run.obs) {
    ind.X_nuis.assign(1, 1);
    for (dvector* v : {&ind.tim_effect, &ind.tim_dom_effect}) v->assign(static_cast<size_t>(par.n_traits), 0.0);
  }
  InitNuisanceVariables(run);
}

// Integrated autocorrelation time of a series in steps: 1 + 2 * the sum of
// its autocorrelations, summed in pairs while a pair stays positive (initial
// positive sequence). The effective sample size is n over it.
double AutocorrelationTime(const std::vector<double>& x) {
  const size_t n = x.size();
  if (n < 4) return 0.0;
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  auto acov = [&](size_t lag) {
    double s = 0.0;
    for (size_t t = 0; t + lag < n; ++t) s += (x[t] - mean) * (x[t + lag] - mean);
    return s / static_cast<double>(n);
  };
  const double c0 = acov(0);
  if (!(c0 > 0.0)) return static_cast<double>(n);
  double tau = -1.0;
  for (size_t lag = 0; lag + 1 < n; lag += 2) {
    const double pair = (acov(lag) + acov(lag + 1)) / c0;
    if (pair <= 0.0) break;
    tau += 2.0 * pair;
  }
  return std::max(tau, 1.0);
}

// Slot of the QTL in the model nearest to `truth` on group 0; -1 when none.
int NearestSlot(const Run& run, double truth) {
  int best = -1;
  double gap = 1e300;
  for (size_t s = 0; s < run.gene.size(); ++s) {
    const GeneRecord& g = run.gene[s];
    if (g.status != 0 && g.chrom == 0 && std::fabs(g.pos - truth) < gap) {
      gap = std::fabs(g.pos - truth);
      best = static_cast<int>(s);
    }
  }
  return best;
}

void Mixing(benchmark::State& state) {
  const auto seed = static_cast<std::uint32_t>(state.range(0));
  qtltest::QtlPopulation pop(Design(seed));
  Run& run = pop.run;
  RunParams& par = run.par;
  InitNuisance(run);
  par.threads = 1;
  par.length = 1 << 30;
  par.n_qtl = 0;
  // Study knob: MORVANE_BENCH_WINDOW_SCALE multiplies the widths of the
  // random-walk windows (the window table, from which the wide step's width
  // follows too).
  if (const char* v = std::getenv("MORVANE_BENCH_WINDOW_SCALE"))
    for (int k = 7; k < 14; ++k) run.twinv[k] *= std::atof(v);
  SampleQTL(run, 0, 0.0);
  auto sweep = [&] {
    SampleMarkers(run, 3);
    SampleMarkerPhases1QTL(run);
    SampleQTL(run, 1, 0.0);
    SweepNuisance(run);
    ++par.iteration;
  };
  par.iteration = 0;
  for (int s = 0; s < kBurnIn; ++s) sweep();
  const AcceptCounters acc0 = run.acc;

  const double truth = pop.true_pos[0];
  std::vector<double> n_series, var_series, pos_series;
  std::map<int, long> bins;  // 1 cM bins of every QTL on group 0
  double pos = truth;
  int interval = -1;
  long crossings = 0, sweeps = 0;
  const double c0 = process_cpu_ns();
  for (auto _ : state) {
    sweep();
    ++sweeps;
    n_series.push_back(par.n_qtl);
    var_series.push_back(par.var_err[0][0]);
    const int q = NearestSlot(run, truth);
    if (q >= 0) {
      const GeneRecord& g = run.gene[static_cast<size_t>(q)];
      if (interval >= 0 && g.interval != interval) ++crossings;
      interval = g.interval;
      pos = g.pos;
    }
    pos_series.push_back(pos);
    for (const GeneRecord& g : run.gene)
      if (g.status != 0 && g.chrom == 0) ++bins[static_cast<int>(std::floor(100.0 * (g.pos - 100.0)))];
  }
  const double cpu_s = (process_cpu_ns() - c0) * 1e-9;
  const double n = static_cast<double>(sweeps);
  const double tau_pos = AutocorrelationTime(pos_series);
  state.counters["plants"] = static_cast<double>(run.obs.size());
  state.counters["markers"] = par.n_markers;
  state.counters["sweeps_per_cpu_s"] = n / cpu_s;
  state.counters["mean_qtl"] = [&] {
    double s = 0.0;
    for (double v : n_series) s += v;
    return s / n;
  }();
  state.counters["ess_nqtl_per_cpu_s"] = n / AutocorrelationTime(n_series) / cpu_s;
  state.counters["ess_var_per_cpu_s"] = n / AutocorrelationTime(var_series) / cpu_s;
  state.counters["ess_pos_per_cpu_s"] = n / tau_pos / cpu_s;
  state.counters["iat_pos_sweeps"] = tau_pos;
  double mean = 0.0;
  for (double v : pos_series) mean += v;
  state.counters["pos_mean_cM"] = 100.0 * (mean / n - 100.0);
  double ss = 0.0;
  for (double v : pos_series) ss += std::pow(100.0 * (v - mean / n), 2);
  // Posterior SD of the position and the Monte Carlo standard error of its
  // mean (SD times the square root of the autocorrelation time over n).
  state.counters["pos_sd_cM"] = std::sqrt(ss / n);
  state.counters["pos_mcse_cM"] = std::sqrt(ss / n * tau_pos / n);
  int mode = -1;
  long most = -1;
  for (const auto& [bin, count] : bins)
    if (count > most) {
      most = count;
      mode = bin;
    }
  state.counters["pos_mode_cM"] = mode + 0.5;
  double jumps = 0.0;
  for (size_t t = 1; t < pos_series.size(); ++t) jumps += std::pow(100.0 * (pos_series[t] - pos_series[t - 1]), 2);
  state.counters["msjd_cM2"] = jumps / std::max(1.0, n - 1.0);
  state.counters["crossings_per_1000"] = 1000.0 * static_cast<double>(crossings) / n;
  const char* names[4] = {"loc", "locgtp", "short", "long"};
  const int records[4] = {0, 1, 3, 4};
  for (int k = 0; k < 4; ++k) {
    const long long* a = run.acc.acc_pos[records[k]];
    const long long* b = acc0.acc_pos[records[k]];
    const double prop = static_cast<double>(a[0] - b[0]), other = static_cast<double>(a[2] - b[2]);
    state.counters[std::string("acc_") + names[k]] = prop > 0 ? static_cast<double>(a[1] - b[1]) / prop : 0.0;
    state.counters[std::string("acc_other_") + names[k]] = other > 0 ? static_cast<double>(a[3] - b[3]) / other : 0.0;
  }
  // The position trace in blocks of a tenth of the counted sweeps, to see a
  // chain stuck in one region.
  std::fprintf(stderr, "seed %u position block means (cM):", seed);
  const size_t block = std::max<size_t>(1, pos_series.size() / 10);
  for (size_t b = 0; b + block <= pos_series.size(); b += block) {
    double s = 0.0;
    for (size_t t = b; t < b + block; ++t) s += pos_series[t];
    std::fprintf(stderr, " %.1f", 100.0 * (s / static_cast<double>(block) - 100.0));
  }
  std::fprintf(stderr, "\n");
}

benchmark::IterationCount sweeps_or(benchmark::IterationCount fallback) {
  const char* v = std::getenv("MORVANE_BENCH_SWEEPS");
  const long n = v != nullptr ? std::atol(v) : 0;
  return n > 0 ? n : fallback;
}

BENCHMARK(Mixing)->ArgNames({"seed"})->Arg(13)->Arg(14)->Iterations(sweeps_or(3000))->Unit(benchmark::kMillisecond);

}  // namespace
