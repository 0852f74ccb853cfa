// Founder alleles: the Gibbs draw of a founder's QTL genotype against its
// full conditional by enumeration on a small pedigree (descendants over two
// generations, a selfed and a doubled-haploid child, an unphenotyped
// founder), and the homozygosity rule for inbred lines only.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "numlib/random.h"
#include "qtl/qtl.h"
#include "../support/files.h"

namespace morvane {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kTrials = 3000;
#else
constexpr int kTrials = 12000;
#endif

struct Plant {
  int p1, p2;        // 1-based parents, 0 unknown, or a designation in p2
  int gpo0, gpo1;    // origins of the two gametes (non-founders)
  int status;        // y_status[0]
  double y;          // phenotype
};

// A one-trait run over the plants (in pedigree order) with one QTL in slot 0.
struct Pedigree {
  morvane::Run run;
  std::ostringstream con;
  std::vector<Plant> plants;

  explicit Pedigree(const std::vector<Plant>& p, int inbred_population) : plants(p) {
    RunParams& par = run.par;
    const int n = static_cast<int>(p.size());
    par.n_individuals = n;
    par.n_traits = 1;
    par.model.indicQTL = 1;
    par.addGENE = par.domGENE = 3;
    par.inbred_population = inbred_population;
    par.cohort_has_founders = {1};
    run.obs.assign(static_cast<size_t>(n), IndivRecord{});
    for (int k = 0; k < n; ++k) {
      IndivRecord& ind = run.obs[k];
      ind.parent1 = p[k].p1;
      ind.parent2 = p[k].p2;
      ind.inbred_source = p[k].p1 == 0 ? 0 : p[k].p2 > 0 ? p[k].p2 : p[k].p1;
      ind.cohort = 1;
      ind.y_status = {p[k].status};
      ind.y_obs = {p[k].y};
      ind.y = {p[k].y};
      if (p[k].p1 == 0) par.founder_list.push_back(k + 1);
    }
    par.n_founders = static_cast<int>(par.founder_list.size());
    // Descendant lists as the pedigree reader stores them: ascending, the
    // first entry negated, desc_first 1-based (0 without descendants).
    for (int k = 0; k < n; ++k) {
      std::vector<int> desc;
      for (int d = k + 1; d < n; ++d) {
        const int a = run.obs[d].parent1 - 1, b = run.obs[d].inbred_source - 1;
        bool below = a == k || b == k;
        for (int x : desc) below = below || a == x - 1 || b == x - 1;
        if (below) desc.push_back(d + 1);
      }
      if (desc.empty()) continue;
      run.obs[k].desc_first = static_cast<int>(par.desc_list.size()) + 1;
      desc[0] = -desc[0];
      par.desc_list.insert(par.desc_list.end(), desc.begin(), desc.end());
    }
    par.desc_list.push_back(-1);
    par.var_err = {{1.0}};
    par.var_err_inv = {{1.0}};
    par.logdet_var_err = 0.0;
    InitQTL(run, 1, n, par.n_founders, 0, 1, 0, 1);
    GeneRecord& g = run.gene[0];
    g.status = 1;
    g.allele_freq[0] = {0.3, 0.7};
    g.gtp_par[1][0] = 1.0;
    g.gtp_par[2][0] = 0.4;
    GtpPar2GtpMeanAll(run, 0);
    for (int f = 0; f < par.n_founders; ++f) {
      const int b = par.founder_list[f] - 1;
      g.fpa[0][b] = 2 * f;
      g.fpa[1][b] = 2 * f + 1;
    }
    for (int k = 0; k < n; ++k) {
      g.gpo[0][k] = static_cast<std::int8_t>(p[k].p1 ? p[k].gpo0 : 9);
      g.gpo[1][k] = static_cast<std::int8_t>(p[k].p1 ? p[k].gpo1 : 9);
    }
    run.rng.init_genrand(1234);
    run.console_output = &con;
  }

  // Sets the founder alleles, derives every genotype and makes the working
  // phenotypes the residuals of that state.
  void SetState(const ivector& pqa) {
    GeneRecord& g = run.gene[0];
    g.pqa = pqa;
    for (size_t k = 0; k < plants.size(); ++k) UpdateQtlGenotype(run, 0, static_cast<int>(k));
    for (size_t k = 0; k < plants.size(); ++k) run.obs[k].y[0] = plants[k].y - g.gtp_mean[g.genotype[k]][0];
  }

