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

#include "../support/files.h"
#include "../support/pedigree_sim.h"
#include "input/input.h"
#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/random.h"
#include "qtl/qtl.h"

namespace morvane {
namespace {

struct Design {
  const char* what;
  test::SimSpec spec;
  double a, d;                       // true effects
  bool dominance;                    // dominance effect in the model
  std::vector<int> founder_alleles;  // QTL allele of founder haplotype 2f + h; empty: random, p = 0.5
  int sweeps;
};

struct Outcome {
  double a_mean = 0, a_sd = 0, d_mean = 0, d_sd = 0;
  double genotypes_right = 0;  // share of plants whose most probable genotype is the true one
};

// Unordered genotype class: 0 QQ, 1 heterozygous, 2 qq.
int Class(int genotype) { return genotype == 0 ? 0 : genotype == 3 ? 2 : 1; }

Outcome RunDesign(const Design& d) {
  std::ostringstream console;
  Run run;
  run.console_output = &console;
  run.project_dirF = testsupport::TempDir("recovery");
  run.REDprint = 1;
  run.par.datafile = "sim.dat";
  run.par.maximQTL = 1;
  run.rng.init_genrand(11);
  test::SimTruth truth;
  test::simulate_population(run, truth, d.spec);
  RunParams& par = run.par;
  const int n = static_cast<int>(run.obs.size());

  // The QTL locus: marker `hidden` of group 1, whose scores are made uninformative.
  const int hidden = d.spec.markers_per_group / 2;
  MarkerLocus& H = run.mrkrlcs[hidden];
  for (int i = 0; i < n; ++i) H.allele1[i] = H.allele2[i] = 1;  // monomorphic: no information
  const double qtl_pos = H.genome_pos;

  // Founder haplotype carried at the QTL by every plant, traced through the
  // simulated origins; the true genotype from the founder haplotypes' alleles.
  for (int k = 0; k < n; ++k)
    if (run.obs[k].parent1 == 0) par.founder_list.push_back(k + 1);
  par.n_founders = static_cast<int>(par.founder_list.size());
  par.n_founder_alleles = 2 * par.n_founders;
  std::vector<int> hap[2] = {std::vector<int>(n), std::vector<int>(n)};
  for (int k = 0, f = 0; k < n; ++k) {
    const IndivRecord& o = run.obs[k];
    if (o.parent1 == 0) {
      hap[0][k] = 2 * f;
      hap[1][k] = 2 * f + 1;
      ++f;
      continue;
    }
    const int p1 = o.parent1 - 1, p2 = (o.parent2 > 0 ? o.parent2 : o.parent1) - 1;
    hap[0][k] = hap[truth.origin[0][hidden][k]][p1];
    hap[1][k] = hap[truth.origin[1][hidden][k]][p2];
  }
  Rng sim;
  sim.init_genrand(d.spec.seed + 100);
  std::vector<int> allele = d.founder_alleles;
  while (static_cast<int>(allele.size()) < par.n_founder_alleles) allele.push_back(sim.genrand_real3() < 0.5 ? 0 : 1);
  std::vector<int> true_genotype(n);
  for (int k = 0; k < n; ++k) true_genotype[k] = 2 * allele[hap[0][k]] + allele[hap[1][k]];

  // One trait: mean 10, genotypic values +a, d, d, -a, residual variance 1.
  par.n_traits = 1;
  par.nuis_effects = allocmatrix(1, 1);
  for (int k = 0; k < n; ++k) {
    IndivRecord& o = run.obs[k];
    const double g = true_genotype[k] == 0 ? d.a : true_genotype[k] == 3 ? -d.a : d.d;
    const double y = 10.0 + g + gasdev(sim);
    o.y_status = {1};
    o.y_obs = {y};
    o.y = {y};
    o.y_hat = {0.0};
  }
  par.var_err = {{1.0}};
  par.var_err_inv = {{1.0}};
  par.logdet_var_err = 0.0;
  par.var_phen = {{1.5}};
  par.varPOA = {{1.0}};
  par.varPOD = {{1.0}};
  par.var_qtl = allocmatrix(1, 1);
  par.mean_prior_mean = {0.0};
  par.mean_prior_var = {1e6};
  par.addGENE = 4;
  par.domGENE = d.dominance ? 4 : 0;
  par.model.indicQTL = 1;
  par.cohort_has_founders = {1};
  InitBoundaries(run.boundary, 1);
  run.boundary.freq_lower = 0.05;
  run.boundary.freq_upper = 0.95;
  IdentifyProgeny(run);
  find_desc(run);

  // Markers: checks and phases as a run prepares them.
  SampleMarkers(run, 1);
  SampleMarkers(run, 2);

  InitQTL(run, 1, n, par.n_founders, 0, 1, par.n_markers, 1);
  InitTempQTL(run);
  GeneRecord& g = run.gene[0];
  g.status = 1;
  g.chrom = 0;
  g.pos = qtl_pos + 1e-6;  // just past the unscored locus
  g.interval = FindQtlInterval(run, 0, g.pos);
  par.n_qtl = 1;
  for (int f = 0; f < par.n_founders; ++f) {
    const int b = par.founder_list[f] - 1;
    g.fpa[0][b] = 2 * f;
    g.fpa[1][b] = 2 * f + 1;
  }
  ReMergeQTL(run, 0);
  SampleAlleleOrigin(run, 0, 0);
  SampleAlleleFounderPrior(run, 0);
  for (int k = 0; k < n; ++k) UpdateQtlGenotype(run, 0, k);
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
    Design d{"backcross-like full-sib family", {}, 0.7, 0.0, false, {0, 1, 1, 1}, 1500};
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
    Design d{"outbred full-sib families over two generations", {}, 0.6, 0.3, true, {}, 1500};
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
    EXPECT_GT(o.genotypes_right, 0.5);
  }
}

// Puts slot q in the model at position pos of group 0 with founder labels
// 2f, 2f + 1, and re-merges.
void PlaceQtl(Run& run, int q, double pos) {
  RunParams& par = run.par;
  GeneRecord& g = run.gene[q];
  g.status = 1;
  g.chrom = 0;
  g.pos = pos;
  g.interval = FindQtlInterval(run, 0, pos);
  ++par.n_qtl;
  for (int f = 0; f < par.n_founders; ++f) {
    const int b = par.founder_list[f] - 1;
    g.fpa[0][b] = 2 * f;
    g.fpa[1][b] = 2 * f + 1;
  }
  ReMergeQTL(run, q);
}

// A simulated outbred population with phased markers and two free QTL slots.
struct PhasedPopulation {
  std::ostringstream console;
  Run run;
  test::SimTruth truth;
  explicit PhasedPopulation(bool informative) {
    run.console_output = &console;
    run.project_dirF = testsupport::TempDir("placements");
    run.REDprint = 1;
    run.par.datafile = "sim.dat";
    run.par.maximQTL = 2;
    run.rng.init_genrand(17);
    test::SimSpec spec;
    spec.n_founders = 8;
    spec.generations = 2;
    spec.families_per_gen = 4;
    spec.family_size = 15;
    spec.markers_per_group = 8;
    spec.spacing_cM = 10.0;
    spec.seed = 8;
    test::simulate_population(run, truth, spec);
    const int n = static_cast<int>(run.obs.size());
    if (!informative)  // group 1 monomorphic: no marker tells an origin
      for (int m = 0; m < spec.markers_per_group; ++m)
        for (int i = 0; i < n; ++i) run.mrkrlcs[m].allele1[i] = run.mrkrlcs[m].allele2[i] = 1;
    RunParams& par = run.par;
    for (int k = 0; k < n; ++k)
      if (run.obs[k].parent1 == 0) par.founder_list.push_back(k + 1);
    par.n_founders = static_cast<int>(par.founder_list.size());
    par.n_founder_alleles = 2 * par.n_founders;
    par.cohort_has_founders = {1};
    IdentifyProgeny(run);
    find_desc(run);
    SampleMarkers(run, 1);
    SampleMarkers(run, 2);
    InitQTL(run, 1, n, par.n_founders, 0, 1, par.n_markers, 2);
    InitTempQTL(run);
  }
};

TEST(QtlRecovery, QtlPlacements) {
  {
    SCOPED_TRACE("a QTL on a marker follows that marker's origins");
    PhasedPopulation p(true);
    const int m = 3;
    PlaceQtl(p.run, 0, p.run.mrkrlcs[m].genome_pos);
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
    PhasedPopulation p(true);
    const double left = p.run.mrkrlcs[3].genome_pos, right = p.run.mrkrlcs[4].genome_pos;
    PlaceQtl(p.run, 0, left + 0.7 * (right - left));
    PlaceQtl(p.run, 1, left + 0.3 * (right - left));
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
    PhasedPopulation p(false);
    PlaceQtl(p.run, 0, p.run.mrkrlcs[3].genome_pos + 0.02);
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
