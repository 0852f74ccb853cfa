// Full sweeps of the QTL chain on simulated outbred full-sib pedigrees: per
// sweep the marker-only block sampler (SampleMarkers mode 3), the joint
// phase and QTL-origin block sampler, the QTL sweep (SampleQTL mode 1: one
// of birth, death or update) and the nuisance sweep (overall mean, residual
// variance, likelihood, predictions), in the order the chain runs them.
//
// Three sizes: 420 plants x 22 markers on 2 linkage groups, 2,100 plants x
// 105 markers and 5,000 x 2,000 (breeding scale, 3 burn-in sweeps) on 5 groups (20 or 100 founders, two generations of full-sib
// families of 20, four alleles per marker, 2 % missing scores), one trait
// with two QTL of moderate effect (a = 0.6, d = 0.2, residual SD 1), at most
// 5 QTL in the model, prior mean 1 QTL, joint effect draws (codes 4). The
// chain starts without QTL and runs a burn-in so that it holds its typical
// number of QTL when the timing starts. The held case starts with 5 QTL and
// turns births and deaths off, so that every sweep is an update step with 5
// QTL: the dearest kind of sweep at the model's largest size.
//
// Counters: sweeps per second in wall and in process CPU time (the CPU
// figure is the steadier one on a shared machine; with threads it sums the
// workers' time too, and the wall figure is what a user waits for), CPU
// milliseconds per
// sweep of each sampler, of the QTL sweep split by step (birth, death or
// update, per step of that kind), the share of each step, the mean number of
// QTL in the model, the operator new calls per sweep of each sampler, CPU
// and wall nanoseconds per genotype (plant x marker) per sweep, and effective samples
// per CPU second and per wall second of the number of QTL, the residual
// variance and the position of the QTL nearest to the first true one on its
// group. The
// QTL state after the timed sweeps (positions and effects) goes to stderr
// with full precision, so that two builds can be checked for the same
// samples from the same seed (whatever the number of threads). The last
// argument is the number of threads of the marker phase blocks (keyword
// threads). Run one case, e.g.
//   bench_sweep --benchmark_filter='FullSweep/plants:2100/markers:105/held:0/threads:1'
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "../tests/qtl/qtl_sim.h"
#include "nuisance/nuisance.h"
#include "markers/phases.h"
#include "qtl/phase_block_qtl.h"

#include "alloc_counter.h"

