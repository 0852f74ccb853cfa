// QTL state: slot shapes, genotype coding and means, effects entering and
// leaving the working phenotypes, distances, the genetic (co)variance against
// enumeration, backup and restore, and the allele relabelling.
#include <gtest/gtest.h>

#include <cmath>

#include "numlib/error.h"
#include "qtl/qtl.h"
#include "qtl_fixture.h"

namespace morvane {
namespace {

using qtltest::QtlRun;

dmatrix Identity(int T) {
  dmatrix I = allocmatrix(T, T);
  for (int t = 0; t < T; ++t) I[t][t] = 1.0;
  return I;
}

// The sizes expected below each match one argument: 7 individuals give the genotype and gpo
// lengths, 6 slots, 5 for rec_marker, 4 gtp_par rows of 2 columns, and 3 for allele_freq, so
// swapping two arguments of InitQTL fails here.
TEST(QtlState, SlotsHaveTheShapesOfTheRun) {
  morvane::Run run;
  InitQTL(run, 3, 7, 4, 0, 2, 5, 6);
  InitTempQTL(run);
  ASSERT_EQ(run.gene.size(), 6u);
  ASSERT_EQ(run.tempgene.size(), 6u);
  const GeneRecord& g = run.gene[5];
  // A slot fresh from InitQTL is free (status 0) and carries the sentinels -1000 for its position
  // and -2 for its interval.
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.pos, -1000.0);
  EXPECT_EQ(g.interval, -2);
  EXPECT_EQ(g.rec_marker.size(), 5u);
  EXPECT_EQ(g.rec_qtl.size(), 6u);
  EXPECT_EQ(g.gtp_par.size(), 4u);
  EXPECT_EQ(g.gtp_par[3].size(), 2u);
  EXPECT_EQ(g.allele_freq.size(), 3u);
  EXPECT_EQ(g.genotype.size(), 7u);
  EXPECT_EQ(g.gpo[1].size(), 7u);
  // 9 is the unknown-origin code, the same value the recovery test skips when it reads marker
  // origins.
  EXPECT_EQ(g.gpo[1][0], 9);
  EXPECT_EQ(g.pqa, ivector(8, -1));
  EXPECT_TRUE(g.cluster_allele.empty());  // no founder-IBD file
  EXPECT_EQ(run.tempgene[2].fpa[0].size(), 7u);

  // Re-initialising the same run with 3 in the fourth place sizes the cluster vectors:
  // cluster_size gets 3 zeros and cluster_of one -1 for each of the 2 individuals.
  InitQTL(run, 1, 2, 1, 3, 1, 0, 1);
  EXPECT_EQ(run.gene[0].cluster_of, ivector(2, -1));
  EXPECT_EQ(run.gene[0].cluster_size, ivector(3, 0));
}

// al_g turns an ordered allele pair into one genotype index, base 2 in table 0 and base 3 in table
// 1, and g_al takes it back; for example, al_g[1][2][1] is 7 and g_al[1][7] is {2, 1}.
TEST(QtlState, GenotypeCodingTablesAreInverse) {
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      const int g = al_g[0][a][b];
      EXPECT_EQ(g, 2 * a + b);
      EXPECT_EQ(g_al[0][g][0], a);
      EXPECT_EQ(g_al[0][g][1], b);
    }
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const int g = al_g[1][a][b];
      EXPECT_EQ(g, 3 * a + b);
      EXPECT_EQ(g_al[1][g][0], a);
      EXPECT_EQ(g_al[1][g][1], b);
    }
}

TEST(QtlState, GenotypeMeansFollowTheParameters) {
  QtlRun f(2, 2, 1, 1, 1, Identity(2));
  GeneRecord& g = f.gene(0);
  // m, a, d, i for two traits.
  const double par[4][2] = {{0.5, -1.0}, {2.0, 0.25}, {0.75, -0.5}, {0.125, 1.0}};
  for (int r = 0; r < 4; ++r)
    for (int t = 0; t < 2; ++t) g.gtp_par[r][t] = par[r][t];
  GtpPar2GtpMean(f.run, 0, 0, 1);
  EXPECT_EQ(g.gtp_mean[0][0], 0.0);  // trait 0 untouched
  // Worked numbers for trait 0, where m 0.5, a 2, d 0.75, i 0.125: QQ gets 2.5, the two
  // heterozygote orders 1.375 and 1.125, and qq -1.5. Imprinting is the only thing that splits
  // genotypes 1 and 2.
  GtpPar2GtpMean(f.run, 0, 0, 0);
  for (int t = 0; t < 2; ++t) {
    const double m = par[0][t], a = par[1][t], d = par[2][t], i = par[3][t];
    EXPECT_DOUBLE_EQ(g.gtp_mean[0][t], m + a);
    EXPECT_DOUBLE_EQ(g.gtp_mean[1][t], m + d + i);
    EXPECT_DOUBLE_EQ(g.gtp_mean[2][t], m + d - i);
    EXPECT_DOUBLE_EQ(g.gtp_mean[3][t], m - a);
  }
  // Unknown models leave the means; the three-allele model is refused.
  g.gtp_par[1][0] = 100.0;
  GtpPar2GtpMean(f.run, 0, 2, 0);
  EXPECT_DOUBLE_EQ(g.gtp_mean[0][0], par[0][0] + par[1][0]);
  try {
    // The exact text is compared, leading newline included, so any change to the message in
    // GtpPar2GtpMean breaks this test.
    GtpPar2GtpMean(f.run, 0, 1, 0);
    FAIL() << "three alleles accepted";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "\nERROR: incorrect number of alleles at QTL, see GtpPar2GtpMean()");
  }
}

