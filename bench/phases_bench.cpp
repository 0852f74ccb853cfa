// Marker phases on a breeding-size pedigree: simulated founders and three
// generations of outbred full-sib families, markers on ten linkage groups
// (SNPs and four-allele markers alternating, 2 % missing scores). Times the
// marker checks (mode 1), the phase preparation (mode 2) and 100 chain
// sweeps of the phase sampler (mode 3), and reports the peak resident
// memory of the process per genotype (plant x marker), through mode 2 and
// after the sweeps (which add the phase counters of the chain). Run one size per
// process for the memory figure, e.g.
//   bench_phases --benchmark_filter='Phases/2000/1000'
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "../tests/support/pedigree_sim.h"
#include "markers/markers.h"
#include "markers/phases.h"

namespace {

using namespace morvane;

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void Phases(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  const int markers = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    std::string templ = (std::filesystem::temp_directory_path() / "phbenchXXXXXX").string();
    const std::string dir = mkdtemp(templ.data());
    std::ostringstream console;
    Run run;
    run.console_output = &console;
    run.project_dirF = dir;
    run.REDprint = 1;
    run.par.datafile = "bench.dat";
    run.rng.init_genrand(7);
    test::SimSpec spec;
    spec.n_founders = plants / 50;
    spec.generations = 3;
    spec.families_per_gen = plants / 100;
    spec.family_size = (plants - spec.n_founders) / (3 * spec.families_per_gen);
    spec.n_groups = 10;
    spec.markers_per_group = markers / 10;
    spec.spacing_cM = 100.0 / spec.markers_per_group;
    spec.n_alleles = 0;
    spec.missing = 0.02;
    {
      test::SimTruth truth;
      test::simulate_population(run, truth, spec);
    }
    const double genotypes = static_cast<double>(run.obs.size()) * run.par.n_markers;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    SampleMarkers(run, 1);
    auto t1 = std::chrono::steady_clock::now();
    SampleMarkers(run, 2);
    auto t2 = std::chrono::steady_clock::now();
    const double peak_mode2 = peak_mb();  // the peak never falls: this is the peak through mode 2
    for (int s = 0; s < 100; ++s) {
      run.par.iteration = s;
      run.par.length = 1000;
      SampleMarkers(run, 3);
    }
    auto t3 = std::chrono::steady_clock::now();
    state.PauseTiming();
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    state.counters["plants"] = static_cast<double>(run.obs.size());
    state.counters["mode1_s"] = secs(t0, t1);
    state.counters["mode2_s"] = secs(t1, t2);
    state.counters["mode3_per_sweep_ms"] = 1000.0 * secs(t2, t3) / 100.0;
    state.counters["peak_mode2_B_per_genotype"] = peak_mode2 * 1024.0 * 1024.0 / genotypes;
    state.counters["peak_MB"] = peak_mb();
    state.counters["peak_B_per_genotype"] = peak_mb() * 1024.0 * 1024.0 / genotypes;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(Phases)->Args({2000, 1000})->Args({1000, 1000})->Args({2000, 500})->Args({500, 200})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
