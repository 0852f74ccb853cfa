// Reversible jumps over the number of genes of the finite polygenic model,
// run on their prior (no phenotypes): the number of genes must follow its
// truncated Poisson prior (uniform for priorFPM 0) and the frequencies of the
// genes in the model their uniform prior between the bounds. The state is
// checked after every step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "fpm_fixture.h"

namespace morvane::fpmtest {
namespace {

std::vector<Plant> UnphenotypedPedigree() {
  std::vector<Plant> p;
  for (int f = 0; f < 4; ++f) p.push_back({0, 0, 9, 0.0});
  for (int k = 0; k < 6; ++k) p.push_back({1 + (k % 2) * 2, 2 + (k % 2) * 2, 9, 0.0});
  p.push_back({5, kSelfed, 9, 0.0});
  return p;
}

// The state every step must leave: the counter equals the genes in the
// model, no slot beyond the limit, every genotype the one its labels give,
// the frequencies inside the bounds and summing to 1.
void CheckState(const Run& run) {
  const RunParams& par = run.par;
  int n = 0;
  ASSERT_LE(static_cast<int>(run.polygene.size()), par.maximFPM);
  for (const GeneRecord& g : run.polygene) {
    if (g.status == 0) continue;
    ++n;
    ASSERT_GE(g.allele_freq[0][0], run.boundary.freq_lower - 1e-12);
    ASSERT_LE(g.allele_freq[0][0], run.boundary.freq_upper + 1e-12);
    ASSERT_NEAR(g.allele_freq[0][0] + g.allele_freq[0][1], 1.0, 1e-12);
    for (size_t k = 0; k < run.obs.size(); ++k) ASSERT_EQ(LabelGenotype(g, static_cast<int>(k)), g.genotype[k]);
  }
  ASSERT_EQ(n, par.n_fpm);
}

TEST(FpmJumps, PriorOnlyRunsFollowTheTruncatedPoissonAndUniformFrequencies) {
  struct Case {
    int code;
    double prior;
  };
  const int M = 4;
  for (const Case c : {Case{2, 0.0}, Case{2, 0.5}, Case{2, 2.0}, Case{5, 0.0}, Case{5, 0.5}, Case{5, 2.0}}) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << ", priorFPM " << c.prior);
    FpmRun f(UnphenotypedPedigree(), 1, M, c.code, 1.0, 1234);
    f.run.par.priorFPM = c.prior;
    SampleFPM(f.run, 0);
    // Not shortened under the sanitizers: the per-gene scheme (code 2)
    // visits the rarer counts in few long excursions.
    const int sweeps = 60000;
    std::vector<std::vector<double>> at(M + 1, std::vector<double>(static_cast<size_t>(sweeps), 0.0));
    std::vector<double> freq;
    for (int s = 0; s < sweeps; ++s) {
      SampleFPM(f.run, 1);
      CheckState(f.run);
      if (HasFatalFailure()) return;
      at[static_cast<size_t>(f.run.par.n_fpm)][static_cast<size_t>(s)] = 1.0;
      if (s % 5 == 0)
        for (const GeneRecord& g : f.run.polygene)
          if (g.status != 0) freq.push_back(g.allele_freq[0][0]);
    }
    std::vector<double> prior(M + 1, 1.0);
    if (c.prior > 0) DistPoisson(M, "priorFPM", prior.data(), c.prior);
    double sum = 0.0;
    for (double v : prior) sum += v;
    std::printf("[prior-only jumps] code %d priorFPM %.1f: P(k) observed / expected:", c.code, c.prior);
    for (int k = 0; k <= M; ++k)
      std::printf(" %d: %.4f/%.4f", k, Mean(at[static_cast<size_t>(k)]), prior[static_cast<size_t>(k)] / sum);
    std::printf("\n");
    for (int k = 0; k <= M; ++k)
      EXPECT_NEAR(Mean(at[static_cast<size_t>(k)]), prior[static_cast<size_t>(k)] / sum, 5 * BatchSE(at[static_cast<size_t>(k)]) + 0.006)
          << k << " genes";
    // Uniform on (0.05, 0.95): mean 0.5, a quarter below 0.275.
    ASSERT_GT(freq.size(), 1000u);
    double below = 0.0;
    for (double x : freq) below += x < 0.275;
    std::printf("[prior-only jumps]   frequencies in the model: mean %.4f (0.5), share below 0.275 %.4f (0.25)\n",
                Mean(freq), below / static_cast<double>(freq.size()));
    EXPECT_NEAR(Mean(freq), 0.5, 0.02);
    EXPECT_NEAR(below / static_cast<double>(freq.size()), 0.25, 0.025);
    // Births and deaths were both proposed and accepted.
    EXPECT_GT(f.run.acc.acc_RJfpm[1], 0);
    EXPECT_GT(f.run.acc.acc_RJfpm[3], 0);
  }
}

