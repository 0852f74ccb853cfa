// Single steps of the finite polygenic model that would give wrong answers
// if done as first described: the segregation check, the sign switch,
// doubled haploids, the truncated frequency draw, the release of the work
// arrays, growing slots, and the settings that cannot work.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "fpm_fixture.h"
#include "numlib/error.h"

namespace morvane::fpmtest {
namespace {

TEST(FpmSettings, ImpossibleKeywordValuesStopTheRun) {
  struct Case {
    int indicFPM, maximFPM, indicQTL;
    const char* message;  // empty: accepted
  };
  for (const Case c : {Case{3, 2, 0, "indicFPM 3"}, Case{-1, 2, 0, "indicFPM -1"}, Case{1, 0, 0, "maximFPM is 0"},
                       Case{2, 0, 1, "maximFPM is 0"}, Case{2, 2, 2, "IBD mode"}, Case{0, 0, 2, ""},
                       Case{1, 4, 1, ""}, Case{2, 1, 0, ""}}) {
    RunParams par;
    par.model.indicFPM = c.indicFPM;
    par.model.indicQTL = c.indicQTL;
    par.maximFPM = c.maximFPM;
    if (*c.message == '\0') {
      EXPECT_NO_THROW(CheckFPMSettings(par));
      continue;
    }
    try {
      CheckFPMSettings(par);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Two inbred lines and their F2 (through an F1): every founder homozygous,
// yet the gene segregates.
std::vector<Plant> F2Pedigree() {
  std::vector<Plant> p = {{0, kInbred, 1, 0.5}, {0, kInbred, 1, -0.5}, {1, 2, 1, 0.0}};
  for (int k = 0; k < 8; ++k) p.push_back({3, kSelfed, 1, 0.3 * (k % 3) - 0.3});
  return p;
}

void SetFounderAlleles(FpmRun& f, int q, const std::vector<int>& alleles) {
  GeneSetScope scope(f.run);
  GeneRecord& g = f.run.gene[static_cast<size_t>(q)];
  AddQTL(f.run, q);
  for (size_t l = 0; l < alleles.size(); ++l) g.pqa[l] = alleles[l];
  for (size_t k = 0; k < f.run.obs.size(); ++k) UpdateQtlGenotype(f.run, q, static_cast<int>(k));
  SubQTL(f.run, q);
}

TEST(FpmSteps, SegregationCheckCountsFounderAllelesAndNeverDeletesInsideTheJumps) {
  // Inbred lines AA x aa: segregating, so the counter stays at 0 however long
  // the check runs.
  {
    FpmRun f(F2Pedigree(), 2, 1, 4);
    f.AddGene(0.8, 0.0, 0.5);
    SetFounderAlleles(f, 0, {0, 0, 1, 1});
    for (int s = 0; s < 200; ++s) EXPECT_EQ(CheckSegregationFPM(f.run), 0);
    EXPECT_EQ(f.run.fpm->mv.HomF[0], 0);
    EXPECT_EQ(f.run.par.n_fpm, 1);
  }
  // Every founder allele the same: with the number of genes sampled the gene
  // stays (no forced deletion); with a fixed number it restarts after 21
  // checks, with new effects, and stays in the model.
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode == 1 ? "sampled number" : "fixed number");
    FpmRun f(F2Pedigree(), mode, 2, 4);
    f.AddGene(0.8, 0.0, 0.5);
    SetFounderAlleles(f, 0, {0, 0, 0, 0});
    int restarts = 0;
    for (int s = 0; s < 21; ++s) restarts += CheckSegregationFPM(f.run);
    EXPECT_EQ(restarts, mode == 2 ? 1 : 0);
    EXPECT_EQ(f.run.par.n_fpm, 1);
    EXPECT_EQ(f.run.polygene[0].status, 1);
    if (mode == 2) {
      EXPECT_NE(f.run.polygene[0].gtp_par[1][0], 0.8);
    }
    // The counter goes down again while the gene segregates: 15 sweeps
    // without, 15 with and 10 without segregation end at 10, no restart.
    if (mode == 2) {
      f.run.fpm->mv.HomF[0] = 0;
      int late = 0;
      for (const auto& [alleles, sweeps] : {std::pair<std::vector<int>, int>{{0, 0, 0, 0}, 15}, {{0, 0, 1, 1}, 15},
                                            {{0, 0, 0, 0}, 10}}) {
        SetFounderAlleles(f, 0, alleles);
        for (int s = 0; s < sweeps; ++s) late += CheckSegregationFPM(f.run);
      }
      EXPECT_EQ(late, 0);
      EXPECT_EQ(f.run.fpm->mv.HomF[0], 10);
    }
    // The working phenotypes hold the restarted gene's means: observed minus
    // the gene.
    for (size_t k = 0; k < f.run.obs.size(); ++k) {
      const GeneRecord& g = f.run.polygene[0];
      EXPECT_NEAR(f.run.obs[k].y[0], f.run.obs[k].y_obs[0] - g.gtp_mean[static_cast<size_t>(g.genotype[k])][0], 1e-12);
    }
  }
}

// Six generations of random mating among 10 plants each (with a selfed and a
// doubled-haploid plant per generation), then 12 absorbed final progeny in
// four matings of the last generation; phenotypes on every plant.
constexpr std::array<std::pair<int, int>, 4> kDeepMatings = {{{53, 54}, {55, 56}, {53, 57}, {58, 59}}};
std::vector<Plant> DeepPedigree() {
  Rng sim;
  sim.init_genrand(5);
  std::vector<Plant> p;
  for (int k = 0; k < 10; ++k) p.push_back({0, 0, 1, gasdev(sim)});
  for (int gen = 1; gen < 6; ++gen) {
    const int first = 10 * (gen - 1) + 1;
    for (int k = 0; k < 10; ++k) {
      const int a = first + static_cast<int>(sim.genrand_real3() * 10);
      int b = first + static_cast<int>(sim.genrand_real3() * 10);
      if (b == a) b = first + (b - first + 1) % 10;
      p.push_back({a, k == 0 ? kSelfed : k == 1 ? kDoubledHaploid : b, 1, gasdev(sim)});
    }
  }
  for (const auto& m : kDeepMatings)
    for (int k = 0; k < 3; ++k) p.push_back({m.first, m.second, 1, gasdev(sim)});
  return p;
}

// The mating records of the final progeny of DeepPedigree.
void AddDeepMatings(Run& run) {
  const auto& matings = kDeepMatings;
  const int n = static_cast<int>(run.obs.size());
  run.par.n_matings = static_cast<int>(matings.size());
  run.FinalProg.assign(matings.size(), FinalProgRecord{});
  for (size_t m = 0; m < matings.size(); ++m) {
    FinalProgRecord& fp = run.FinalProg[m];
    fp.lp = -matings[m].second;  // the higher-numbered parent leads
    fp.sp = matings[m].first;
    fp.finals.assign(10, 0);
    for (int k = 0; k < 3; ++k) {
      const int member = 61 + 3 * static_cast<int>(m) + k;  // 1-based
      fp.finals[static_cast<size_t>(k)] = member;
      run.obs[static_cast<size_t>(member - 1)].FP = 1;
    }
  }
  // Matings below each plant, listed as the pedigree reader lists them.
  run.par.descFP_list.clear();
  for (int k = 0; k < n; ++k) {
    std::vector<char> below(static_cast<size_t>(n), 0);
    below[static_cast<size_t>(k)] = 1;
    for (int d = k + 1; d < n; ++d) {
      const IndivRecord& ind = run.obs[static_cast<size_t>(d)];
      const int a = ind.parent1 - 1, b = ind.inbred_source - 1;
      below[static_cast<size_t>(d)] = (a >= 0 && below[static_cast<size_t>(a)]) || (b >= 0 && below[static_cast<size_t>(b)]);
    }
    std::vector<int> list;
    for (size_t m = 0; m < matings.size(); ++m)
      if (below[static_cast<size_t>(matings[m].first - 1)] || below[static_cast<size_t>(matings[m].second - 1)])
        list.push_back(static_cast<int>(m) + 1);
    run.obs[static_cast<size_t>(k)].descFP_first = 0;
    if (list.empty()) continue;
    run.obs[static_cast<size_t>(k)].descFP_first = static_cast<int>(run.par.descFP_list.size()) + 1;
    list[0] = -list[0];
    run.par.descFP_list.insert(run.par.descFP_list.end(), list.begin(), list.end());
  }
  run.par.descFP_list.push_back(-1);
}

// The origin and founder-allele conditionals sum the penetrances of the
// plants that carry the changed plant's labels; the other descendants add
// the same term under every configuration. Against the walk over all
// descendants: every plant's four log weights differ by one constant, and
// both walks leave every label and genotype as a fresh pass from the
// origins gives them.
TEST(FpmSteps, CarrierWalkGivesTheConditionalsOfTheWalkOverAllDescendants) {
  FpmRun f(DeepPedigree(), 2, 1, 5, 0.6, 31);
  AddDeepMatings(f.run);
  f.AddGene(0.9, 0.3, 0.4);
  GeneSetScope scope(f.run);
  morvane::Run& run = f.run;
  GeneRecord& g = run.gene[0];
  const int n = static_cast<int>(run.obs.size());
  AddQTL(run, 0);
  YPenetProb(run, 0);
  ASSERT_FALSE(run.mv.mating_penetrance.empty());
  RefreshQtlLabels(run, 0);
  // Labels and genotypes as a fresh pass from the origins gives them (on a
  // copy, so that the walk's own state is left alone).
  auto fresh_state_kept = [&](const char* what, int k) {
    morvane::Run fresh = run;
    RefreshQtlLabels(fresh, 0);
    ASSERT_EQ(fresh.gene[0].fpa[0], g.fpa[0]) << what << " " << k;
    ASSERT_EQ(fresh.gene[0].fpa[1], g.fpa[1]) << what << " " << k;
    ASSERT_EQ(fresh.gene[0].genotype, g.genotype) << what << " " << k;
  };
  int compared = 0, varied = 0;
  for (int k = 0; k < n; ++k) {
    const bool founder = run.obs[static_cast<size_t>(k)].parent1 == 0;
    if (!founder && run.obs[static_cast<size_t>(k)].FP != 0) continue;
    const int keep0 = founder ? g.pqa[static_cast<size_t>(g.fpa[0][static_cast<size_t>(k)])] : g.gpo[0][static_cast<size_t>(k)];
    const int keep1 = founder ? g.pqa[static_cast<size_t>(g.fpa[1][static_cast<size_t>(k)])] : g.gpo[1][static_cast<size_t>(k)];
    auto set = [&](int a, int b) {
      if (founder) {
        g.pqa[static_cast<size_t>(g.fpa[0][static_cast<size_t>(k)])] = a;
        g.pqa[static_cast<size_t>(g.fpa[1][static_cast<size_t>(k)])] = b;
      } else {
        g.gpo[0][static_cast<size_t>(k)] = static_cast<std::int8_t>(a);
        g.gpo[1][static_cast<size_t>(k)] = static_cast<std::int8_t>(b);
      }
    };
    // As a draw calls it: the four configurations in a row (the first call
    // finds the carriers, the others reuse them), then the drawn one applied.
    double carriers[4], all[4];
    for (int x = 0; x < 4; ++x) {
      set(x >> 1, x & 1);
      carriers[x] = LineageCarrierLogLik(run, 0, k, true);
      fresh_state_kept("carrier walk", k);
    }
    set(keep0, keep1);
    LineageCarrierLogLik(run, 0, k, false);
    fresh_state_kept("carrier walk, drawn configuration", k);
    for (int x = 0; x < 4; ++x) {
      set(x >> 1, x & 1);
      all[x] = LineageLogLik(run, 0, k, true);
    }
    set(keep0, keep1);
    LineageLogLik(run, 0, k, false);
    const double offset = all[0] - carriers[0];
    for (int x = 0; x < 4; ++x) {
      EXPECT_NEAR(all[x] - carriers[x], offset, 1e-9 * (1.0 + std::fabs(all[x]))) << "plant " << k + 1 << " configuration " << x;
      ++compared;
    }
    varied += offset != 0.0;
  }
  EXPECT_GT(compared, 4 * 55);
  // Deep plants have descendants that carry none of their labels.
  EXPECT_GT(varied, 20);
  SubQTL(run, 0);
}

TEST(FpmSteps, SignSwitchRelabelsTheAllelesAndKeepsTheFit) {
  FpmRun f(TinyPedigree(false, true), 2, 1, 3);
  f.AddGene(0.7, 0.25, 0.3);
  std::vector<double> before;
  for (size_t k = 0; k < f.run.obs.size(); ++k)
    before.push_back(f.run.polygene[0].gtp_mean[static_cast<size_t>(f.run.polygene[0].genotype[k])][0]);
  {
    GeneSetScope scope(f.run);
    SwitchSignQTL(f.run, 0);
    GtpPar2GtpMeanAll(f.run, 0);
  }
  const GeneRecord& g = f.run.polygene[0];
  EXPECT_DOUBLE_EQ(g.gtp_par[1][0], -0.7);
  EXPECT_DOUBLE_EQ(g.gtp_par[2][0], 0.25);
  EXPECT_DOUBLE_EQ(g.allele_freq[0][0], 0.7);
  for (size_t k = 0; k < f.run.obs.size(); ++k)
    EXPECT_DOUBLE_EQ(g.gtp_mean[static_cast<size_t>(g.genotype[k])][0], before[k]) << "plant " << k;
}

TEST(FpmSteps, DoubledHaploidsAreHomozygousAndSelfsSegregateOneTwoOne) {
  // A heterozygous founder's doubled haploid is AA or aa with 1/2 each; its
  // selfed child AA : Aa : aa = 1 : 2 : 1 (no phenotypes).
  std::vector<Plant> ped = {{0, 0, 9, 0}, {1, kDoubledHaploid, 9, 0}, {1, kSelfed, 9, 0}};
  FpmRun f(ped, 2, 1, 3);
  f.AddGene(0.5, 0.0, 0.5);
  SetFounderAlleles(f, 0, {0, 1});
  const int n = 20000 / kScale;
  double dh[4] = {0, 0, 0, 0}, self[4] = {0, 0, 0, 0};
  {
    GeneSetScope scope(f.run);
    for (int s = 0; s < n; ++s) {
      SampleAlleleOrigin(f.run, 0, 1);
      ++dh[f.run.gene[0].genotype[1]];
      ++self[f.run.gene[0].genotype[2]];
    }
  }
  EXPECT_EQ(dh[1] + dh[2], 0);
  const double se = std::sqrt(0.25 / n);
  EXPECT_NEAR(dh[0] / n, 0.5, 5 * 2 * se);
  EXPECT_NEAR(self[0] / n, 0.25, 5 * se);
  EXPECT_NEAR((self[1] + self[2]) / n, 0.5, 5 * 2 * se);
}

TEST(FpmSteps, FrequencyDrawIsOneTruncatedBetaWarnedOnceWhenNoMassIsLeft) {
  // Beta(a, b) truncated to (lo, hi) against its distribution function.
  Rng rng;
  rng.init_genrand(5);
  for (auto [a, b, lo, hi] : {std::array<double, 4>{3, 2, 0.05, 0.95}, {41, 1, 0.05, 0.95}, {1, 30, 0.2, 0.8}}) {
    const double f_lo = BetaCdf(lo, a, b), f_hi = BetaCdf(hi, a, b);
    const double x_mid = 0.5 * (lo + hi);
    const double expect_below = (BetaCdf(x_mid, a, b) - f_lo) / (f_hi - f_lo);
    double below = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
      bool degenerate = true;
      const double x = TruncatedBetaDraw(a, b, lo, hi, rng.genrand_real3(), degenerate);
      ASSERT_FALSE(degenerate);
      ASSERT_GE(x, lo);
      ASSERT_LE(x, hi);
      below += x < x_mid;
    }
    EXPECT_NEAR(below / n, expect_below, 5 * std::sqrt(expect_below * (1 - expect_below) / n) + 1e-6) << a << " " << b;
  }
  // 1000 founders that all carry allele 0, bounds far below: no mass is
  // left between them, the draw takes the nearer bound and says so once, not
  // every sweep.
  std::vector<Plant> ped;
  for (int k = 0; k < 1000; ++k) ped.push_back({0, 0, 9, 0});
  FpmRun f(ped, 2, 1, 3);
  f.run.REDprint = 0;
  f.run.boundary.freq_lower = 0.0001;
  f.run.boundary.freq_upper = 0.3;
  f.AddGene(0.5, 0.0, 0.2);
  SetFounderAlleles(f, 0, std::vector<int>(2000, 0));
  {
    GeneSetScope scope(f.run);
    for (int s = 0; s < 50; ++s) {
      SampleAlleleFreq(f.run, 0, 0.0);
      EXPECT_GT(f.run.gene[0].allele_freq[0][0], 0.29);
      EXPECT_LE(f.run.gene[0].allele_freq[0][0], 0.3);
    }
  }
  const std::string out = f.con.str();
  size_t warnings = 0;
  for (size_t at = out.find("allele-frequency draw"); at != std::string::npos; at = out.find("allele-frequency draw", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u);
}

TEST(FpmSteps, InbredLineFoundersCountOnceInTheFrequencyDraw) {
  // Two inbred lines, both AA: each line is one draw from the frequencies,
  // so the frequency is Beta(3, 1) truncated to (0.05, 0.95), with
  // P(x < 0.5) = (0.5^3 - 0.05^3) / (0.95^3 - 0.05^3).
  FpmRun f(F2Pedigree(), 2, 1, 3);
  f.AddGene(0.5, 0.0, 0.5);
  SetFounderAlleles(f, 0, {0, 0, 0, 0});
  const int n = 20000 / kScale;
  double below = 0.0;
  {
    GeneSetScope scope(f.run);
    for (int s = 0; s < n; ++s) {
      SampleAlleleFreq(f.run, 0, 0.0);
      below += f.run.gene[0].allele_freq[0][0] < 0.5;
    }
  }
  const double p = (std::pow(0.5, 3) - std::pow(0.05, 3)) / (std::pow(0.95, 3) - std::pow(0.05, 3));
  EXPECT_NEAR(below / n, p, 5 * std::sqrt(p * (1 - p) / n));
}

TEST(FpmSteps, BirthProposalDrawsFrequencyAndFounderAllelesFromTheirPriors) {
  // Four outbred founders (8 founder alleles). A birth in a slot that held a
  // gene before must not carry its old frequency over: the frequency is
  // uniform between the bounds, and the founder alleles binomial given it, so
  // that all 8 are one allele with probability
  // (2 / 0.9) (0.95^9 - 0.05^9) / 9.
  std::vector<Plant> ped = {{0, 0, 9, 0}, {0, 0, 9, 0}, {0, 0, 9, 0}, {0, 0, 9, 0}, {1, 2, 9, 0}, {3, 4, 9, 0}};
  FpmRun f(ped, 1, 1, 5);
  f.AddGene(0.0, 0.0, 0.123);
  const int n = 20000 / kScale;
  double below = 0.0, single = 0.0;
  {
    GeneSetScope scope(f.run);
    for (int s = 0; s < n; ++s) {
      f.run.gene[0].allele_freq[0] = {0.123, 0.877};
      ASSERT_TRUE(ProposeBirthQTLparam(f.run, 0, 0));
      const GeneRecord& g = f.run.gene[0];
      below += g.allele_freq[0][0] < 0.275;
      int seen[2] = {0, 0};
      for (int l = 0; l < 8; ++l) ++seen[g.pqa[static_cast<size_t>(l)]];
      single += seen[0] == 0 || seen[1] == 0;
      for (size_t k = 0; k < ped.size(); ++k) ASSERT_EQ(LabelGenotype(g, static_cast<int>(k)), g.genotype[k]);
    }
  }
  const double p_single = (2.0 / 0.9) * (std::pow(0.95, 9) - std::pow(0.05, 9)) / 9.0;
  EXPECT_NEAR(below / n, 0.25, 5 * std::sqrt(0.25 * 0.75 / n));
  EXPECT_NEAR(single / n, p_single, 5 * std::sqrt(p_single * (1 - p_single) / n));
}

TEST(FpmSteps, SlotsGrowWithTheGenesAndTheWorkArraysLiveUntilTheChainEnds) {
  // A large maximFPM costs nothing until genes are born; a panel of founders
  // only (more founder alleles than plants) is valid.
  std::vector<Plant> ped(6, Plant{0, 0, 1, 0.0});
  for (size_t k = 0; k < ped.size(); ++k) ped[k].y = 0.1 * static_cast<double>(k);
  FpmRun f(ped, 1, 10000, 5);
  f.run.par.priorFPM = 2.0;
  f.run.par.length = 200;
  SampleFPM(f.run, 0);
  for (f.run.par.iteration = 0; f.run.par.iteration < f.run.par.length; ++f.run.par.iteration) {
    SampleFPM(f.run, 1);
    EXPECT_LE(f.run.polygene.size(), 40u);
    // The length may still grow in the last sweep: nothing is released yet.
    EXPECT_GT(f.run.fpm->mv.max_columns, 0);
  }
  EXPECT_GT(f.run.acc.acc_RJfpm[3], 0);
  FinishFPM(f.run);
  EXPECT_EQ(f.run.fpm->mv.max_columns, 0);
  EXPECT_TRUE(f.run.fpm->mv.XRX.empty());
}

}  // namespace
}  // namespace morvane::fpmtest

namespace morvane::fpmtest {
namespace {

TEST(FpmSteps, PriorVarianceUpdatePoolsBothGeneModelsEachWithItsOwnScale) {
  // Two QTL and three FPM genes with fixed additive effects (code 5): the
  // Metropolis-Hastings chain of V must follow
  //   Beta(2, 10)(V / M) x prod_m N(e; 0, V / n_m),  M = 2 var_phen,
  // whose mean is found on a grid.
  FpmRun f(TinyPedigree(false, false), 2, 3, 5);
  const std::vector<double> qtl = {0.9, -0.4}, fpm = {0.3, 0.5, -0.2};
  for (double a : fpm) f.AddGene(a, 0.0, 0.5);
  for (double a : qtl) {
    GeneRecord g;
    g.status = 1;
    g.gtp_par = allocmatrix(4, 1);
    g.gtp_par[1][0] = a;
    f.run.gene.push_back(g);
  }
  f.run.par.domGENE = f.run.par.domFPM = 0;
  const double M = 2.0 * f.run.par.var_phen[0][0];
  auto log_target = [&](double v) {
    double l = std::log(v / M) + 9.0 * std::log(1.0 - v / M);
    for (const std::vector<double>* e : {&qtl, &fpm}) {
      const double n = static_cast<double>(e->size());
      double s = 0.0;
      for (double x : *e) s += x * x;
      l += -0.5 * n * std::log(v / n) - n * s / (2.0 * v);
    }
    return l;
  };
  double num = 0.0, den = 0.0;
  for (int i = 1; i < 20000; ++i) {
    const double v = M * i / 20000.0;
    const double w = std::exp(log_target(v));
    num += v * w;
    den += w;
  }
  const int n = 60000 / kScale;
  std::vector<double> draws;
  for (int s = 0; s < n; ++s) {
    SampleGenePriorVariances(f.run);
    draws.push_back(f.run.par.varPOA[0][0]);
  }
  EXPECT_GT(f.run.acc.acc_PVqtl[1], 0);
  EXPECT_NEAR(Mean(draws), num / den, 5 * BatchSE(draws) + 0.002);
}

}  // namespace
}  // namespace morvane::fpmtest
