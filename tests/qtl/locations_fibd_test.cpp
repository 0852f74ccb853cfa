// QTL location moves on founder-IBD positions: the choice of a QTL's
// founder-IBD position, the configuration probabilities of the P_Link
// proposal (by hand and against the frequencies of its draws), the
// stationary distribution of the joint move without phenotypes, and exact
// restoration when a move is rejected.
#include "qtl/locations_fibd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "markers/phases.h"
#include "numlib/random.h"
#include "qtl/clusters.h"
#include "qtl/qtl.h"
#include "qtl_fixture.h"
#include "qtl_sim.h"

namespace morvane {
namespace {

using qtltest::Z;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweeps = 8000, kDraws = 4000;
#else
constexpr int kSweeps = 40000, kDraws = 20000;
#endif

// Founder-IBD positions (cM) on group 1; the one at 28 cM has too little
// diversity. One more position lies on group 2.
const std::vector<double> kPositions = {5.0, 12.0, 24.0, 28.0, 40.0, 45.0};
constexpr int kLowDiversity = 4;  // 1-based number of the 28 cM position

double Coordinate(int group, double cM) { return 100.0 * (group + 1) + 0.01 * cM; }

// A simulated population (8 founders, two generations, two groups of six
// markers 10 cM apart; the interval 10-20 cM of group 1 has three times the
// prior density of the others) with a founder relationship file in memory:
// threshold clusters (founder f of position p in cluster (f + p) mod 3) or,
// with `probabilities`, descent from three ancestral alleles. One QTL slot,
// placed at 42 cM of group 1 with founder alleles from the cluster prior.
// With `phenotyped`, a QTL of additive effect 1 at 20 cM shapes the
// phenotypes and the slot carries that effect.
struct FibdPop {
  qtltest::QtlPopulation pop;
  Run& run;

  static qtltest::PopulationSpec Spec(bool phenotyped) {
    qtltest::PopulationSpec ps;
    ps.sim.n_founders = 8;
    ps.sim.generations = 2;
    ps.sim.families_per_gen = 4;
    ps.sim.family_size = 8;
    ps.sim.n_groups = 2;
    ps.sim.markers_per_group = 6;
    ps.sim.spacing_cM = 10.0;
    ps.sim.seed = 5;
    ps.phenotyped = phenotyped;
    if (phenotyped) ps.qtl = {{2, 1.0, 0.0, {}}};
    return ps;
  }

  FibdPop(bool phenotyped, bool probabilities, double soft) : pop(Spec(phenotyped)), run(pop.run) {
    RunParams& par = run.par;
    const int n = static_cast<int>(run.obs.size()), nf = par.n_founders;
    par.nind = nf;
    par.nanc = probabilities ? 3 : nf;
    par.inbred = 1;
    par.FIBDthreshold = probabilities ? 2.0 : 0.9;
    par.PLinkSoft = soft;
    InitQTL(run, 1, n, nf, par.nanc, 1, par.n_markers, 1);
    InitTempQTL(run);
    IniGenDescState(run);

    // Prior density: three times as high in the second interval of group 1.
    double total = 0.0;
    for (const ChromRecord& c : run.chr)
      for (int m = c.first_marker; m < c.last_marker; ++m) {
        run.mrkrlcs[Z(m)].map_weight = m == 1 ? 3.0 : 1.0;
        total += run.mrkrlcs[Z(m)].map_weight * (run.mrkrlcs[Z(m + 1)].genome_pos - run.mrkrlcs[Z(m)].genome_pos);
      }
    for (ChromRecord& c : run.chr) {
      c.prior_mass = 0.0;
      for (int m = c.first_marker; m < c.last_marker; ++m) {
        run.mrkrlcs[Z(m)].map_weight /= total;
        c.prior_mass += run.mrkrlcs[Z(m)].map_weight * (run.mrkrlcs[Z(m + 1)].genome_pos - run.mrkrlcs[Z(m)].genome_pos);
      }
    }

    std::vector<std::pair<int, double>> where;
    for (double cM : kPositions) where.push_back({0, cM});
    where.push_back({1, 25.0});
    for (size_t p = 0; p < where.size(); ++p) {
      FIBDRecord rec;
      rec.ibd_chrom = where[p].first;
      rec.ibd_position = where[p].second;
      rec.ibd_diversity = static_cast<int>(p) + 1 == kLowDiversity ? 0.95 : 0.4;
      rec.ibd_label.assign(Z(2 * nf), 0);
      rec.ibd_prob.assign(Z(2 * nf), dvector(Z(par.nanc), 0.0));
      for (int f = 0; f < nf; ++f)
        for (int h = 0; h < 2; ++h) {
          const int j = 2 * f + h;
          if (!probabilities) {
            rec.ibd_label[Z(j)] = (f + static_cast<int>(p)) % 3 + 1;
            continue;
          }
          rec.ibd_label[Z(j)] = f + 1;  // every founder carries its own probabilities
          const int main = (f + static_cast<int>(p)) % 3;
          for (int k = 0; k < 3; ++k) rec.ibd_prob[Z(j)][Z(k)] = k == main ? 0.7 : 0.15;
        }
      run.FIBD.push_back(rec);
    }
    par.npos = static_cast<int>(run.FIBD.size());

    GeneRecord& g = run.gene[0];
    g.allele_freq[0] = {0.4, 0.6};
    pop.Place(0, 0, Coordinate(0, 42.0));
    g.fibd_pos = SampleFIBDpos(run, 0);
    SampleAlleleFounderPrior_FIBD(run, 0);
    SampleAlleleOrigin(run, 0, 0);
    if (phenotyped) {
      g.gtp_par[1][0] = 1.0;
      GtpPar2GtpMeanAll(run, 0);
      par.nuis_effects[0][0] = 10.0;
      for (IndivRecord& o : run.obs) o.y[0] = o.y_obs[0] - 10.0;
      SubQTL(run, 0);
    }
  }

