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

}  // namespace
}  // namespace morvane::fpmtest