namespace {

using namespace morvane;

constexpr int kMaxQtl = 5;
constexpr int kBurnIn = 300;

double process_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Process CPU nanoseconds, calls and operator new calls of one sampler,
// summed over the timed sweeps.
struct Part {
  double cpu_ns = 0.0;
  long calls = 0, news = 0;
  template <class F>
  void time(F f) {
    const long before = g_news;
    const double c0 = process_cpu_ns();
    f();
    cpu_ns += process_cpu_ns() - c0;
    news += g_news - before;
    ++calls;
  }
};

// A population of `plants` plants: founders and two generations of full-sib
// families of 20, markers spread evenly over `groups` groups of 100 cM, the
// two QTL on the first two groups, the nuisance model of the overall mean.
qtltest::PopulationSpec Design(int plants, int markers, int groups) {
  qtltest::PopulationSpec ps;
  test::SimSpec& sim = ps.sim;
  sim.n_founders = plants / 21;
  sim.generations = 2;
  sim.family_size = 20;
  sim.families_per_gen = (plants - sim.n_founders) / (2 * sim.family_size);
  sim.n_groups = groups;
  sim.markers_per_group = markers / groups;
  sim.spacing_cM = 100.0 / (sim.markers_per_group - 1);
  sim.n_alleles = 4;
  sim.missing = 0.02;
  sim.seed = 21;
  const int per = sim.markers_per_group;
  ps.qtl = {{per / 3, 0.6, 0.2, {}}, {per + (2 * per) / 3, 0.6, 0.2, {}}};
  ps.maximQTL = kMaxQtl;
  ps.priorQTL = 1.0;
  ps.add = ps.dom = 4;
  ps.seed = 13;
  return ps;
}

// The nuisance model as the data reader and InitNuisanceVariables leave it:
// the overall mean as the only (fixed) nuisance variable; the trait is
// centred, the residual variance and the effect and mean priors start from
// the phenotypic variance.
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

// Effective sample size of a series: n over the integrated autocorrelation
// time, summing autocorrelation pairs while their sums stay positive
// (initial positive sequence).
double EffectiveSize(const std::vector<double>& x) {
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
  if (!(c0 > 0.0)) return 0.0;
  double tau = -1.0;
  for (size_t lag = 0; lag + 1 < n; lag += 2) {
    const double pair = (acov(lag) + acov(lag + 1)) / c0;
    if (pair <= 0.0) break;
    tau += 2.0 * pair;
  }
  return static_cast<double>(n) / std::max(tau, 1.0);
}

// Position of the QTL in the model nearest to `truth` on group `group`;
// `last` when the group holds none.
double NearestPosition(const Run& run, int group, double truth, double last) {
  double best = last, gap = 1e300;
  for (const GeneRecord& g : run.gene)
    if (g.status != 0 && g.chrom == group && std::fabs(g.pos - truth) < gap) {
      gap = std::fabs(g.pos - truth);
      best = g.pos;
    }
  return best;
}

// The QTL in the model with full precision, for comparing two builds.
void PrintState(const Run& run, const char* name) {
  std::fprintf(stderr, "%s: n_qtl %d mean %.17g var_err %.17g\n", name, run.par.n_qtl, run.par.nuis_effects[0][0],
               run.par.var_err[0][0]);
  for (size_t s = 0; s < run.gene.size(); ++s) {
    const GeneRecord& g = run.gene[s];
    if (g.status == 0) continue;
    std::fprintf(stderr, "  slot %zu group %d pos %.17g a %.17g d %.17g p %.17g\n", s, g.chrom, g.pos,
                 g.gtp_par[1][0], g.gtp_par[2][0], g.allele_freq[0][0]);
  }
}

void FullSweep(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  const int markers = static_cast<int>(state.range(1));
  const bool held = state.range(2) != 0;
  const int threads = static_cast<int>(state.range(3));
  const int groups = markers > 50 ? 5 : 2;
  qtltest::QtlPopulation pop(Design(plants, markers, groups));
  Run& run = pop.run;
  RunParams& par = run.par;
  InitNuisance(run);
  par.threads = threads;
  par.length = 1 << 30;
  par.n_qtl = held ? kMaxQtl : 0;
  SampleQTL(run, 0, 0.0);
  if (held) run.mv.pB = run.mv.pD = 0.0;

  Part markers3, phases, qtl, nuisance, births, deaths, updates;
  auto sweep = [&](bool timed) {
    Part scratch;
    (timed ? markers3 : scratch).time([&] { SampleMarkers(run, 3); });
    (timed ? phases : scratch).time([&] { SampleMarkerPhases1QTL(run); });
    const long long death0 = run.acc.acc_RJqtl[0], birth0 = run.acc.acc_RJqtl[2];
    Part step;
    step.time([&] { SampleQTL(run, 1, 0.0); });
    if (timed) {
      Part& kind = run.acc.acc_RJqtl[0] != death0 ? deaths : run.acc.acc_RJqtl[2] != birth0 ? births : updates;
      for (Part* p : {&qtl, &kind}) {
        p->cpu_ns += step.cpu_ns;
        p->news += step.news;
        ++p->calls;
      }
    }
    (timed ? nuisance : scratch).time([&] { SweepNuisance(run); });
    ++par.iteration;
  };
  par.iteration = 0;
  // The breeding-scale case takes seconds per sweep: a short burn-in.
  const int burn_in = static_cast<double>(plants) * markers > 1e6 ? 3 : kBurnIn;
  for (int s = 0; s < burn_in; ++s) sweep(false);

  long sweeps = 0;
  double qtl_sum = 0.0;
  // Series for the effective sample sizes: number of QTL, residual variance
  // and the position of the QTL nearest to the first true one.
  std::vector<double> n_series, var_series, pos_series;
  double pos = pop.true_pos[0];
  const double c0 = process_cpu_ns();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sweep(true);
    qtl_sum += par.n_qtl;
    ++sweeps;
    n_series.push_back(par.n_qtl);
    var_series.push_back(par.var_err[0][0]);
    pos = NearestPosition(run, 0, pop.true_pos[0], pos);
    pos_series.push_back(pos);
  }
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu_s = (process_cpu_ns() - c0) * 1e-9;
  const double n = static_cast<double>(sweeps);
  auto ms = [&](const Part& p) { return p.calls > 0 ? p.cpu_ns / static_cast<double>(p.calls) * 1e-6 : 0.0; };
  state.counters["plants"] = static_cast<double>(run.obs.size());
  state.counters["markers"] = par.n_markers;
  state.counters["sweeps_per_s"] = n / wall_s;
  state.counters["sweeps_per_cpu_s"] = n / cpu_s;
  state.counters["mean_qtl"] = qtl_sum / n;
  state.counters["markers_ms"] = ms(markers3);
  state.counters["phases_ms"] = ms(phases);
  state.counters["qtl_ms"] = ms(qtl);
  state.counters["nuisance_ms"] = ms(nuisance);
  state.counters["birth_ms"] = ms(births);
  state.counters["death_ms"] = ms(deaths);
  state.counters["update_ms"] = ms(updates);
  state.counters["births"] = static_cast<double>(births.calls) / n;
  state.counters["deaths"] = static_cast<double>(deaths.calls) / n;
  state.counters["updates"] = static_cast<double>(updates.calls) / n;
  state.counters["news_markers"] = static_cast<double>(markers3.news) / n;
  state.counters["news_phases"] = static_cast<double>(phases.news) / n;
  state.counters["news_qtl"] = static_cast<double>(qtl.news) / n;
  state.counters["news_nuisance"] = static_cast<double>(nuisance.news) / n;
  state.counters["peak_MB"] = peak_mb();
  const double genotypes = static_cast<double>(run.obs.size()) * par.n_markers;
  state.counters["ns_per_genotype"] = cpu_s / n * 1e9 / genotypes;
  state.counters["wall_ns_per_genotype"] = wall_s / n * 1e9 / genotypes;
  state.counters["threads"] = PhaseBlockThreads(run);
  state.counters["ess_nqtl_per_cpu_s"] = EffectiveSize(n_series) / cpu_s;
  state.counters["ess_var_per_cpu_s"] = EffectiveSize(var_series) / cpu_s;
  state.counters["ess_pos_per_cpu_s"] = EffectiveSize(pos_series) / cpu_s;
  state.counters["ess_nqtl_per_s"] = EffectiveSize(n_series) / wall_s;
  state.counters["ess_var_per_s"] = EffectiveSize(var_series) / wall_s;
  state.counters["ess_pos_per_s"] = EffectiveSize(pos_series) / wall_s;
  char name[64];
  std::snprintf(name, sizeof name, "plants %d markers %d held %d threads %d", plants, markers, held ? 1 : 0, threads);
  PrintState(run, name);
}

// Timed sweeps per case; MORVANE_BENCH_SWEEPS sets a fixed number for every
// case (e.g. a short run under a profiler).
benchmark::IterationCount sweeps_or(benchmark::IterationCount fallback) {
  const char* v = std::getenv("MORVANE_BENCH_SWEEPS");
  const long n = v != nullptr ? std::atol(v) : 0;
  return n > 0 ? n : fallback;
}

// Arguments: plants, markers, held at 5 QTL (every sweep an update step),
// threads.
BENCHMARK(FullSweep)
    ->ArgNames({"plants", "markers", "held", "threads"})
    ->Args({420, 22, 0, 1})
    ->Args({420, 22, 0, 2})
    ->Args({420, 22, 1, 1})
    ->Args({420, 22, 1, 2})
    ->Iterations(sweeps_or(3000))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FullSweep)
    ->ArgNames({"plants", "markers", "held", "threads"})
    ->Args({2100, 105, 0, 1})
    ->Args({2100, 105, 0, 2})
    ->Args({2100, 105, 1, 1})
    ->Args({2100, 105, 1, 2})
    ->Iterations(sweeps_or(300))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Breeding scale: 5,000 plants x 2,000 markers on 5 groups.
BENCHMARK(FullSweep)
    ->ArgNames({"plants", "markers", "held", "threads"})
    ->Args({5000, 2000, 0, 1})
    ->Args({5000, 2000, 0, 2})
    ->Iterations(sweeps_or(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