// The jumps and the joint effect draw take X'X from a cache kept between
// proposals. After every step of a random sequence (chain sweeps with births,
// deaths and updates, and edits of the genotypes, births, deaths and allele
// relabellings made by hand, including heterozygote swaps and new slots) the
// cached normal equations must equal a full build from the design.
TEST(FpmJumps, CachedNormalEquationsEqualTheFullBuildAfterAnySequenceOfSteps) {
  struct Case {
    int dom_code;  // 0: additive columns only
    int traits;
  };
  std::vector<Plant> ped;
  Rng sim;
  sim.init_genrand(17);
  for (int f = 0; f < 8; ++f) ped.push_back({0, 0, 1, gasdev(sim)});
  for (int k = 0; k < 40; ++k)
    ped.push_back({1 + 2 * (k % 4), 2 + 2 * (k % 4), k % 7 == 3 ? 9 : 1, 0.4 * (k % 3) + gasdev(sim)});
  for (const Case cs : {Case{5, 1}, Case{0, 1}, Case{5, 2}}) {
    SCOPED_TRACE(testing::Message() << "dominance code " << cs.dom_code << ", traits " << cs.traits);
    FpmRun f(ped, 1, 7, 5, 1.0, 99, cs.traits);
    f.run.par.domFPM = cs.dom_code;
    f.run.par.priorFPM = 3.0;
    SampleFPM(f.run, 0);
    int checked = 0;
    for (int step = 0; step < 400; ++step) {
      const double u = sim.genrand_real3();
      if (u < 0.5) {
        SampleFPM(f.run, 1);
      } else {
        GeneSetScope scope(f.run);
        morvane::Run& run = f.run;
        const int q = static_cast<int>(sim.genrand_real3() * static_cast<double>(run.gene.size() + 1));
        if (q >= static_cast<int>(run.gene.size()) || u < 0.6) {
          // A birth by hand (an appended slot when there is room).
          int s = -1;
          for (size_t i = 0; i < run.gene.size(); ++i)
            if (run.gene[i].status == 0) s = static_cast<int>(i);
          if (s < 0) s = AppendGeneSlot(run);
          if (s < 0) continue;
          run.gene[static_cast<size_t>(s)].status = 1;
          for (auto& x : run.gene[static_cast<size_t>(s)].genotype) x = static_cast<std::int8_t>(sim.genrand_real3() * 4);
        } else if (u < 0.7) {
          run.gene[static_cast<size_t>(q)].status = 0;
        } else if (u < 0.8) {
          // The alleles relabelled: every code x becomes 3 - x.
          if (run.gene[static_cast<size_t>(q)].status != 0) SwitchSignQTL(run, q);
        } else {
          // A few plants change code (1 <-> 2 changes no column value), or
          // most of them.
          const double share = u < 0.9 ? 0.1 : 0.6;
          for (auto& x : run.gene[static_cast<size_t>(q)].genotype)
            if (sim.genrand_real3() < share) x = static_cast<std::int8_t>(sim.genrand_real3() * 4);
        }
        run.par.n_qtl = CountQTLInModel(run);
      }
      GeneSetScope scope(f.run);
      morvane::Run& run = f.run;
      QtlMVWork& mv = run.mv;
      const int k = CountQTLInModel(run);
      const int c = QtlColumnsPerQTL(run.par) * k + 1;
      const int T = cs.traits;
      ReserveMVarrays(run, k);
      QtlPriorPrecisions(run, k, mv.V0A, mv.V0D);
      const int n = LoadQtlPhenotypes(run, mv.Y);
      QtlNormalEquations(run, n, c, mv.V0A, mv.V0D, mv.XRXo, mv.XRyo);
      ASSERT_EQ(ConstructXqtl(run, mv.X, -1), n);
      QtlNormalEquationsFromDesign(run, n, c, mv.V0A, mv.V0D, mv.XRXn, mv.XRyn);
      for (int i = 0; i < T * c; ++i) {
        ASSERT_NEAR(mv.XRyo[static_cast<size_t>(i)], mv.XRyn[static_cast<size_t>(i)], 1e-10) << "step " << step;
        for (int j = 0; j < T * c; ++j)
          ASSERT_NEAR(mv.XRXo[static_cast<size_t>(i)][static_cast<size_t>(j)],
                      mv.XRXn[static_cast<size_t>(i)][static_cast<size_t>(j)], 1e-10)
              << "step " << step << " entry " << i << "," << j << " with " << k << " genes";
      }
      checked += k > 0;
    }
    EXPECT_GT(checked, 200);
    EXPECT_GT(f.run.acc.acc_RJfpm[1], 0);
    EXPECT_GT(f.run.acc.acc_RJfpm[3], 0);
  }
}

}  // namespace
}  // namespace morvane::fpmtest
