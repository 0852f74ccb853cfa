// A QTL held at its true position on simulated plants: the chain of origin,
// founder-allele and effect draws recovers the effect and the plants' QTL
// genotypes. Two designs: a backcross-like full-sib family (one parent
// heterozygous at the QTL, the other homozygous) and an outbred pedigree of
// full-sib families over two generations. Markers every 5 cM are scored;
// the QTL sits halfway between two of them, at a locus the data do not show.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "qtl_sim.h"

namespace morvane {
namespace {

struct Design {
  const char* what;
  test::SimSpec spec;
  double a, d;                       // true effects
  bool dominance;                    // dominance effect in the model
  std::vector<int> founder_alleles;  // QTL allele of founder haplotype 2f + h; empty: random, p = 0.5
  int sweeps;
  // Least share of plants whose most probable genotype is the true one: a
  // backcross plant has two genotypes and markers 5 cM away on each side; an
  // outbred plant three, with parents whose phases are inferred too.
  double min_right;
};

struct Outcome {
  double a_mean = 0, a_sd = 0, d_mean = 0, d_sd = 0;
  double genotypes_right = 0;  // share of plants whose most probable genotype is the true one
};

// Unordered genotype class: 0 QQ, 1 heterozygous, 2 qq.
int Class(int genotype) { return genotype == 0 ? 0 : genotype == 3 ? 2 : 1; }

Outcome RunDesign(const Design& d) {
  qtltest::PopulationSpec ps;
  ps.sim = d.spec;
  ps.qtl = {{d.spec.markers_per_group / 2, d.a, d.d, d.founder_alleles}};
  ps.add = 4;
  ps.dom = d.dominance ? 4 : 0;
  qtltest::QtlPopulation pop(ps);
  Run& run = pop.run;
  RunParams& par = run.par;
  const int n = static_cast<int>(run.obs.size());
  const std::vector<int>& true_genotype = pop.true_genotype[0];
  pop.Place(0, 0, pop.true_pos[0] + 1e-6);  // just past the unscored locus
  GeneRecord& g = run.gene[0];
  SampleAlleleFounderPrior(run, 0);
  SampleAlleleOrigin(run, 0, 0);
  GtpPar2GtpMeanAll(run, 0);
  SubQTL(run, 0);

  Outcome out;
  std::vector<std::array<int, 3>> counts(n, {0, 0, 0});
  double sa = 0, sa2 = 0, sd = 0, sd2 = 0;
  int kept = 0;
  const int burn = d.sweeps / 5;
  for (int s = 0; s < d.sweeps; ++s) {
    par.iteration = s;
    SampleAlleleOrigin(run, 0, 1);
    SampleAlleleFounder(run, 0);
    SampleGtpPar_MV(run);
    if (s < burn) continue;
    ++kept;
    sa += g.gtp_par[1][0];
    sa2 += g.gtp_par[1][0] * g.gtp_par[1][0];
    sd += g.gtp_par[2][0];
    sd2 += g.gtp_par[2][0] * g.gtp_par[2][0];
    for (int k = 0; k < n; ++k) ++counts[k][Class(g.genotype[k])];
  }
  out.a_mean = sa / kept;
  out.a_sd = std::sqrt(std::max(0.0, sa2 / kept - out.a_mean * out.a_mean));
  out.d_mean = sd / kept;
  out.d_sd = std::sqrt(std::max(0.0, sd2 / kept - out.d_mean * out.d_mean));
  // With an additive-only model and a backcross-like family, {Qq, qq} and
  // {QQ, Qq} (the homozygous parent relabelled, the mean moved by a) fit
  // equally: there a plant counts as right in either labelling, whichever
  // the chain took for most plants.
  int right = 0, shifted = 0;
  for (int k = 0; k < n; ++k) {
    int best = 0;
    for (int c = 1; c < 3; ++c)
      if (counts[k][c] > counts[k][best]) best = c;
    right += best == Class(true_genotype[k]);
    shifted += best + 1 == Class(true_genotype[k]);
  }
  out.genotypes_right = static_cast<double>(d.dominance ? right : std::max(right, shifted)) / n;
  return out;
}

TEST(QtlRecovery, FixedQtlChainRecoversEffectAndGenotypes) {
  std::vector<Design> designs;
  {
    // Backcross-like: founder A carries Q and q, founder B q twice; one
    // family of 200 plants. Only the additive effect is identifiable.
    Design d{"backcross-like full-sib family", {}, 0.7, 0.0, false, {0, 1, 1, 1}, 1500, 0.85};
    d.spec.n_founders = 2;
    d.spec.generations = 1;
    d.spec.families_per_gen = 1;
    d.spec.family_size = 200;
    d.spec.n_groups = 2;
    d.spec.markers_per_group = 11;
    d.spec.spacing_cM = 5.0;
    d.spec.seed = 3;
    designs.push_back(d);
  }
  {
    Design d{"outbred full-sib families over two generations", {}, 0.6, 0.3, true, {}, 1500, 0.65};
    d.spec.n_founders = 16;
    d.spec.generations = 2;
    d.spec.families_per_gen = 8;
    d.spec.family_size = 20;
    d.spec.n_groups = 2;
    d.spec.markers_per_group = 11;
    d.spec.spacing_cM = 5.0;
    d.spec.seed = 4;
    designs.push_back(d);
  }
  for (const Design& d : designs) {
    SCOPED_TRACE(d.what);
    const Outcome o = RunDesign(d);
    std::cout << "[ recovery ] " << d.what << ": a " << o.a_mean << " (sd " << o.a_sd << ", true " << d.a
              << "), d " << o.d_mean << " (sd " << o.d_sd << ", true " << d.d << "), genotypes right "
              << o.genotypes_right << "\n";
    EXPECT_LT(std::fabs(o.a_mean - d.a), 2 * o.a_sd);
    if (d.dominance) {
      EXPECT_LT(std::fabs(o.d_mean - d.d), 2 * o.d_sd);
    }
    EXPECT_GT(o.genotypes_right, d.min_right);
  }
}

// A simulated outbred population with phased markers, two free QTL slots
// and no phenotypes.
qtltest::PopulationSpec Placements(bool informative) {
  qtltest::PopulationSpec ps;
  ps.sim.n_founders = 8;
  ps.sim.generations = 2;
  ps.sim.families_per_gen = 4;
  ps.sim.family_size = 15;
  ps.sim.markers_per_group = 8;
  ps.sim.spacing_cM = 10.0;
  ps.sim.seed = 8;
  ps.maximQTL = 2;
  ps.phenotyped = false;
  ps.monomorphic_group = informative ? -1 : 0;
  ps.seed = 17;
  return ps;
}

TEST(QtlRecovery, QtlPlacements) {
  {
    SCOPED_TRACE("a QTL on a marker follows that marker's origins");
    qtltest::QtlPopulation p(Placements(true));
    const int m = 3;
    p.Place(0, 0, p.run.mrkrlcs[m].genome_pos);
    const GeneRecord& g = p.run.gene[0];
    EXPECT_EQ(g.merged_slot, p.run.mrkrlcs[m].merged_slot + 1);
    SampleAlleleOrigin(p.run, 0, 0);
    int known = 0, same = 0;
    for (size_t i = 0; i < p.run.obs.size(); ++i) {
      if (p.run.obs[i].parent1 == 0) continue;
      for (int h = 0; h < 2; ++h) {
        const int o = h == 0 ? p.run.mrkrlcs2[m].gpo1[i] : p.run.mrkrlcs2[m].gpo2[i];
        if (o == 9) continue;
        ++known;
        same += g.gpo[h][i] == o;
      }
    }
    ASSERT_GT(known, 100);
    EXPECT_EQ(same, known);
  }
  {
    SCOPED_TRACE("two QTL in one interval: merged in position order, each flanking the other");
    qtltest::QtlPopulation p(Placements(true));
    const double left = p.run.mrkrlcs[3].genome_pos, right = p.run.mrkrlcs[4].genome_pos;
    p.Place(0, 0, left + 0.7 * (right - left));
    p.Place(1, 0, left + 0.3 * (right - left));
    const GeneRecord &g0 = p.run.gene[0], &g1 = p.run.gene[1];
    EXPECT_EQ(g1.merged_slot, p.run.mrkrlcs[3].merged_slot + 1);
    EXPECT_EQ(g0.merged_slot, p.run.mrkrlcs[3].merged_slot + 2);
    EXPECT_EQ(p.run.mrkrlcs[4].merged_slot, p.run.mrkrlcs[3].merged_slot + 3);
    SampleAlleleOrigin(p.run, 1, 0);
    SampleAlleleOrigin(p.run, 0, 0);
    // 4 cM apart: the two QTL share their origins in about 96 % of gametes.
    int pairs = 0, same = 0;
    for (size_t i = 0; i < p.run.obs.size(); ++i) {
      if (p.run.obs[i].parent1 == 0) continue;
      for (int h = 0; h < 2; ++h) {
        ++pairs;
        same += g0.gpo[h][i] == g1.gpo[h][i];
      }
    }
    EXPECT_GT(static_cast<double>(same) / pairs, 0.85);
  }
  {
    SCOPED_TRACE("no informative flanking marker: origins from the prior");
    qtltest::QtlPopulation p(Placements(false));
    p.Place(0, 0, p.run.mrkrlcs[3].genome_pos + 0.02);
    double count[4] = {0, 0, 0, 0}, total = 0;
    for (int s = 0; s < 50; ++s) {
      SampleAlleleOrigin(p.run, 0, 0);
      for (size_t i = 0; i < p.run.obs.size(); ++i) {
        if (p.run.obs[i].parent1 == 0) continue;
        count[2 * p.run.gene[0].gpo[0][i] + p.run.gene[0].gpo[1][i]] += 1;
        total += 1;
      }
    }
    for (double c : count) EXPECT_NEAR(c / total, 0.25, 4.5 * std::sqrt(0.25 * 0.75 / total));
  }
}

}  // namespace
}  // namespace morvane