TEST(QtlState, AddAndSubtractTouchOnlyPhenotypedTraits) {
  QtlRun f(4, 2, 1, 1, 1, Identity(2));
  f.AddToModel(0, {0, 1, 2, 3});
  f.SetEffects(0, {1.0, 2.0}, {0.5, -0.5});
  f.run.par.nuis_effects[0] = {10.0, 20.0};
  f.run.obs[2].y_status = {9, 9};
  f.run.obs[3].y_status[1] = 9;
  // Worked numbers: plant 1 (genotype 1) gets d plus the mean, 10.5 and 19.5. Plant 3 (genotype 3)
  // gets -a, so 9 for trait 0, while its trait 1, marked 9, stays 0. Plant 2 is marked 9 in both
  // traits and stays 0 in both.
  AddQTL(f.run, 0);
  AddOverallMean(f.run);
  const double expect[4][2] = {{11, 22}, {10.5, 19.5}, {0, 0}, {9, 0}};
  for (int k = 0; k < 4; ++k)
    for (int t = 0; t < 2; ++t) EXPECT_DOUBLE_EQ(f.run.obs[k].y[t], expect[k][t]) << k << "," << t;
  // Subtraction runs in the reverse order of addition; a near match allows for rounding.
  SubOverallMean(f.run);
  SubQTL(f.run, 0);
  for (int k = 0; k < 4; ++k)
    for (int t = 0; t < 2; ++t) EXPECT_NEAR(f.run.obs[k].y[t], 0.0, 1e-12);
}

TEST(QtlState, DistanceToTheNearestOtherQtl) {
  QtlRun f(2, 1, 4, 1, 0, Identity(1));
  EXPECT_EQ(CheckDistanceQTL(f.run, 0, 101.2), 1000.0);
  f.gene(0).status = 1;
  f.gene(0).pos = 101.2;
  EXPECT_EQ(CheckDistanceQTL(f.run, 0, 101.2), 1000.0);  // itself does not count
  f.gene(2).status = 1;
  f.gene(2).pos = 101.5;
  f.gene(3).pos = 101.25;  // a free slot does not count either
  // Slot 0 at 101.2 finds the active slot 2 at 101.5, giving 0.3. The free slot 3 would have given
  // 0.05. For slot 1, slot 2 (0.05) beats slot 0 (0.25).
  EXPECT_NEAR(CheckDistanceQTL(f.run, 0, 101.2), 0.3, 1e-12);
  EXPECT_NEAR(CheckDistanceQTL(f.run, 1, 101.45), 0.05, 1e-12);
}

// Genetic (co)variance by enumeration of the genotype frequencies.
dmatrix EnumeratedVariance(const GeneRecord& g, int T, bool inbred) {
  const double p = g.allele_freq[0][0], q = 1 - p;
  // Genotypes are ordered QQ, Qq, qQ, qq. Inbred plants are only homozygous; outbred ones follow
  // Hardy-Weinberg with pq for each heterozygote order. For example, p 0.3 gives 0.09, 0.21, 0.21,
  // 0.49.
  const double freq[4] = {inbred ? p : p * p, inbred ? 0 : p * q, inbred ? 0 : p * q, inbred ? q : q * q};
  dmatrix V = allocmatrix(T, T);
  dvector mean(T, 0.0);
  for (int x = 0; x < 4; ++x)
    for (int t = 0; t < T; ++t) mean[t] += freq[x] * g.gtp_mean[x][t];
  for (int x = 0; x < 4; ++x)
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) V[t][u] += freq[x] * (g.gtp_mean[x][t] - mean[t]) * (g.gtp_mean[x][u] - mean[u]);
  return V;
}

