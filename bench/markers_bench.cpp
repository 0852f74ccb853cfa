// Marker check on a breeding-size population: about 2,000 pedigreed plants
// (60 founders, three generations of full-sib families), 500 marker loci with
// 2 to 20 alleles, 5 % missing scores and 1.5 % planted genotyping errors.
// Times mode 1 of the marker preparation (coding, cleaning, segregation
// stages 0 to 2, reports), and the segregation check alone with and without
// the neighbourhood cache. A third benchmark shows how the segregation check
// scales with the number of plants at a fixed error rate (1 %): its time per
// plant and marker must stay flat from 4,000 to 16,000 plants.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "markers/marker_common.h"
#include "markers/markers.h"
#include "numlib/format.h"
#include "records/run.h"

namespace {

using namespace morvane;

constexpr int kFounders = 60;
constexpr int kIndividuals = 2000;
constexpr int kMarkers = 500;

struct Population {
  Run run;
  std::ostringstream console;
  std::string dir;
  int planted = 0;
  ~Population() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// Builds the pedigree and the raw scores of the data-file reader: n_ind
// plants, n_markers loci, 5 % missing scores and a fraction error_rate of
// genotypes with one allele replaced at random.
void build(Population& pop, int n_markers, int n_ind = kIndividuals, double error_rate = 0.015) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Run& run = pop.run;
  std::string templ = (std::filesystem::temp_directory_path() / "mkbenchXXXXXX").string();
  pop.dir = mkdtemp(templ.data());
  run.project_dirF = pop.dir;
  run.console_output = &pop.console;
  run.par.n_individuals = n_ind;
  run.par.n_markers = n_markers;
  run.par.nullalleleP.assign(1, '$');
  run.par.nullalleleC.assign(2, '$');
  run.par.datafile = "bench.dat";
  run.par.MSegAlpha = 0.001;
  run.obs.assign(static_cast<size_t>(n_ind), IndivRecord());
  for (int i = 0; i < n_ind; ++i) {
    IndivRecord& r = run.obs[static_cast<size_t>(i)];
    r.name = strfmt("P%d", i + 1);
    if (i < kFounders) continue;
    // Full-sib families of 20 from parents of the earlier generations.
    const int family = (i - kFounders) / 20;
    std::mt19937 frng(static_cast<unsigned>(family) * 7919u + 17u);
    const int pool = kFounders + 20 * std::max(0, family - 5);
    std::uniform_int_distribution<int> pick(0, std::max(pool, kFounders) - 1);
    int a = pick(frng), b = pick(frng);
    if (a == b) b = (b + 1) % kFounders;
    r.parent1 = a + 1;
    r.parent2 = b + 1;
    r.inbred_source = b + 1;
  }
  run.chr.assign(1, ChromRecord());
  run.chr[0].included = 1;
  run.chr[0].n_loci = n_markers;
  run.chr[0].first_marker = 0;
  run.chr[0].last_marker = n_markers - 1;
  run.par.max_alleles = 21;
  run.mrkrlcs.assign(static_cast<size_t>(n_markers), MarkerLocus());
  const size_t ni = static_cast<size_t>(n_ind);
  for (int m = 0; m < n_markers; ++m) {
    MarkerLocus& L = run.mrkrlcs[static_cast<size_t>(m)];
    L.name = strfmt("M%d", m + 1);
    L.group = 0;
    L.genome_pos = 100.0 + 0.002 * m;
    L.allele1.assign(ni, 0);
    L.allele2.assign(ni, 0);
    L.orig_allele1.assign(ni, 0);
    L.orig_allele2.assign(ni, 0);
    L.error_code.assign(ni, -1);
    // Most loci are bi-allelic SNPs; one in five is a multi-allelic SSR.
    const int n_alleles = m % 5 == 0 ? 4 + m % 17 : 2;
    std::uniform_int_distribution<int> allele(1, n_alleles);
    for (size_t i = 0; i < ni; ++i) {
      const IndivRecord& r = run.obs[i];
      if (r.parent1 == 0) {
        L.allele1[i] = allele(rng);
        L.allele2[i] = allele(rng);
      } else {
        const size_t p = static_cast<size_t>(r.parent1 - 1), q = static_cast<size_t>(r.parent2 - 1);
        L.allele1[i] = u(rng) < 0.5 ? L.allele1[p] : L.allele2[p];
        L.allele2[i] = u(rng) < 0.5 ? L.allele1[q] : L.allele2[q];
      }
    }
    // Errors and missing scores go in after the inheritance, so that the
    // errors are not passed on.
    for (size_t i = 0; i < ni; ++i) {
      const double r = u(rng);
      if (r < 0.05) {
        L.allele1[i] = L.allele2[i] = 0;
      } else if (r < 0.05 + error_rate) {
        L.allele2[i] = allele(rng);
        ++pop.planted;
      }
    }
  }
}

const Population& population(int n_markers) {
  static Population full, part;
  Population& pop = n_markers == kMarkers ? full : part;
  if (pop.run.obs.empty()) build(pop, n_markers);
  return pop;
}

void BM_MarkerPreparationMode1(benchmark::State& state) {
  const Population& pop = population(kMarkers);
  const bool logs = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run = pop.run;
    std::ostringstream console;
    run.console_output = &console;
    run.REDprint = logs ? 0 : 1;
    std::filesystem::remove(pop.dir + "/marker.log");
    state.ResumeTiming();
    SampleMarkers(run, 1);
    benchmark::DoNotOptimize(run.mrkrlcs[0].error_code.data());
  }
  state.counters["planted_errors"] = pop.planted;
}
BENCHMARK(BM_MarkerPreparationMode1)->Arg(0)->Arg(1)->ArgNames({"logs"})->Unit(benchmark::kMillisecond)->Iterations(2);

