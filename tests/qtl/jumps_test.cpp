// The QTL chain without information in the phenotypes (no plant is
// phenotyped, so every likelihood ratio is 1) must sample the prior: the
// number of QTL a Poisson with mean priorQTL truncated at maximQTL, the
// positions the map's prior masses. This is the check of the acceptance
// ratios of the jumps and moves, for both schemes. Also: the jump algebra's
// row and column removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "qtl_sim.h"

namespace morvane {
namespace {

// The effect-proposal scheme mixes slowly without information: a QTL whose
// effects were redrawn from their prior rarely dies, since its death is
// judged against the narrow birth proposal. It runs longer, with one effect
// per QTL (with two, the same chain needs about ten times as long).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweeps = 12000, kSweepsEffectScheme = 30000;
#else
constexpr int kSweeps = 40000, kSweepsEffectScheme = 150000;
#endif

// A simulated population with phased markers on two groups of 50 cM; the
// interval between the third and fourth marker of group 1 has kDenseWeight
// times the prior density of the others (a strong contrast, so that a move
// whose ratio misses the interval densities shows). No plant is phenotyped.
constexpr double kDenseWeight = 8.0;
constexpr double kTotalMass = 100.0 + (kDenseWeight - 1.0) * 10.0;
constexpr double kGroup1Share = (50.0 + (kDenseWeight - 1.0) * 10.0) / kTotalMass;
constexpr double kDenseShare = 10.0 * kDenseWeight / kTotalMass;

qtltest::PopulationSpec PriorSpec(int add, int dom, double lambda, int maximQTL, uint32_t seed) {
  qtltest::PopulationSpec ps;
  ps.sim.n_founders = 8;
  ps.sim.generations = 2;
  ps.sim.families_per_gen = 4;
  ps.sim.family_size = 8;
  ps.sim.n_groups = 2;
  ps.sim.markers_per_group = 6;
  ps.sim.spacing_cM = 10.0;
  ps.sim.seed = seed;
  ps.seed = seed;
  ps.add = add;
  ps.dom = dom;
  ps.priorQTL = lambda;
  ps.maximQTL = maximQTL;
  ps.phenotyped = false;
  ps.map_weight.assign(12, 1.0);
  ps.map_weight[2] = kDenseWeight;
  return ps;
}

struct PriorSample {
  std::vector<double> k_share;  // share of sweeps with k QTL
  std::vector<double> k_se;     // batch-means standard errors
  double on_group1 = 0, in_dense = 0, positions = 0;
  double group1_se = 0, dense_se = 0;
};

PriorSample RunPrior(qtltest::QtlPopulation& p, int maximQTL, int sweeps) {
  Run& run = p.run;
  constexpr int kBatches = 20;
  const int burn = sweeps / 10, per_batch = (sweeps - burn) / kBatches;
  std::vector<std::vector<double>> batch_k(kBatches, std::vector<double>(maximQTL + 1, 0.0));
  std::vector<double> batch_g1(kBatches, 0.0), batch_dense(kBatches, 0.0), batch_pos(kBatches, 0.0);
  SampleQTL(run, 0, 0.0);
  for (int s = 0; s < sweeps; ++s) {
    run.par.iteration = s;
    SampleQTL(run, 1, 0.0);
    EXPECT_EQ(run.par.n_qtl, CountQTLInModel(run));
    if (const std::string fault = qtltest::StateFault(run); !fault.empty()) {
      ADD_FAILURE() << "sweep " << s << ": " << fault;
      break;
    }
    if (s < burn) continue;
    const int b = std::min((s - burn) / per_batch, kBatches - 1);
    batch_k[b][run.par.n_qtl] += 1;
    for (const GeneRecord& g : run.gene) {
      if (g.status == 0) continue;
      batch_pos[b] += 1;
      batch_g1[b] += g.chrom == 0;
      batch_dense[b] += g.chrom == 0 && g.interval == 3;
    }
  }
  PriorSample out;
  auto summarise = [&](const std::vector<double>& num, const std::vector<double>& den, double& mean, double& se) {
    double n = 0, d = 0;
    for (int b = 0; b < kBatches; ++b) n += num[b], d += den[b];
    mean = n / d;
    double v = 0;
    for (int b = 0; b < kBatches; ++b) {
      const double x = num[b] / den[b] - mean;
      v += x * x;
    }
    se = std::sqrt(v / (kBatches - 1) / kBatches);
  };
  for (int k = 0; k <= maximQTL; ++k) {
    std::vector<double> num(kBatches), den(kBatches, 0.0);
    for (int b = 0; b < kBatches; ++b) {
      num[b] = batch_k[b][k];
      for (double c : batch_k[b]) den[b] += c;
    }
    double m = 0, se = 0;
    summarise(num, den, m, se);
    out.k_share.push_back(m);
    out.k_se.push_back(se);
  }
  summarise(batch_g1, batch_pos, out.on_group1, out.group1_se);
  summarise(batch_dense, batch_pos, out.in_dense, out.dense_se);
  return out;
}

TEST(QtlJumps, WithoutInformationTheChainSamplesThePrior) {
  struct Case {
    const char* what;
    int add, dom;
    double lambda;
  };
  const Case cases[] = {
      {"marginal scheme (joint effect draws)", 4, 4, 1.5},
      {"effect-proposal scheme (per-QTL effects, additive)", 3, 0, 1.5},
      {"priorQTL 0: a uniform prior on the number of QTL", 4, 4, 0.0},
      {"priorQTL 0, effect-proposal scheme", 3, 0, 0.0},
  };
  const int maximQTL = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qtltest::QtlPopulation p(PriorSpec(c.add, c.dom, c.lambda, maximQTL, 31));
    const PriorSample s = RunPrior(p, maximQTL, c.add == 4 ? kSweeps : kSweepsEffectScheme);
    // Truncated Poisson.
    std::vector<double> prior(maximQTL + 1);
    double z = 0, term = 1;
    for (int k = 0; k <= maximQTL; ++k) {
      if (k > 0 && c.lambda > 0) term *= c.lambda / k;
      prior[k] = term;
      z += term;
    }
    std::cout << "[ prior ] " << c.what << ": k shares";
    for (int k = 0; k <= maximQTL; ++k) {
      prior[k] /= z;
      std::cout << " " << s.k_share[k] << " (" << prior[k] << ")";
      EXPECT_NEAR(s.k_share[k], prior[k], 4.0 * s.k_se[k] + 0.01) << "k = " << k;
    }
    std::cout << "; group 1 " << s.on_group1 << " (" << kGroup1Share << "), dense interval " << s.in_dense << " ("
              << kDenseShare << ")\n";
    EXPECT_NEAR(s.on_group1, kGroup1Share, 4.0 * s.group1_se + 0.005);
    EXPECT_NEAR(s.in_dense, kDenseShare, 4.0 * s.dense_se + 0.005);
  }
}

// With distanceQTLs 0.6 Morgan each 50 cM group holds at most one QTL:
// births and moves that would break the rule are rejected (none redraws
// until it finds room, which never comes), in both schemes.
TEST(QtlJumps, BirthsWithoutRoomAreRejected) {
  for (const int add : {4, 3}) {
    SCOPED_TRACE(add == 4 ? "marginal scheme" : "effect-proposal scheme");
    qtltest::QtlPopulation p(PriorSpec(add, 0, 3.0, 4, 37));
    morvane::Run& run = p.run;
    run.par.distanceQTLs = 0.6;
    SampleQTL(run, 0, 0.0);
    int at_two = 0;
    for (int s = 0; s < 3000; ++s) {
      run.par.iteration = s;
      SampleQTL(run, 1, 0.0);
      ASSERT_LE(run.par.n_qtl, 2) << "sweep " << s;
      int on[2] = {0, 0};
      for (const GeneRecord& g : run.gene)
        if (g.status != 0) ++on[g.chrom];
      ASSERT_LE(std::max(on[0], on[1]), 1) << "sweep " << s;
      at_two += run.par.n_qtl == 2;
    }
    EXPECT_GT(at_two, 300);  // the prior (mean 3) keeps the chain at the limit often
    EXPECT_EQ(qtltest::StateFault(run), "");
  }
}

TEST(QtlJumps, RemovingAQtlFromTheNormalEquationsLeavesTheSmallerModel) {
  // Two traits, three QTL with additive and dominance columns (c = 7);
  // removing rank 1 keeps the mean and the columns of ranks 0 and 2.
  const int T = 2, m = 2, c = 7, c_after = 5;
  dmatrix M = allocmatrix(T * c, T * c);
  dvector v(T * c);
  for (int i = 0; i < T * c; ++i) {
    v[i] = i;
    for (int j = 0; j < T * c; ++j) M[i][j] = 100 * i + j;
  }
  ASSERT_EQ(RemoveColRowXRX(M, c, 1, c_after, m, T), 0);
  ASSERT_EQ(RemoveRowXRy(v, c, 1, c_after, m, T), 0);
  const std::vector<int> kept = {0, 1, 2, 5, 6, 7, 8, 9, 12, 13};
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(v[i], kept[i]);
    for (size_t j = 0; j < kept.size(); ++j) EXPECT_EQ(M[i][j], 100 * kept[i] + kept[j]);
  }
  EXPECT_EQ(RemoveColRowXRX(M, c, 1, c_after + 1, m, T), -1);
}

}  // namespace
}  // namespace morvane
