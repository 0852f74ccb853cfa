// IBD mode on simulated outbred pedigrees of 1,000 and 5,000 plants with
// 1,000 markers on 10 linkage groups of 100 cM (founders and two generations
// of full-sib families of 20, four alleles per marker, 2 % missing scores, no
// phenotypes): one position of a "1cM" grid, timed sweeps of the chain as it
// runs them in IBD mode (the joint phase and QTL-origin block over the
// position's linkage group; origins, canonical orientation and counting),
// then the writers of the position.
//
// Counters: CPU milliseconds per sweep of each part; peak memory; the text
// the writers leave for one position (relationship matrices of every plant
// and founder-allele probabilities, or with 100 plants selected by writeGTP
// their founder relationship file and probabilities); the number of positions of the 1 cM grid
// and the hours a run of 1,000 sweeps per position at that grid takes
// (positions x 1,000 x the CPU time per sweep). Run one case, e.g.
//   bench_ibd --benchmark_filter='IbdPosition/plants:5000/selected:0'
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include "../tests/qtl/qtl_sim.h"
#include "qtl/ibd.h"
#include "qtl/phase_block_qtl.h"

namespace {

using namespace morvane;

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

qtltest::PopulationSpec Design(int plants) {
  qtltest::PopulationSpec ps;
  test::SimSpec& sim = ps.sim;
  sim.n_founders = plants / 21;
  sim.generations = 2;
  sim.family_size = 20;
  sim.families_per_gen = (plants - sim.n_founders) / (2 * sim.family_size);
  sim.n_groups = 10;
  sim.markers_per_group = 100;
  sim.spacing_cM = 100.0 / (sim.markers_per_group - 1);
  sim.n_alleles = 4;
  sim.missing = 0.02;
  sim.seed = 21;
  ps.maximQTL = 1;
  ps.phenotyped = false;
  ps.seed = 13;
  return ps;
}

void IbdPosition(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  const int selected = static_cast<int>(state.range(1));
  qtltest::QtlPopulation pop(Design(plants));
  Run& run = pop.run;
  RunParams& par = run.par;
  par.model.indicQTL = 2;
  par.addGENE = par.domGENE = 0;
  par.length = 1 << 30;
  par.fixQTLpos = "1cM";
  par.n_pos_ibd = IbdPositionList(run, par.fixQTLpos, pop.console, &par.pos_ibd);
  // A position in the middle of the first group.
  par.pos_ibd[0] = run.chr[0].first_pos + 0.5 * (run.chr[0].last_pos - run.chr[0].first_pos);
  // writeGTP: the last `selected` plants (0: none, matrices of every plant).
  for (int k = static_cast<int>(run.obs.size()) - 1; k >= 0 && par.n_wrtgtp < selected; --k) {
    run.obs[static_cast<size_t>(k)].wrtgtp = 1;
    ++par.n_wrtgtp;
  }
  StartIbdPosition(run, 0);

  double phases_ns = 0.0, ibd_ns = 0.0;
  long sweeps = 0;
  par.iteration = 0;
  for (auto _ : state) {
    double c = thread_cpu_ns();
    SampleIbdMarkers(run);
    phases_ns += thread_cpu_ns() - c;
    c = thread_cpu_ns();
    SampleQTL(run, 1, 0.0);
    ibd_ns += thread_cpu_ns() - c;
    ++par.iteration;
    ++sweeps;
  }
  const double write0 = thread_cpu_ns();
  FinishIbdPosition(run);
  const double write_s = (thread_cpu_ns() - write0) * 1e-9;
  double bytes = 0.0, fap_bytes = 0.0;
  for (const auto& e : std::filesystem::directory_iterator(run.project_dirF))
    if (e.path().extension() == ".ibd" || e.path().extension() == ".flx") {
      bytes += static_cast<double>(e.file_size());
      if (e.path().filename().string().rfind("fap", 0) == 0) fap_bytes += static_cast<double>(e.file_size());
      std::filesystem::remove(e.path());
    }
  const double n = static_cast<double>(sweeps);
  const double sweep_ms = (phases_ns + ibd_ns) / n * 1e-6;
  state.counters["plants"] = static_cast<double>(run.obs.size());
  state.counters["markers"] = par.n_markers;
  state.counters["phases_ms"] = phases_ns / n * 1e-6;
  state.counters["ibd_ms"] = ibd_ns / n * 1e-6;
  state.counters["sweep_ms"] = sweep_ms;
  state.counters["write_s"] = write_s;
  state.counters["output_MB"] = bytes / 1e6;
  state.counters["fap_MB"] = fap_bytes / 1e6;
  state.counters["positions"] = par.n_pos_ibd;
  state.counters["run_h_1000_sweeps"] = par.n_pos_ibd * 1000.0 * sweep_ms / 3.6e6;
  state.counters["peak_MB"] = peak_mb();
}

// Arguments: plants, plants selected with writeGTP (0: the matrices of every
// plant are written).
BENCHMARK(IbdPosition)
    ->ArgNames({"plants", "selected"})
    ->Args({1000, 0})
    ->Args({1000, 100})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IbdPosition)
    ->ArgNames({"plants", "selected"})
    ->Args({5000, 0})
    ->Args({5000, 100})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