TEST(QtlState, GeneticVarianceEqualsTheVarianceOfGenotypeMeans) {
  for (int inbred = 0; inbred < 2; ++inbred) {
    QtlRun f(2, 2, 3, 1, 1, Identity(2));
    f.run.par.inbred_population = inbred;
    f.gene(0).status = 1;
    f.gene(0).allele_freq[0] = {0.3, 0.7};
    f.gene(0).gtp_par[3] = {0.2, -0.1};  // imprinting enters the outbred formula
    f.SetEffects(0, {1.0, -0.4}, {0.6, 0.3});
    f.gene(2).status = 1;
    f.gene(2).allele_freq[0] = {0.8, 0.2};
    f.SetEffects(2, {0.5, 0.9}, {-0.2, 0.0});
    f.gene(1).allele_freq[0] = {0.5, 0.5};  // free slot: ignored
    f.SetEffects(1, {5.0, 5.0}, {5.0, 5.0});
    // The expected matrix is the sum over the two active slots alone. Any share from the free slot
    // 1, with its large effects of 5, would show as a mismatch.
    VarQTL(f.run);
    const dmatrix v0 = EnumeratedVariance(f.gene(0), 2, inbred), v2 = EnumeratedVariance(f.gene(2), 2, inbred);
    for (int t = 0; t < 2; ++t)
      for (int u = 0; u < 2; ++u)
        EXPECT_NEAR(f.run.par.var_qtl[t][u], v0[t][u] + v2[t][u], 1e-12) << "inbred " << inbred;
  }
}

TEST(QtlState, BackupRestoresTheDiscreteState) {
  morvane::Run run;
  InitQTL(run, 1, 3, 2, 2, 1, 0, 2);
  InitTempQTL(run);
  GeneRecord& g = run.gene[1];
  g.genotype = {0, 1, 3};
  g.fpa[0] = {0, 2, 0};
  g.gpo[1] = {9, 1, 0};
  g.pqa = {0, 1, 1, 0};
  g.cluster_allele = {1, 0};
  g.cluster_cohort = {1, -1};
  const GeneRecord saved = g;
  // Mode 0 saves slot 1 into its backup and mode 1 copies it back. Every discrete field
  // overwritten in between must return, while the effect set after the save must survive the
  // restore.
  copy_gene1(run, 1, 0);
  g.genotype = {3, 3, 3};
  g.fpa[0] = {1, 1, 1};
  g.gpo[1] = {0, 0, 0};
  g.pqa = {1, 1, 1, 1};
  g.cluster_allele = {0, 0};
  g.cluster_cohort = {2, 2};
  g.gtp_par[1][0] = 7.0;  // effects are not part of the backup
  copy_gene1(run, 1, 1);
  EXPECT_EQ(g.genotype, saved.genotype);
  EXPECT_EQ(g.fpa[0], saved.fpa[0]);
  EXPECT_EQ(g.gpo[1], saved.gpo[1]);
  EXPECT_EQ(g.pqa, saved.pqa);
  EXPECT_EQ(g.cluster_allele, saved.cluster_allele);
  EXPECT_EQ(g.cluster_cohort, saved.cluster_cohort);
  EXPECT_EQ(g.gtp_par[1][0], 7.0);
}

// Relabelling the alleles must describe the same model: every individual's
// genotype mean and the founder-allele prior stay as they were.
TEST(QtlState, SwitchingAlleleLabelsKeepsTheFitAndTheFounderPrior) {
  QtlRun f(6, 2, 1, 1, 1, Identity(2));
  f.run.par.n_base_families = 1;
  f.AddToModel(0, {0, 1, 2, 3, 1, 0});
  f.gene(0).gtp_par[3] = {0.3, -0.2};
  f.gene(0).allele_freq[0] = {0.3, 0.7};
  f.SetEffects(0, {-1.5, 0.5}, {0.8, -0.4});
  f.gene(0).cluster_allele = {0, 1, -1};
  const GeneRecord before = f.gene(0);
  // The log prior of the founder alleles stays the same only if pqa is relabelled together with
  // allele_freq.
  auto founder_prior = [](const GeneRecord& g) {
    double l = 0;
    for (int x : g.pqa) l += std::log(g.allele_freq[0][x]);
    return l;
  };

  SwitchSignQTL(f.run, 0);
  // The means are rebuilt from the switched parameters, so the check below tests the relabelled
  // parameters and genotypes. For example, genotype 1's m + d + i becomes genotype 2's m + d -
  // (-i).
  GtpPar2GtpMeanAll(f.run, 0);
  const GeneRecord& after = f.gene(0);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(after.genotype[k], 3 - before.genotype[k])
        << "genotype of " << k;
    for (int t = 0; t < 2; ++t)
      EXPECT_NEAR(after.gtp_mean[after.genotype[k]][t], before.gtp_mean[before.genotype[k]][t], 1e-12)
          << "mean of " << k << " trait " << t;
  }
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(after.gtp_par[1][t], -before.gtp_par[1][t]);
    EXPECT_EQ(after.gtp_par[2][t], before.gtp_par[2][t]);
    EXPECT_EQ(after.gtp_par[3][t], -before.gtp_par[3][t]);
  }
  EXPECT_NEAR(founder_prior(after), founder_prior(before), 1e-12);
  EXPECT_EQ(after.allele_freq[0][0], 0.7);
  // Cluster alleles flip 0 and 1, while -1 stays -1.
  EXPECT_EQ(after.cluster_allele, (ivector{1, 0, -1}));
}

}  // namespace
}  // namespace morvane
