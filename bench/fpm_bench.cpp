// Finite polygenic model: one sweep (SampleFPM(1)) with 10 genes on 1,000 and
// 5,000 plants, in two pedigree shapes: three generations of full-sib
// families (short descendant lists) and ten generations of random mating
// (every early plant has most later plants below it; the origin and founder
// draws walk only the plants that carry the changed plant's labels, about
// one per later generation, so the cost per plant stays flat as the
// pedigree grows). Both modes:
// the number of genes fixed (indicFPM 2) and sampled (indicFPM 1, maximFPM
// 10, starting from 10 genes). Counters: plants, genes in the model, peak
// resident memory of the process (MB). BM_FpmJump times one birth or death
// proposal.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <vector>

#include "../tests/fpm/fpm_fixture.h"

namespace morvane {
namespace {

using fpmtest::FpmRun;
using fpmtest::Plant;

double PeakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// shape 0: founders (4%), full-sib families of 10, then families of 19 from
// pairs of plants of different families. shape 1: 100 founders, then nine
// generations of random mating among the previous generation's plants.
// Phenotypes carry ten additive genes (a = 0.3, frequency 0.5, Mendelian
// transmission) and a normal residual of variance 0.5, so that the sampled
// number of genes stays near ten.
void AddPhenotypes(std::vector<Plant>& p, Rng& sim) {
  constexpr int kGenes = 10;
  std::vector<std::array<int, 2 * kGenes>> alleles(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    double g = 0.0;
    for (int k = 0; k < kGenes; ++k)
      for (int h = 0; h < 2; ++h) {
        const int parent = h == 0 ? p[i].p1 : (p[i].p2 > 0 ? p[i].p2 : p[i].p1);
        int& a = alleles[i][static_cast<size_t>(2 * k + h)];
        a = parent == 0 ? sim.genrand_real3() < 0.5
                        : alleles[static_cast<size_t>(parent - 1)][static_cast<size_t>(2 * k + (sim.genrand_real3() < 0.5))];
        g += a == 0 ? 0.15 : -0.15;
      }
    p[i].y = 10.0 + g + std::sqrt(0.5) * gasdev(sim);
  }
}

std::vector<Plant> Pedigree(int plants, int shape) {
  Rng sim;
  sim.init_genrand(99);
  std::vector<Plant> p;
  auto phen = [] { return 0.0; };
  if (shape == 0) {
    const int founders = plants / 25;
    for (int f = 0; f < founders; ++f) p.push_back({0, 0, 1, phen()});
    const int fams = founders / 2;
    for (int fam = 0; fam < fams; ++fam)
      for (int k = 0; k < 10; ++k) p.push_back({2 * fam + 1, 2 * fam + 2, 1, phen()});
    const int g1 = founders, n1 = fams * 10;
    while (static_cast<int>(p.size()) < plants) {
      const int a = g1 + 1 + static_cast<int>(sim.genrand_real3() * n1);
      const int b = g1 + 1 + static_cast<int>(sim.genrand_real3() * n1);
      if ((a - g1 - 1) / 10 == (b - g1 - 1) / 10) continue;
      for (int k = 0; k < 19 && static_cast<int>(p.size()) < plants; ++k) p.push_back({a, b, 1, phen()});
    }
  } else {
    const int per = plants / 10;
    for (int f = 0; f < per; ++f) p.push_back({0, 0, 1, phen()});
    for (int g = 1; g < 10; ++g) {
      const int first = (g - 1) * per + 1;
      for (int k = 0; k < per; ++k) {
        const int a = first + static_cast<int>(sim.genrand_real3() * per);
        int b = first + static_cast<int>(sim.genrand_real3() * per);
        if (b == a) b = first + (b - first + 1) % per;
        p.push_back({a, b, 1, phen()});
      }
    }
  }
  AddPhenotypes(p, sim);
  return p;
}

void BM_FpmSweep(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  const int shape = static_cast<int>(state.range(1));
  const int mode = static_cast<int>(state.range(2));
  FpmRun f(Pedigree(plants, shape), mode, 10, 5, 1.0, 7);
  f.run.par.priorFPM = 10.0;
  f.run.par.n_fpm = 10;
  f.run.par.length = 1 << 30;
  SampleFPM(f.run, 0);
  for (int s = 0; s < 3; ++s) SampleFPM(f.run, 1);
  for (auto _ : state) {
    SampleFPM(f.run, 1);
    ++f.run.par.iteration;
  }
  state.counters["plants"] = plants;
  state.counters["genes"] = f.run.par.n_fpm;
  state.counters["peak_MB"] = PeakMB();
}

BENCHMARK(BM_FpmSweep)
    ->ArgNames({"plants", "shape", "mode"})
    ->ArgsProduct({{1000, 5000}, {0, 1}, {2, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The cost of one reversible-jump proposal of the finite polygenic model:
// sweeps that are births or deaths only (probability 1/2 each), additive and
// dominance columns (code 5), 10 or 40 genes (maximFPM and the prior mean),
// three-generation families. Between proposals nothing but the jump changes
// the genes, as between consecutive jump sweeps of a chain.
void BM_FpmJump(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  const int genes = static_cast<int>(state.range(1));
  FpmRun f(Pedigree(plants, 0), 1, genes, 5, 1.0, 7);
  f.run.par.priorFPM = genes;
  f.run.par.n_fpm = genes;
  f.run.par.length = 1 << 30;
  SampleFPM(f.run, 0);
  f.run.fpm->mv.pB = f.run.fpm->mv.pD = 0.5;
  for (int s = 0; s < 3; ++s) SampleFPM(f.run, 1);
  for (auto _ : state) {
    SampleFPM(f.run, 1);
    ++f.run.par.iteration;
  }
  state.counters["plants"] = plants;
  state.counters["genes"] = f.run.par.n_fpm;
  state.counters["peak_MB"] = PeakMB();
}

BENCHMARK(BM_FpmJump)
    ->ArgNames({"plants", "genes"})
    ->ArgsProduct({{1000, 5000}, {10, 40}})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace morvane
