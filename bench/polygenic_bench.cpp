// Infinitesimal model on synthetic pedigrees of inbred lines, doubled
// haploids and hybrids (2,000 and 10,000 plants): building the relationship
// structures, and one sweep of the joint update (additive, and with
// dominance) and of the single-site update. Counters: plants, a-list and
// d-list sizes, conjugate-gradient iterations and the process's peak
// resident memory (MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>
#include <sstream>
#include <string>

#include "input/input.h"
#include "polygenic/polygenic.h"
#include "records/run.h"

namespace morvane {
namespace {

double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// About `plants` plants: founder lines (2%), F1s of random line pairs (4%,
// no phenotype) with ten doubled haploids each, then `hybrid_share` of the
// doubled haploids crossed on one of ten tester lines, and a second cycle of
// F1s among doubled haploids with their own doubled haploids.
void BuildPedigree(Run& run, std::ostream& con, int plants, double hybrid_share) {
  RunParams& par = run.par;
  Rng sim;
  sim.init_genrand(2026);
  struct P {
    int p1, p2;
    bool phen;
  };
  std::vector<P> ped;
  const int lines = std::max(20, plants / 50);
  for (int l = 0; l < lines; ++l) ped.push_back({0, kInbred, true});
  std::vector<int> dh;
  auto cross_and_dh = [&](int a, int b) {
    ped.push_back({a, b, false});
    const int f1 = static_cast<int>(ped.size());
    for (int k = 0; k < 10; ++k) {
      ped.push_back({f1, kDoubledHaploid, true});
      dh.push_back(static_cast<int>(ped.size()));
    }
  };
  const int budget_dh = static_cast<int>(plants / (1.0 + hybrid_share) * 0.9);
  while (static_cast<int>(dh.size()) < budget_dh * 2 / 3) {
    const int a = 1 + static_cast<int>(sim.genrand_real3() * (lines - 10));
    const int b = 1 + static_cast<int>(sim.genrand_real3() * (lines - 10));
    if (a != b) cross_and_dh(a, b);
  }
  const std::vector<int> first_cycle = dh;
  while (static_cast<int>(dh.size()) < budget_dh) {
    const int a = first_cycle[static_cast<size_t>(sim.genrand_real3() * first_cycle.size())];
    const int b = first_cycle[static_cast<size_t>(sim.genrand_real3() * first_cycle.size())];
    if (a != b) cross_and_dh(a, b);
  }
  const int hybrids = std::min(static_cast<int>(dh.size()), static_cast<int>(hybrid_share * dh.size()));
  for (int h = 0; h < hybrids; ++h) ped.push_back({dh[static_cast<size_t>(h)], lines - (h % 10), true});

  const int n = static_cast<int>(ped.size());
  par.n_individuals = n;
  par.n_traits = 1;
  par.inbred_population = 1;
  par.n_nuisance = 1;
  par.nuis_effects = allocmatrix(1, 1);
  for (dmatrix* m : {&par.var_err, &par.var_tim, &par.var_tim_dom, &par.var_phen}) *m = {{1.0}};
  par.var_phen = {{100.0}};
  par.var_tim_dom = {{0.2}};
  run.obs.assign(static_cast<size_t>(n), IndivRecord{});
  for (int i = 0; i < n; ++i) {
    IndivRecord& o = run.obs[static_cast<size_t>(i)];
    o.name = "p" + std::to_string(i + 1);
    o.parent1 = ped[static_cast<size_t>(i)].p1;
    o.parent2 = ped[static_cast<size_t>(i)].p2;
    o.y_status.assign(1, ped[static_cast<size_t>(i)].phen ? 1 : 9);
    for (dvector* v : {&o.y, &o.y_obs, &o.y_hat, &o.tim_effect, &o.tim_dom_effect}) v->assign(1, 0.0);
    if (ped[static_cast<size_t>(i)].phen) o.y[0] = gasdev(sim);
  }
  run.console_output = &con;
  run.project_dirF = "/tmp";
  run.rng.init_genrand(7);
  IdentifyProgeny(run);
}

void Counters(benchmark::State& state, const Run& run) {
  state.counters["plants"] = static_cast<double>(run.obs.size());
  state.counters["a_list"] = static_cast<double>(run.tim->listNRMa.size());
  state.counters["d_list"] = static_cast<double>(run.tim->listNRMd.size());
  state.counters["cg_iter"] = run.tim->cg_iterations;
  state.counters["cg_error"] = run.tim->cg_error;
  state.counters["peak_MB"] = PeakMB();
}

// Arguments: plants, hybrids per 100 doubled haploids, TIMnumrm.
void BM_SetUp(benchmark::State& state) {
  for (auto _ : state) {
    Run run;
    std::ostringstream con;
    BuildPedigree(run, con, static_cast<int>(state.range(0)), state.range(1) / 100.0);
    run.TIMnumrm = static_cast<int>(state.range(2));
    SampleTIM(run, 0);
    Counters(state, run);
  }
}

void BM_Sweep(benchmark::State& state) {
  Run run;
  std::ostringstream con;
  BuildPedigree(run, con, static_cast<int>(state.range(0)), state.range(1) / 100.0);
  run.TIMnumrm = static_cast<int>(state.range(2));
  SampleTIM(run, 0);
  for (auto _ : state) SampleTIM(run, 1);
  Counters(state, run);
}

BENCHMARK(BM_SetUp)->Args({2000, 30, 2})->Args({10000, 30, 2})->Args({10000, 30, 3})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sweep)
    ->Args({2000, 30, 1})
    ->Args({2000, 30, 2})
    ->Args({2000, 30, 3})
    ->Args({10000, 30, 1})
    ->Args({10000, 30, 2})
    ->Args({10000, 30, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvane
