// One QTL update of the chain on a breeding-size pedigree: simulated founders
// and four generations of outbred full-sib families, markers on four linkage
// groups (SNPs and four-allele markers alternating, 2 % missing scores)
// prepared as a run prepares them (marker modes 1 and 2), one QTL in the
// middle of the first group and one trait simulated from its genotypes
// (a = 0.5, d = 0.2, residual SD 1). An update is the origin draw with
// phenotypes, the founder-allele draw and the effect draw: the per-QTL Gibbs
// draw (prior codes 3) or the joint draw of the means and all effects (codes
// 4). A few updates warm up, then each benchmark iteration times one update
// and the counters split it by sampler, in wall and in thread CPU
// milliseconds (the CPU figure is the steadier one on a shared machine). The
// operator new calls inside each sampler are counted by a replacement in this
// program (per update, after the warm-up). Peak resident memory is that of
// the process: run one case per process for its own figure, e.g.
//   bench_qtl --benchmark_filter='QtlUpdate/plants:2000/markers:400/joint:0/'
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <sstream>

#include "../tests/support/pedigree_sim.h"
#include "input/input.h"
#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/random.h"
#include "qtl/qtl.h"

#include "alloc_counter.h"

namespace {

using namespace morvane;

constexpr int kGroups = 4;
constexpr int kWarmup = 5;
constexpr double kMean = 10.0, kAdd = 0.5, kDom = 0.2;

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A prepared run with QTL slot 0 in the model and phenotypes simulated from
// its starting genotypes.
struct QtlSetup {
  std::ostringstream console;
  std::string dir;
  Run run;

  QtlSetup(int plants, int markers, bool joint) {
    std::string templ = (std::filesystem::temp_directory_path() / "qtlbenchXXXXXX").string();
    dir = mkdtemp(templ.data());
    RunParams& par = run.par;
    run.console_output = &console;
    run.project_dirF = dir;
    run.REDprint = 1;
    par.datafile = "bench.dat";
    par.maximQTL = 1;
    run.rng.init_genrand(7);

    test::SimSpec spec;
    spec.n_founders = plants / 50;
    spec.generations = 4;
    spec.families_per_gen = plants / 100;
    spec.family_size = (plants - spec.n_founders) / (4 * spec.families_per_gen);
    spec.n_groups = kGroups;
    spec.markers_per_group = markers / kGroups;
    spec.spacing_cM = 100.0 / spec.markers_per_group;
    spec.n_alleles = 0;
    spec.missing = 0.02;
    {
      test::SimTruth truth;
      test::simulate_population(run, truth, spec);
    }
    const int n = static_cast<int>(run.obs.size());

    // One trait, every plant phenotyped; founders of one cohort.
    par.n_traits = 1;
    for (IndivRecord& ind : run.obs) {
      ind.y_status.assign(1, 1);
      for (dvector* v : {&ind.y, &ind.y_obs, &ind.y_hat, &ind.tim_effect, &ind.tim_dom_effect}) v->assign(1, 0.0);
    }
    for (int k = 0; k < n; ++k)
      if (run.obs[static_cast<size_t>(k)].parent1 == 0) par.founder_list.push_back(k + 1);
    par.n_founders = static_cast<int>(par.founder_list.size());
    par.n_founder_alleles = 2 * par.n_founders;
    par.n_base_families = 1;
    par.cohort_has_founders = {1};
    IdentifyProgeny(run);
    find_desc(run);

    SampleMarkers(run, 1);
    SampleMarkers(run, 2);

    // Model settings and priors of one trait.
    par.addGENE = par.domGENE = joint ? 4 : 3;
    par.nuis_effects = allocmatrix(1, 1);
    par.nuis_effects[0][0] = kMean;
    par.var_err = {{1.0}};
    par.var_err_inv = {{1.0}};
    par.logdet_var_err = 0.0;
    par.var_phen = {{1.5}};
    par.varPOA = {{0.25}};
    par.varPOD = {{0.1}};
    par.var_qtl = allocmatrix(1, 1);
    par.mean_prior_mean = {kMean};
    par.mean_prior_var = {100.0};
    InitBoundaries(run.boundary, 1);
    run.boundary.lower_sd[0] = -10.0;
    run.boundary.upper_sd[0] = 10.0;

    // The QTL halfway between the two middle markers of group 1.
    InitQTL(run, 1, n, par.n_founders, 0, 1, par.n_markers, par.maximQTL);
    InitTempQTL(run);
    GeneRecord& g = run.gene[0];
    const int mid = run.chr[0].first_marker + spec.markers_per_group / 2;
    g.status = 1;
    g.chrom = 0;
    g.pos =
        0.5 * (run.mrkrlcs[static_cast<size_t>(mid - 1)].genome_pos + run.mrkrlcs[static_cast<size_t>(mid)].genome_pos);
    g.interval = FindQtlInterval(run, 0, g.pos);
    par.n_qtl = 1;
    g.allele_freq[0] = {0.5, 0.5};
    for (int f = 0; f < par.n_founders; ++f) {
      const int b = par.founder_list[static_cast<size_t>(f)] - 1;
      g.fpa[0][static_cast<size_t>(b)] = 2 * f;
      g.fpa[1][static_cast<size_t>(b)] = 2 * f + 1;
    }
    g.gtp_par[1][0] = kAdd;
    g.gtp_par[2][0] = kDom;
    GtpPar2GtpMeanAll(run, 0);
    ReMergeQTL(run, 0);
    SampleAlleleOrigin(run, 0, 0);
    SampleAlleleFounderPrior(run, 0);
    // The founder draw refreshes the founders' genotypes only; the
    // descendants follow their labels here, in pedigree order.
    for (int k = 0; k < n; ++k) UpdateQtlGenotype(run, 0, k);

    // Phenotypes from those genotypes; working phenotypes are the residuals.
    Rng sim;
    sim.init_genrand(11);
    for (int k = 0; k < n; ++k) {
      IndivRecord& ind = run.obs[static_cast<size_t>(k)];
      const double G = g.gtp_mean[static_cast<size_t>(g.genotype[static_cast<size_t>(k)])][0];
      ind.y_obs[0] = kMean + G + gasdev(sim);
      ind.y[0] = ind.y_obs[0] - kMean - G;
    }
  }

  ~QtlSetup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Wall and thread CPU nanoseconds and operator new calls of one sampler,
// summed over updates. The CPU time is the steadier figure on a shared
// machine.
double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

struct Part {
  double ns = 0.0, cpu_ns = 0.0;
  long news = 0;
  template <class F>
  void time(F f) {
    const long before = g_news;
    const double c0 = thread_cpu_ns();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    cpu_ns += thread_cpu_ns() - c0;
    news += g_news - before;
    ns += static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  }
};

// Largest departure of the working phenotypes from the phenotypes less the
// overall mean and the QTL's genotype means (0 up to rounding while the
// samplers keep that invariant).
double WorkingPhenotypeError(const Run& run) {
  const GeneRecord& g = run.gene[0];
  double worst = 0.0;
  for (size_t k = 0; k < run.obs.size(); ++k) {
    const IndivRecord& ind = run.obs[k];
    const double expect = ind.y_obs[0] - run.par.nuis_effects[0][0] - g.gtp_mean[static_cast<size_t>(g.genotype[k])][0];
    worst = std::max(worst, std::fabs(ind.y[0] - expect));
  }
  return worst;
}

void QtlUpdate(benchmark::State& state) {
  const int plants = static_cast<int>(state.range(0));
  const int markers = static_cast<int>(state.range(1));
  const bool joint = state.range(2) != 0;
  QtlSetup setup(plants, markers, joint);
  Run& run = setup.run;
  Part origins, founders, effects;
  auto update = [&](bool timed) {
    Part scratch;
    (timed ? origins : scratch).time([&] { SampleAlleleOrigin(run, 0, 1); });
    (timed ? founders : scratch).time([&] { SampleAlleleFounder(run, 0); });
    (timed ? effects : scratch).time([&] {
      if (joint)
        SampleGtpPar_MV(run);
      else
        SampleGtpPar(run, 0);
    });
    ++run.par.iteration;
  };
  run.par.iteration = 0;
  for (int w = 0; w < kWarmup; ++w) update(false);
  long updates = 0;
  for (auto _ : state) {
    update(true);
    ++updates;
  }
  const double u = static_cast<double>(updates);
  state.counters["plants"] = static_cast<double>(run.obs.size());
  state.counters["markers"] = run.par.n_markers;
  // Mean length of the descendant lists the origin and founder draws walk.
  state.counters["desc_per_plant"] = static_cast<double>(run.par.n_desc) / static_cast<double>(run.obs.size());
  state.counters["origins_ms"] = origins.ns / u * 1e-6;
  state.counters["founders_ms"] = founders.ns / u * 1e-6;
  state.counters["effects_ms"] = effects.ns / u * 1e-6;
  state.counters["update_ms"] = (origins.ns + founders.ns + effects.ns) / u * 1e-6;
  state.counters["origins_cpu_ms"] = origins.cpu_ns / u * 1e-6;
  state.counters["founders_cpu_ms"] = founders.cpu_ns / u * 1e-6;
  state.counters["effects_cpu_ms"] = effects.cpu_ns / u * 1e-6;
  state.counters["update_cpu_ms"] = (origins.cpu_ns + founders.cpu_ns + effects.cpu_ns) / u * 1e-6;
  state.counters["news_origins"] = static_cast<double>(origins.news) / u;
  state.counters["news_founders"] = static_cast<double>(founders.news) / u;
  state.counters["news_effects"] = static_cast<double>(effects.news) / u;
  state.counters["a"] = run.gene[0].gtp_par[1][0];
  state.counters["d"] = run.gene[0].gtp_par[2][0];
  state.counters["y_error"] = WorkingPhenotypeError(run);
  state.counters["peak_MB"] = peak_mb();
}

// Arguments: plants, markers, joint effect draw (0 per-QTL codes 3, 1 joint
// codes 4).
BENCHMARK(QtlUpdate)
    ->ArgNames({"plants", "markers", "joint"})
    ->Args({500, 100, 0})
    ->Args({500, 100, 1})
    ->Args({500, 400, 0})
    ->Args({500, 400, 1})
    ->Args({2000, 100, 0})
    ->Args({2000, 100, 1})
    ->Args({2000, 400, 0})
    ->Args({2000, 400, 1})
    ->Iterations(500)
    ->Unit(benchmark::kMillisecond);

}  // namespace