  // Full conditional of the genotype of founder f (0-based in founder_list)
  // by enumeration: frequencies times the normal densities of every
  // phenotyped plant, with genotypes derived here from the labels.
  std::vector<double> Conditional(int f, const ivector& pqa, bool inbred_line) {
    const GeneRecord& g = run.gene[0];
    std::vector<double> w(4);
    for (int x = 0; x < 4; ++x) {
      if (inbred_line && (x == 1 || x == 2)) continue;
      ivector alleles = pqa;
      alleles[2 * f] = g_al[0][x][0];
      alleles[2 * f + 1] = g_al[0][x][1];
      std::vector<int> lab0(plants.size()), lab1(plants.size());
      // An inbred line carries one allele drawn once from the frequencies
      // (P(AA) = p, as the prior draw of the founder alleles gives it).
      double l = std::log(0.7 - 0.4 * (alleles[2 * f] == 0)) +
                 (inbred_line ? 0.0 : std::log(0.7 - 0.4 * (alleles[2 * f + 1] == 0)));
      int founder = 0;
      for (size_t k = 0; k < plants.size(); ++k) {
        const Plant& p = plants[k];
        if (p.p1 == 0) {
          lab0[k] = 2 * founder;
          lab1[k] = 2 * founder + 1;
          ++founder;
        } else {
          const int a = p.p1 - 1, b = (p.p2 > 0 ? p.p2 : p.p1) - 1;
          lab0[k] = p.gpo0 == 0 ? lab0[a] : lab1[a];
          lab1[k] = p.gpo1 == 0 ? lab0[b] : lab1[b];
        }
        if (p.status == 9) continue;
        const int genotype = 2 * alleles[lab0[k]] + alleles[lab1[k]];
        const double r = p.y - g.gtp_mean[genotype][0];
        l += -0.5 * r * r;
      }
      w[x] = std::exp(l);
    }
    double s = 0;
    for (double v : w) s += v;
    for (double& v : w) v /= s;
    return w;
  }
};

// Draws of founder f's genotype from a fixed state of every other label.
std::vector<double> DrawFrequencies(Pedigree& ped, int f, const ivector& pqa) {
  std::vector<double> count(4, 0.0);
  for (int s = 0; s < kTrials; ++s) {
    ped.SetState(pqa);
    SampleAlleleFounder(ped.run, 0);
    const GeneRecord& g = ped.run.gene[0];
    count[2 * g.pqa[2 * f] + g.pqa[2 * f + 1]] += 1.0;
  }
  for (double& c : count) c /= kTrials;
  return count;
}

void ExpectSameDistribution(const std::vector<double>& seen, const std::vector<double>& exact, const char* what) {
  for (int x = 0; x < 4; ++x)
    EXPECT_NEAR(seen[x], exact[x], 4.5 * std::sqrt(exact[x] * (1 - exact[x]) / kTrials) + 1e-9)
        << what << " genotype " << x;
}

// Plants: 1 A, 2 B (no phenotype), 3 C founders; 4 D = A x B; 5 E = D x C;
// 6 F selfed from A; 7 G doubled haploid from D.
std::vector<Plant> SmallPedigree(int designation_of_A) {
  return {{0, designation_of_A, 9, 9, 1, 1.3},  {0, 0, 9, 9, 9, 0.0},          {0, 0, 9, 9, 1, -0.8},
          {1, 2, 1, 0, 1, 0.9},                 {4, 3, 0, 1, 1, 0.2},          {1, kSelfed, 0, 1, 1, 0.6},
          {4, kDoubledHaploid, 0, 0, 1, -1.1}};
}

TEST(QtlFounders, FounderGenotypeDrawsMatchTheEnumeratedConditional) {
  Pedigree ped(SmallPedigree(0), 0);
  // Founder A (first in the list), and the unphenotyped founder B whose
  // descendants alone decide its conditional.
  const ivector state = {1, 0, 0, 1, 1, 1};
  ExpectSameDistribution(DrawFrequencies(ped, 0, state), ped.Conditional(0, state, false), "founder A");
  // B is visited second, so its draw conditions on A's new alleles: the
  // expected frequencies average B's conditional over A's outcomes.
  std::vector<double> count(4, 0.0), expect(4, 0.0);
  for (int s = 0; s < kTrials; ++s) {
    ped.SetState(state);
    SampleAlleleFounder(ped.run, 0);
    const ivector& pqa = ped.run.gene[0].pqa;
    count[2 * pqa[2] + pqa[3]] += 1.0 / kTrials;
    ivector before = state;
    before[0] = pqa[0];
    before[1] = pqa[1];
    const std::vector<double> c = ped.Conditional(1, before, false);
    for (int x = 0; x < 4; ++x) expect[x] += c[x] / kTrials;
  }
  ExpectSameDistribution(count, expect, "founder B");
}

TEST(QtlFounders, OnlyInbredLinesAreForcedHomozygous) {
  // A population with selfed and doubled-haploid plants: founder A of such
  // families may still be heterozygous.
  Pedigree open(SmallPedigree(0), 1);
  const ivector state = {0, 0, 0, 1, 1, 1};
  const std::vector<double> exact = open.Conditional(0, state, false);
  ASSERT_GT(exact[1] + exact[2], 0.1);
  ExpectSameDistribution(DrawFrequencies(open, 0, state), exact, "founder of selfed and DH plants");

  Pedigree line(SmallPedigree(kInbred), 1);
  const std::vector<double> seen = DrawFrequencies(line, 0, state);
  EXPECT_EQ(seen[1] + seen[2], 0.0);
  ExpectSameDistribution(seen, line.Conditional(0, state, true), "inbred line");
}

TEST(QtlFounders, WorkingPhenotypesFollowTheNewGenotypes) {
  Pedigree ped(SmallPedigree(0), 0);
  ped.SetState({1, 0, 0, 1, 1, 1});
  SampleAlleleFounder(ped.run, 0);
  const GeneRecord& g = ped.run.gene[0];
  for (size_t k = 0; k < ped.plants.size(); ++k) {
    if (ped.plants[k].status == 9) continue;
    EXPECT_NEAR(ped.run.obs[k].y[0] + g.gtp_mean[g.genotype[k]][0], ped.plants[k].y, 1e-12) << k;
  }
  // Genotypes agree with the labels after the draw.
  for (size_t k = 0; k < ped.plants.size(); ++k) EXPECT_EQ(g.genotype[k], LabelGenotype(g, static_cast<int>(k)));
}

// Founders with given genotypes (plants in founder_list order).
void SetFounderGenotypes(Pedigree& ped, const std::vector<int>& genotypes) {
  GeneRecord& g = ped.run.gene[0];
  for (size_t f = 0; f < genotypes.size(); ++f) {
    g.pqa[2 * f] = g_al[0][genotypes[f]][0];
    g.pqa[2 * f + 1] = g_al[0][genotypes[f]][1];
  }
  for (size_t k = 0; k < ped.plants.size(); ++k) UpdateQtlGenotype(ped.run, 0, static_cast<int>(k));
}

TEST(QtlFounders, AlleleFrequencyDrawIsTheBetaPosteriorWithinItsBounds) {
  struct Case {
    const char* what;
    double lower, upper;
    std::vector<int> founders;  // genotypes of A, B, C
    double mean;                // expected mean of the draws (-1: value unchanged)
    double fixed;               // a value every draw must take (-1: none)
  };
  // Allele 0 counts: (0,0) 2, (0,1) 1, (1,1) 0; Beta(A0 + 1, A1 + 1).
  const Case cases[] = {
      {"wide bounds", 0.0, 1.0, {0, 1, 3}, 4.0 / 8.0, -1},
      {"wide bounds, allele 0 common", 0.0, 1.0, {0, 0, 1}, 6.0 / 8.0, -1},
      {"all founders AA: kept inside the bounds", 0.3, 0.7, {0, 0, 0}, -1, -1},
      {"bounds closer than 0.2: no draw", 0.45, 0.6, {0, 0, 0}, -1, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pedigree ped(SmallPedigree(0), 0);
    ped.run.boundary.freq_lower = c.lower;
    ped.run.boundary.freq_upper = c.upper;
    SetFounderGenotypes(ped, c.founders);
    double sum = 0.0, lo = 1.0, hi = 0.0;
    for (int s = 0; s < kTrials; ++s) {
      ped.run.gene[0].allele_freq[0] = {0.3, 0.7};
      SampleAlleleFreq(ped.run, 0, 0.0);
      const dvector& f = ped.run.gene[0].allele_freq[0];
      EXPECT_NEAR(f[0] + f[1], 1.0, 1e-12);
      sum += f[0];
      lo = std::min(lo, f[0]);
      hi = std::max(hi, f[0]);
    }
    if (c.fixed >= 0) {
      EXPECT_EQ(lo, c.fixed);
      EXPECT_EQ(hi, c.fixed);
      continue;
    }
    EXPECT_GE(lo, c.lower);
    EXPECT_LE(hi, c.upper);
    if (c.mean >= 0) {
      // Beta(a, b) variance ab / ((a + b)^2 (a + b + 1)) with a + b = 8.
      const double sd = std::sqrt(c.mean * (1 - c.mean) / 9.0);
      EXPECT_NEAR(sum / kTrials, c.mean, 4.5 * sd / std::sqrt(double(kTrials)));
    }
  }
  // Three AA founders: Beta(7, 1) truncated to the bounds (0.3, 0.7), one
  // draw by inversion (no tries, no clamp to a bound): the share below 0.5 is
  // (0.5^7 - 0.3^7) / (0.7^7 - 0.3^7).
  Pedigree ped(SmallPedigree(0), 0);
  ped.run.boundary.freq_lower = 0.3;
  ped.run.boundary.freq_upper = 0.7;
  SetFounderGenotypes(ped, {0, 0, 0});
  double below = 0;
  for (int s = 0; s < kTrials; ++s) {
    SampleAlleleFreq(ped.run, 0, 0.0);
    const double x = ped.run.gene[0].allele_freq[0][0];
    ASSERT_GT(x, 0.3);
    ASSERT_LT(x, 0.7);
    below += x < 0.5;
  }
  const double p = (std::pow(0.5, 7) - std::pow(0.3, 7)) / (std::pow(0.7, 7) - std::pow(0.3, 7));
  EXPECT_NEAR(below / kTrials, p, 4.5 * std::sqrt(p * (1 - p) / kTrials));
}

TEST(QtlFounders, PriorFounderAllelesSegregateFollowTheFrequenciesAndKeepInbredLinesHomozygous) {
  for (int designation : {0, kInbred}) {
    SCOPED_TRACE(designation == 0 ? "outbred founders" : "founder A an inbred line");
    Pedigree ped(SmallPedigree(designation), 0);
    ped.run.gene[0].allele_freq[0] = {0.8, 0.2};
    double zeros = 0.0, labels = 0.0;
    for (int s = 0; s < kTrials; ++s) {
      SampleAlleleFounderPrior(ped.run, 0);
      const ivector& pqa = ped.run.gene[0].pqa;
      int n0 = 0;
      for (int a : pqa) n0 += a == 0;
      ASSERT_GT(n0, 0);
      ASSERT_LT(n0, static_cast<int>(pqa.size()));
      if (designation == kInbred) {
        ASSERT_EQ(pqa[0], pqa[1]);
      }
      // Founder C (last in the list, never an inbred line here).
      zeros += (pqa[4] == 0) + (pqa[5] == 0);
      labels += 2;
      for (int f = 0; f < 3; ++f) {
        const int b = ped.run.par.founder_list[f] - 1;
        ASSERT_EQ(ped.run.gene[0].genotype[b], al_g[0][pqa[2 * f]][pqa[2 * f + 1]]);
      }
    }
    // Independent labels (five when A is a line and carries one allele
    // twice) drawn with frequency 0.8 of allele 0, kept only when both
    // alleles occur: P(label 0) = (0.8 - 0.8^n) / (1 - 0.8^n - 0.2^n).
    const int n = designation == kInbred ? 5 : 6;
    const double p = (0.8 - std::pow(0.8, n)) / (1 - std::pow(0.8, n) - std::pow(0.2, n));
    EXPECT_NEAR(zeros / labels, p, 4.5 * std::sqrt(p * (1 - p) / labels));
  }
}

TEST(QtlFounders, QtlThatStopsSegregatingLeavesTheModelAfterTwentyChecks) {
  struct Case {
    const char* what;
    std::vector<int> founders;
    double max_generation;
    bool removed;
  };
  const Case cases[] = {
      {"all founders AA, several generations", {0, 0, 0}, 3.0, true},
      {"segregating founders", {0, 1, 3}, 3.0, false},
      {"one generation of outbred crosses, no heterozygous founder", {0, 0, 3}, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testsupport::TempDir("htrz");
    Pedigree ped(SmallPedigree(0), 0);
    ped.run.project_dirF = dir;
    ped.run.par.n_qtl = 1;
    ped.run.par.max_generation = c.max_generation;
    ped.run.gene[0].pos = 100.25;
    ped.run.gene[0].chrom = 0;
    SetFounderGenotypes(ped, c.founders);
    for (size_t k = 0; k < ped.plants.size(); ++k)
      ped.run.obs[k].y[0] = ped.plants[k].y - ped.run.gene[0].gtp_mean[ped.run.gene[0].genotype[k]][0];
    HtrzFounders(ped.run, 0);
    int removed = 0, check = 0;
    for (; check < 40 && removed == 0; ++check) {
      ped.run.par.iteration = check;
      removed = HtrzFounders(ped.run, 1);
    }
    if (!c.removed) {
      EXPECT_EQ(removed, 0);
      EXPECT_EQ(ped.run.gene[0].status, 1);
      continue;
    }
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(check, 21);
    EXPECT_EQ(ped.run.gene[0].status, 0);
    EXPECT_EQ(ped.run.par.n_qtl, 0);
    for (size_t k = 0; k < ped.plants.size(); ++k)
      if (ped.plants[k].status != 9) {
        EXPECT_NEAR(ped.run.obs[k].y[0], ped.plants[k].y, 1e-12) << k;
      }
    const std::string log = testsupport::ReadFile(dir + "/check.log");
    EXPECT_NE(log.find("\n   Cycle  QTL  position    AA aA/Aa    aa"), std::string::npos) << log;
    EXPECT_NE(log.find("      21    1  100.250    1.000    0.400"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace morvane