// The segregation stages alone on 50 loci, with and without the cache.
void BM_SegregationCache(benchmark::State& state) {
  const Population& pop = population(50);
  const bool cache = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run = pop.run;
    std::ostringstream console;
    run.console_output = &console;
    run.REDprint = 1;
    CodeMarkerAlleles(run);
    CleanSpuriousAlleles(run);
    state.ResumeTiming();
    mk::marker_segregation(run, 0, cache);
    mk::marker_segregation(run, 1, cache);
    run.par.MSegAlpha = 0.0;
    mk::marker_segregation(run, 2, cache);
    benchmark::DoNotOptimize(run.mrkrlcs[0].error_code.data());
  }
}
BENCHMARK(BM_SegregationCache)->Arg(1)->Arg(0)->ArgNames({"cache"})->Unit(benchmark::kMillisecond)->Iterations(1);

// Segregation stages 0 to 2 (MSegAlpha 0.001, then 0) on 100 loci at 4,000,
// 8,000 and 16,000 plants with 1 % planted errors, without logs and with the
// marker log written. The counter us_per_genotype is the time per plant and
// marker.
void BM_SegregationScaling(benchmark::State& state) {
  const int n_ind = static_cast<int>(state.range(0));
  const bool logs = state.range(1) != 0;
  constexpr int n_markers = 100;
  static std::map<int, std::unique_ptr<Population>> pops;
  std::unique_ptr<Population>& pop = pops[n_ind];
  if (!pop) {
    pop = std::make_unique<Population>();
    build(*pop, n_markers, n_ind, 0.01);
    CodeMarkerAlleles(pop->run);
    CleanSpuriousAlleles(pop->run);
  }
  for (auto _ : state) {
    state.PauseTiming();
    Run run = pop->run;
    std::ostringstream console;
    run.console_output = &console;
    run.REDprint = logs ? 0 : 1;
    std::filesystem::remove(pop->dir + "/marker.log");
    state.ResumeTiming();
    MarkerSegregation(run, 0);
    MarkerSegregation(run, 1);
    run.par.MSegAlpha = 0.0;
    MarkerSegregation(run, 2);
    benchmark::DoNotOptimize(run.mrkrlcs[0].error_code.data());
  }
  state.counters["planted_errors"] = pop->planted;
  state.counters["us_per_genotype"] = benchmark::Counter(
      static_cast<double>(n_ind) * n_markers / 1e6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SegregationScaling)
    ->ArgsProduct({{4000, 8000, 16000}, {0, 1}})
    ->ArgNames({"plants", "logs"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
