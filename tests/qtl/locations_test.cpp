// The joint moves of position and origins without information in the
// phenotypes (no plant is phenotyped, so the phenotype terms cancel) must
// keep a QTL at the map's prior over its group: interval masses from the
// prior densities, positions uniform within an interval, also at the group's
// ends where the wide step is reflected.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qtl_sim.h"

namespace morvane {
namespace {

// Group 0: five intervals of 10 cM; the third has kDense times the prior
// density of the others.
constexpr double kDense = 8.0;
constexpr double kGroupMass = 40.0 + 10.0 * kDense;

qtltest::PopulationSpec LocationSpec() {
  qtltest::PopulationSpec ps;
  ps.sim.n_founders = 8;
  ps.sim.generations = 2;
  ps.sim.families_per_gen = 4;
  ps.sim.family_size = 8;
  ps.sim.n_groups = 2;
  ps.sim.markers_per_group = 6;
  ps.sim.spacing_cM = 10.0;
  ps.sim.seed = 43;
  ps.seed = 43;
  ps.phenotyped = false;
  ps.map_weight.assign(12, 1.0);
  ps.map_weight[2] = kDense;
  return ps;
}

TEST(QtlLocations, JointMovesWithoutPhenotypesSampleThePositionPrior) {
  struct Case {
    const char* what;
    bool wide_only;
  };
  const Case cases[] = {
      {"wide joint move alone", true},
      {"joint moves of the sweep (window table, then wide)", false},
  };
  // Bins: the five intervals, then the outer half of each end interval.
  const std::vector<double> expected = {10.0 / kGroupMass, 10.0 / kGroupMass, 10.0 * kDense / kGroupMass,
                                        10.0 / kGroupMass, 10.0 / kGroupMass, 5.0 / kGroupMass,
                                        5.0 / kGroupMass};
  constexpr int kMoves = 20000, kBatches = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qtltest::QtlPopulation p(LocationSpec());
    morvane::Run& run = p.run;
    SampleQTL(run, 0, 0.0);
    const double start = run.mrkrlcs[0].genome_pos;
    p.Place(0, 0, start + 0.05);
    SampleAlleleFounderPrior(run, 0);
    SampleAlleleOrigin(run, 0, 0);
    std::vector<std::vector<double>> batch(kBatches, std::vector<double>(expected.size(), 0.0));
    for (int s = 0; s < kMoves; ++s) {
      if (c.wide_only) {
        AddQTL(run, 0);
        YPenetProb(run, 0);
        SampleLocationWideGTP(run, 0);
        SubQTL(run, 0);
      } else {
        SampleLocationGTP(run);
      }
      const double cM = 100.0 * (run.gene[0].pos - start);
      ASSERT_EQ(run.gene[0].chrom, 0);
      ASSERT_TRUE(cM >= 0.0 && cM < 50.0) << cM;
      std::vector<double>& b = batch[static_cast<size_t>(s * kBatches / kMoves)];
      b[static_cast<size_t>(cM / 10.0)] += 1;
      if (cM < 5.0) b[5] += 1;
      if (cM >= 45.0) b[6] += 1;
    }
    EXPECT_EQ(qtltest::StateFault(run), "");
    for (size_t k = 0; k < expected.size(); ++k) {
      double mean = 0.0, var = 0.0;
      const double per = static_cast<double>(kMoves / kBatches);
      for (const auto& b : batch) mean += b[k] / per / kBatches;
      for (const auto& b : batch) var += std::pow(b[k] / per - mean, 2);
      const double se = std::sqrt(var / (kBatches - 1) / kBatches);
      EXPECT_NEAR(mean, expected[k], 4.0 * se + 0.005) << "bin " << k;
    }
  }
}

}  // namespace
}  // namespace morvane
