// The infinitesimal model end to end: Morvane samples the polygenic effects
// of the example's pedigree, writes them, and Tallyra reads them back.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace morvane::e2e {
namespace {

TEST(EndToEndPolygenic, EffectsAndCohortVariancesAreWrittenAndRead) {
  ExampleRun first("nuisance"), second("nuisance");
  for (ExampleRun* run : {&first, &second}) {
    run->Set("length", "1000");
    run->Set("indicTIM", "1");
    run->Set("TIMnumrm", "1");
    run->Set("writeGTP", "all");
    run->Set("VARgroup", "1");
    run->Set("seed", "4242");
    const ExampleRun::Result r = run->Morvane();
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(InOrder(r.console, {"\nTIM: included", "READ SAMPLES ON TIM breeding values",
                                    "READ SAMPLES ON TIM COHORT VARIANCES"}));
  }
  const auto genpar = SampleRows(first.file("genpar.out"));
  const auto tim = SampleRows(first.file("tim.out"));
  const auto names = SampleRows(first.file("wrtgtp.nms"));
  ASSERT_EQ(genpar.size(), 100u);
  ASSERT_EQ(tim.size(), genpar.size());
  EXPECT_EQ(tim[0].size(), 2 * names.size());  // two traits per plant
  EXPECT_EQ(SampleRows(first.file("cohtim.out")).size(), genpar.size());
  // The polygenic variance of yield (after iteration, log likelihood, two
  // means and three residual entries) moves once it is sampled.
  EXPECT_NE(genpar[10][7], genpar[50][7]);
  EXPECT_FALSE(ReadFile(first.file("inbrcoef.out")).empty());
  // Same seed, same samples.
  for (const char* f : {"genpar.out", "tim.out", "cohtim.out"})
    EXPECT_EQ(ReadFile(first.file(f)), ReadFile(second.file(f))) << f;
}

}  // namespace
}  // namespace morvane::e2e