  GeneRecord& gene() { return run.gene[0]; }

  // Puts the QTL at x (group 1) and returns SampleFIBDpos.
  int At(double x) {
    gene().pos = x;
    return SampleFIBDpos(run, 0);
  }
};

// Every founder label carries its cluster's allele.
bool LabelsFollowClusters(const FibdPop& t) {
  const GeneRecord& g = t.run.gene[0];
  for (int j = 0; j < 2 * t.run.par.n_founders; ++j) {
    const int k = g.cluster_of[Z(j)] - 1;
    if (k < 0 || g.pqa[Z(j)] != g.cluster_allele[Z(k)]) return false;
  }
  return true;
}

TEST(FIBDPosition, ChoiceBetweenTheBracketingPositions) {
  FibdPop t(false, false, -1.0);
  // Deterministic cases: on a position, within 1e-5 Morgan of one, beyond
  // the positions of the group, on a group whose only position lies right.
  struct Case {
    double x;
    int expected;
  };
  const std::vector<Case> fixed = {
      {Coordinate(0, 12.0), 2},          {Coordinate(0, 40.0), 5},
      {Coordinate(0, 12.0) + 5e-6, 2},   {Coordinate(0, 40.0) - 5e-6, 5},
      {Coordinate(0, 28.0), -2},         {Coordinate(0, 3.0), -1},
      {Coordinate(0, 47.0), -1},         {Coordinate(0, 45.0), 6},
  };
  for (const Case& c : fixed)
    for (int i = 0; i < 50; ++i) ASSERT_EQ(t.At(c.x), c.expected) << c.x;
  t.gene().chrom = 1;
  EXPECT_EQ(t.At(Coordinate(1, 25.0)), 7);
  EXPECT_EQ(t.At(Coordinate(1, 10.0)), -1);
  t.gene().chrom = 0;

  // Between two positions the left one is taken with probability g/(g+h);
  // the position of low diversity is never taken.
  struct Between {
    double cM;
    int left, right;
    double p_left;
  };
  const std::vector<Between> between = {{15.0, 2, 3, 3.0 / 12.0}, {26.5, 3, -2, 2.5 / 4.0}, {31.0, -2, 5, 3.0 / 12.0}};
  for (const Between& b : between) {
    int n_left = 0, n_right = 0;
    for (int i = 0; i < kDraws; ++i) {
      const int p = t.At(Coordinate(0, b.cM));
      ASSERT_NE(p, kLowDiversity);
      n_left += p == b.left;
      n_right += p == b.right;
    }
    EXPECT_EQ(n_left + n_right, kDraws);
    const double se = std::sqrt(b.p_left * (1.0 - b.p_left) / kDraws);
    EXPECT_NEAR(static_cast<double>(n_left) / kDraws, b.p_left, 4.0 * se) << b.cM;
  }
}

TEST(PLinkProposal, ConfigurationProbabilitiesAndPriorsByHand) {
  // K = 2: cluster 0 draws allele 0 with 0.7, cluster 1 with 0.2; flip
  // weights 0.6, 0.4. (0,1) arises directly (0.7 * 0.8) or from (0,0) with
  // cluster 1 flipped (0.7 * 0.2 * 0.4) or from (1,1) with cluster 0 flipped
  // (0.3 * 0.8 * 0.6).
  const dmatrix r2 = {{0.7, 0.3}, {0.2, 0.8}};
  const dvector w2 = {0.6, 0.4};
  EXPECT_NEAR(PLinkProbConfig(2, {0, 1}, w2, r2), 0.56 + 0.056 + 0.144, 1e-12);
  EXPECT_NEAR(PLinkProbConfig(2, {1, 0}, w2, r2), 0.06 + 0.4 * 0.24 + 0.6 * 0.14, 1e-12);
  // K = 3, flip weights 0.5, 0.3, 0.2: (0,1,0) also from (0,0,0) with
  // cluster 1 flipped; (0,1,1) also from (1,1,1) with cluster 0 flipped;
  // (1,0,1) from (1,1,1) with cluster 1 flipped.
  const dmatrix r3 = {{0.7, 0.3}, {0.2, 0.8}, {0.5, 0.5}};
  const dvector w3 = {0.5, 0.3, 0.2};
  EXPECT_NEAR(PLinkProbConfig(3, {0, 1, 0}, w3, r3), 0.28 + 0.07 * 0.3, 1e-12);
  EXPECT_NEAR(PLinkProbConfig(3, {0, 1, 1}, w3, r3), 0.28 + 0.12 * 0.5, 1e-12);
  EXPECT_NEAR(PLinkProbConfig(3, {1, 0, 1}, w3, r3), 0.03 + 0.12 * 0.3, 1e-12);
  EXPECT_NEAR(PLinkProbConfig(3, {0, 0, 1}, w3, r3), 0.7 * 0.2 * 0.5 + 0.07 * 0.2, 1e-12);
  EXPECT_NEAR(PLinkPrior(2, {0, 1}, 0.3), 0.21 / 0.42, 1e-12);
  EXPECT_NEAR(PLinkPrior(3, {0, 1, 1}, 0.3), 0.3 * 0.49 / (1.0 - 0.027 - 0.343), 1e-12);
  EXPECT_NEAR(PLinkPrior(3, {1, 0, 0}, 0.3), 0.7 * 0.09 / 0.63, 1e-12);

  // Both are distributions over the configurations that hold both alleles.
  for (int K : {2, 3}) {
    const dmatrix& r = K == 2 ? r2 : r3;
    const dvector& w = K == 2 ? w2 : w3;
    double q = 0.0, pi = 0.0;
    for (int bits = 1; bits < (1 << K) - 1; ++bits) {
      ivector a(Z(K));
      for (int k = 0; k < K; ++k) a[Z(k)] = (bits >> k) & 1;
      q += PLinkProbConfig(K, a, w, r);
      pi += PLinkPrior(K, a, 0.3);
    }
    EXPECT_NEAR(q, 1.0, 1e-12) << K;
    EXPECT_NEAR(pi, 1.0, 1e-12) << K;
  }
}

// The P_Link draw from a fixed state: every proposal holds both alleles among
// the clusters founders can occupy and among the founders, the labels follow
// their clusters, each configuration turns up as often as the proposal
// probability P_Link reports for it, and the reverse proposal reports for the
// old configuration what the forward one reported.
TEST(PLinkProposal, DrawsMatchTheirReportedProbabilities) {
  struct Case {
    bool probabilities;
    double soft;
    int p0, p1;
    ivector a0;
    bool empty_ancestor;  // ancestral allele 3 unused at p1
  };
  const std::vector<Case> cases = {
      {false, 0.0, 5, 6, {1, 1, 1}, false},   // one allele at the old clusters: always mended by a flip
      {false, 0.5, 2, 3, {0, 1, 1}, false},   // threshold clusters, softened links
      {true, 0.0, 1, 2, {0, 1, 0}, true},     // descent probabilities, a cluster no founder reaches
      {true, 1.0, 5, 6, {1, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case p0 " << c.p0 << " soft " << c.soft);
    FibdPop t(false, c.probabilities, c.soft);
    morvane::Run& run = t.run;
    GeneRecord& g = t.gene();
    const int nf = run.par.n_founders;
    if (c.empty_ancestor)
      for (dvector& row : run.FIBD[Z(c.p1 - 1)].ibd_prob) row = {row[0] + row[2] / 2, row[1] + row[2] / 2, 0.0};
    g.fibd_pos = c.p0;
    SampleAlleleFounderPrior_FIBD(run, 0);
    g.cluster_allele = c.a0;
    for (int j = 0; j < 2 * nf; ++j) g.pqa[Z(j)] = c.a0[Z(g.cluster_of[Z(j)] - 1)];
    for (int f = 0; f < nf; ++f) UpdateQtlGenotype(run, 0, run.par.founder_list[Z(f)] - 1);
    copy_gene1(run, 0, 0);
    // The clusters founders can occupy at p1.
    std::vector<bool> occupied(3, false);
    for (int f = 0; f < nf; ++f)
      for (int k = 0; k < 3; ++k)
        occupied[Z(k)] = occupied[Z(k)] || (c.probabilities ? run.FIBD[Z(c.p1 - 1)].ibd_prob[Z(2 * f)][Z(k)] > 0.0
                                                              : run.FIBD[Z(c.p1 - 1)].ibd_label[Z(2 * f)] == k + 1);
    // Every cluster is occupied at p0.
    const std::vector<bool> all(3, true);
    auto key = [](const ivector& a, const std::vector<bool>& occ) {
      std::string s;
      for (int k = 0; k < 3; ++k)
        if (occ[Z(k)]) s += static_cast<char>('0' + a[Z(k)]);
      return s;
    };
    std::map<std::string, int> count;
    std::map<std::string, double> reported, reverse_reported;
    std::map<std::string, double> prior_new;
    double prior_old = -1.0;
    for (int i = 0; i < kDraws; ++i) {
      copy_gene1(run, 0, 1);
      double prior[2], proposal[2];
      ASSERT_TRUE(P_Link(run, 0, c.p0, c.p1, prior, proposal));
      const std::string k = key(g.cluster_allele, occupied);
      ASSERT_NE(k.find('0'), std::string::npos) << k;
      ASSERT_NE(k.find('1'), std::string::npos) << k;
      bool seen[2] = {false, false};
      for (int f = 0; f < nf; ++f) seen[g.pqa[Z(2 * f)]] = true;
      ASSERT_TRUE(seen[0] && seen[1]);
      ASSERT_TRUE(LabelsFollowClusters(t));
      for (int f = 0; f < nf; ++f) {
        const int b = run.par.founder_list[Z(f)] - 1;
        ASSERT_EQ(g.genotype[Z(b)], LabelGenotype(g, b));
      }
      if (count[k]++ == 0) {
        reported[k] = proposal[1];
        prior_new[k] = prior[1];
        reverse_reported[k] = proposal[0];
      }
      ASSERT_DOUBLE_EQ(proposal[1], reported[k]);
      ASSERT_DOUBLE_EQ(proposal[0], reverse_reported[k]);
      prior_old = prior[0];
    }
    double total = 0.0;
    for (const auto& [k, n] : count) {
      const double q = reported[k];
      total += q;
      EXPECT_NEAR(static_cast<double>(n) / kDraws, q, 4.0 * std::sqrt(q * (1.0 - q) / kDraws) + 1e-3) << k;
    }
    EXPECT_NEAR(total, 1.0, 0.01);

    // Reverse: from one proposed state back to p0. The old configuration
    // comes back with the probability the forward move reported for it (0
    // when it holds one allele only, and then it never comes back).
    const std::string old_key = key(c.a0, all);
    const bool old_possible = old_key.find('0') != std::string::npos && old_key.find('1') != std::string::npos;
    copy_gene1(run, 0, 1);
    double prior[2], proposal[2];
    ASSERT_TRUE(P_Link(run, 0, c.p0, c.p1, prior, proposal));
    const double forward_reverse = proposal[0];
    if (!old_possible) {
      EXPECT_EQ(forward_reverse, 0.0);
    }
    copy_gene1(run, 0, 0);  // the proposed state is now the one to return from
    bool came_back = false;
    for (int i = 0; i < 5000 && !came_back; ++i) {
      copy_gene1(run, 0, 1);
      ASSERT_TRUE(P_Link(run, 0, c.p1, c.p0, prior, proposal));
      if (key(g.cluster_allele, all) != old_key) continue;
      came_back = true;
      EXPECT_NEAR(proposal[1], forward_reverse, 1e-12);
      EXPECT_NEAR(prior[1], prior_old, 1e-12);
    }
    EXPECT_EQ(came_back, old_possible);
  }
}

// The joint move without phenotypes: every likelihood ratio is 1, so the
// chain of (position, founder-IBD position) has the stationary law of the
// move's target, the map prior density pi(x) times the probability that
// position x gets a usable founder-IBD position. The share of each
// founder-IBD position is then the integral of pi(x) P(p | x) over the group,
// with P(left | x) = g/(g+h), and the share of positions in the dense
// interval follows too. Batch-means errors.
TEST(FIBDJointMove, WithoutPhenotypesFollowsThePriorOnUsablePositions) {
  FibdPop t(false, false, -1.0);
  morvane::Run& run = t.run;
  GeneRecord& g = t.gene();
  // Wider windows than the map's (any symmetric proposal has the same
  // target) let the chain cross the group often.
  for (int w = 7; w < 12; ++w) run.twinv[w] *= 3.0;

  // Expected shares by integration over a fine grid (midpoint rule) of group
  // 1, density by interval.
  const ChromRecord& c = run.chr[0];
  const int P = static_cast<int>(kPositions.size());
  std::vector<double> mass(Z(P), 0.0);
  double total = 0.0, dense = 0.0;
  const int steps = 200000;
  for (int i = 0; i < steps; ++i) {
    const double x = c.first_pos + (i + 0.5) * (c.last_pos - c.first_pos) / steps;
    const double cM = (x - 100.0) * 100.0;
    const int interval = FindQtlInterval(run, 0, x);
    const double density = run.mrkrlcs[Z(interval - 1)].map_weight;
    for (int p = 0; p + 1 < P; ++p) {
      const double a = kPositions[Z(p)], b = kPositions[Z(p + 1)];
      if (cM < a || cM >= b) continue;
      const double left = (cM - a) / (b - a);
      const double usable_left = p + 1 == kLowDiversity ? 0.0 : left;
      const double usable_right = p + 2 == kLowDiversity ? 0.0 : 1.0 - left;
      mass[Z(p)] += density * usable_left;
      mass[Z(p + 1)] += density * usable_right;
      total += density * (usable_left + usable_right);
      if (interval == 2) dense += density * (usable_left + usable_right);
    }
  }

  std::vector<std::vector<double>> at(Z(P));
  std::vector<double> in_dense;
  long long before[4];
  for (int k = 0; k < 4; ++k) before[k] = run.acc.acc_pos[2][k];
  for (int s = 0; s < kSweeps; ++s) {
    SampleLocationGTP_FIBD(run);
    const int p = g.fibd_pos;
    ASSERT_GE(p, 1);
    ASSERT_LE(p, P);
    // The founder-IBD position is one of the two that bracket the position.
    const double cM = (g.pos - 100.0) * 100.0;
    int left = -1, right = -1;
    for (int k = 0; k < P; ++k) {
      if (kPositions[Z(k)] <= cM + 1e-6) left = k;
      if (right < 0 && kPositions[Z(k)] >= cM - 1e-6) right = k;
    }
    ASSERT_TRUE(p - 1 == left || p - 1 == right) << p << " " << cM;
    for (int q = 0; q < P; ++q) at[Z(q)].push_back(p == q + 1 ? 1.0 : 0.0);
    in_dense.push_back(g.interval == 2 ? 1.0 : 0.0);
  }
  EXPECT_EQ(run.acc.acc_pos[2][0] - before[0], kSweeps);
  EXPECT_GT(run.acc.acc_pos[2][1] - before[1], kSweeps / 10);
  EXPECT_TRUE(LabelsFollowClusters(t));
  for (int q = 0; q < P; ++q) {
    const double expected = mass[Z(q)] / total;
    const double se = qtltest::BatchMeansSE(at[Z(q)]);
    EXPECT_NEAR(qtltest::MeanOf(at[Z(q)]), expected, 4.0 * se + 0.005) << "position " << q + 1;
  }
  EXPECT_EQ(qtltest::MeanOf(at[Z(kLowDiversity - 1)]), 0.0);
  EXPECT_NEAR(qtltest::MeanOf(in_dense), dense / total, 4.0 * qtltest::BatchMeansSE(in_dense) + 0.005);
}

// With phenotypes (moves are accepted and rejected): after every move that
// was not accepted the position, interval, founder-IBD position, clusters
// and founder alleles are those before it; after every move the labels follow
// their clusters and the founder-IBD position is usable.
TEST(FIBDMoves, RejectedMovesRestoreTheState) {
  struct Case {
    bool probabilities;
    double soft;
    bool plink;
  };
  const int sweeps = kSweeps / 20;
  for (const Case& c : {Case{false, -1.0, false}, Case{true, -1.0, false}, Case{false, 0.0, true},
                        Case{true, 0.5, true}}) {
    SCOPED_TRACE(testing::Message() << "probabilities " << c.probabilities << " plink " << c.plink);
    FibdPop t(true, c.probabilities, c.soft);
    morvane::Run& run = t.run;
    GeneRecord& g = t.gene();
    const int record = c.plink ? 5 : 2;
    int accepted = 0, rejected = 0;
    for (int s = 0; s < sweeps; ++s) {
      run.par.iteration = s;
      const double pos = g.pos;
      const int interval = g.interval, fibd = g.fibd_pos;
      const ivector cluster_of = g.cluster_of, cluster_allele = g.cluster_allele, pqa = g.pqa;
      const long long acc = run.acc.acc_pos[record][1];
      if (c.plink)
        SampleLocation_PLink(run);
      else
        SampleLocationGTP_FIBD(run);
      ASSERT_TRUE(LabelsFollowClusters(t));
      ASSERT_LE(run.FIBD[Z(g.fibd_pos - 1)].ibd_diversity, 0.9);
      if (run.acc.acc_pos[record][1] != acc) {
        ++accepted;
      } else {
        ++rejected;
        ASSERT_EQ(g.pos, pos);
        ASSERT_EQ(g.interval, interval);
        ASSERT_EQ(g.fibd_pos, fibd);
        ASSERT_EQ(g.cluster_of, cluster_of);
        ASSERT_EQ(g.cluster_allele, cluster_allele);
        ASSERT_EQ(g.pqa, pqa);
      }
      Sample_aLAA(run, 0);
      SampleAlleleOrigin(run, 0, 1);
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
    EXPECT_EQ(t.pop.console.str().find("Error: PLink"), std::string::npos);
  }
}

// The P_Link move reports a founder label whose allele is not its cluster's,
// also for second labels and for the highest cluster.
TEST(FIBDMoves, PLinkReportsLabelsThatLeaveTheirCluster) {
  FibdPop t(false, true, 0.0);
  morvane::Run& run = t.run;
  GeneRecord& g = t.gene();
  const int nf = run.par.n_founders, last = 2 * nf - 1;
  const int allele = g.cluster_allele[2];
  g.cluster_of[Z(last - 1)] = g.cluster_of[Z(last)] = 3;
  g.pqa[Z(last - 1)] = allele;
  g.pqa[Z(last)] = 1 - allele;
  run.par.iteration = 6;
  SampleLocation_PLink(run);
  const std::string expected = "\nError: PLink iter 7 fndr " + std::to_string(last + 1) + ", qtl  1: " +
                               std::to_string(1 - allele) + " vs " + std::to_string(allele);
  const std::string out = t.pop.console.str();
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_EQ(out.find("Error: PLink iter 7 fndr " + std::to_string(last)), std::string::npos) << out;
}

}  // namespace
}  // namespace morvane
