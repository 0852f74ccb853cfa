// QTL allele origins: the Gibbs draw of a plant's two origins against its
// full conditional by enumeration on a small pedigree with two markers
// around the QTL (outbred crosses over three generations, a selfed and a
// doubled-haploid plant, unphenotyped plants whose descendants decide), with
// and without phenotypes; and the support of selfed plants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "markers/phases.h"
#include "numlib/random.h"
#include "qtl/phase_block_qtl.h"
#include "qtl/qtl.h"

namespace morvane {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kTrials = 3000;
#else
constexpr int kTrials = 12000;
#endif

struct Plant {
  int p1, p2;            // 1-based parents, 0 unknown, or a designation in p2
  int left0, left1;      // origins of the two gametes at the left marker (9 unknown)
  int right0, right1;    // the same at the right marker
  int status;            // y_status[0]
  double y;              // phenotype
  int fp = 0;            // absorbed final progeny of its parents' mating
};

// Left marker at 0 cM, QTL at 8 cM, right marker at 20 cM of one group.
constexpr double kLeft = 100.00, kQtl = 100.08, kRight = 100.20;

double Haldane(double d) { return 0.5 * (1.0 - std::exp(-2.0 * d)); }

struct Pedigree {
  morvane::Run run;
  std::ostringstream con;
  std::vector<Plant> plants;
  int n = 0;

  explicit Pedigree(const std::vector<Plant>& p) : plants(p), n(static_cast<int>(p.size())) {
    RunParams& par = run.par;
    par.n_individuals = n;
    par.n_traits = 1;
    par.n_markers = 2;
    par.maximQTL = 1;
    par.max_alleles = 4;
    par.model.indicQTL = 1;
    par.addGENE = par.domGENE = 3;
    par.cohort_has_founders = {1};
    InitIndividuals(run, n, 1, 0, 2, 1);
    InitMarkers(run, 2, 4);
    par.merged_loci.assign(3, ivector(2, -1));
    par.merged_pos.assign(3, 0.0);
    for (int k = 0; k < n; ++k) {
      IndivRecord& ind = run.obs[k];
      ind.name = "P" + std::to_string(k + 1);
      ind.parent1 = p[k].p1;
      ind.parent2 = p[k].p2;
      ind.inbred_source = p[k].p1 == 0 ? 0 : p[k].p2 > 0 ? p[k].p2 : p[k].p1;
      ind.cohort = 1;
      ind.y_status = {p[k].status};
      ind.y_obs = {p[k].y};
      ind.y = {p[k].y};
      ind.FP = p[k].fp;
      if (p[k].p1 == 0) par.founder_list.push_back(k + 1);
    }
    par.n_founders = static_cast<int>(par.founder_list.size());
    // One mating record per parent pair of absorbed final progeny, with the
    // higher-numbered parent leading (stored negated: its first mating).
    for (int k = 0; k < n; ++k) {
      if (!p[k].fp) continue;
      const int lp = std::max(p[k].p1, p[k].p2), sp = std::min(p[k].p1, p[k].p2);
      int m = 0;
      while (m < static_cast<int>(run.FinalProg.size()) && !(-run.FinalProg[m].lp == lp && run.FinalProg[m].sp == sp)) ++m;
      if (m == static_cast<int>(run.FinalProg.size())) {
        run.FinalProg.push_back(FinalProgRecord{});
        run.FinalProg[m].lp = -lp;
        run.FinalProg[m].sp = sp;
        run.FinalProg[m].finals.assign(50, 0);
      }
      int e = 0;
      while (run.FinalProg[m].finals[e] != 0) ++e;
      run.FinalProg[m].finals[e] = k + 1;
      run.obs[k].mating = m + 1;
    }
    par.n_matings = static_cast<int>(run.FinalProg.size());
    // Descendant lists as the pedigree reader stores them: ascending, the
    // first entry negated, desc_first 1-based (0 without descendants).
    for (int k = 0; k < n; ++k) {
      std::vector<int> desc;
      for (int d = k + 1; d < n; ++d) {
        if (p[d].fp) continue;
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
    // Matings below each plant: its own and its descendants'.
    for (int k = 0; k < n && par.n_matings > 0; ++k) {
      std::vector<int> below = {k + 1};
      for (int d = k + 1; d < n; ++d) {
        if (p[d].fp) continue;
        const int a = run.obs[d].parent1, b = run.obs[d].inbred_source;
        for (int x : std::vector<int>(below))
          if (a == x || b == x) {
            below.push_back(d + 1);
            break;
          }
      }
      std::vector<int> list;
      for (int m = 0; m < par.n_matings; ++m)
        for (int x : below)
          if (-run.FinalProg[m].lp == x || run.FinalProg[m].sp == x) {
            list.push_back(m + 1);
            break;
          }
      if (list.empty()) continue;
      run.obs[k].descFP_first = static_cast<int>(par.descFP_list.size()) + 1;
      list[0] = -list[0];
      par.descFP_list.insert(par.descFP_list.end(), list.begin(), list.end());
    }
    par.descFP_list.push_back(-1);
    par.var_err = {{1.0}};
    par.var_err_inv = {{1.0}};
    par.logdet_var_err = 0.0;

    run.chr.assign(1, ChromRecord());
    run.chr[0].name = "LG1";
    run.chr[0].included = 1;
    run.chr[0].n_loci = 2;
    run.chr[0].first_marker = 0;
    run.chr[0].last_marker = 1;
    run.chr[0].first_pos = kLeft;
    run.chr[0].last_pos = kRight;
    for (int m = 0; m < 2; ++m) {
      MarkerLocus& L = run.mrkrlcs[m];
      L.name = "M" + std::to_string(m + 1);
      L.group = 0;
      L.genome_pos = m == 0 ? kLeft : kRight;
      for (int k = 0; k < n; ++k) {
        L.heho[k] = 1;  // heterozygous unless a case says otherwise
        L.oric[k] = 0;
      }
    }

    InitQTL(run, 1, n, par.n_founders, 0, 1, 2, 1);
    GeneRecord& g = run.gene[0];
    g.status = 1;
    g.chrom = 0;
    g.pos = kQtl;
    g.interval = FindQtlInterval(run, 0, kQtl);
    par.n_qtl = 1;
    g.allele_freq[0] = {0.4, 0.6};
    g.gtp_par[1][0] = 1.0;
    g.gtp_par[2][0] = 0.4;
    GtpPar2GtpMeanAll(run, 0);
    for (int f = 0; f < par.n_founders; ++f) {
      const int b = par.founder_list[f] - 1;
      g.fpa[0][b] = 2 * f;
      g.fpa[1][b] = 2 * f + 1;
    }
    ReMergeQTL(run, 0);
    for (int k = 0; k < n; ++k) {
      if (p[k].p1 == 0) continue;
      set_origins(run, 0, k, p[k].left0, p[k].left1);
      set_origins(run, 1, k, p[k].right0, p[k].right1);
    }
    run.rng.init_genrand(2024);
    run.console_output = &con;
  }

  // Founder alleles pqa and every non-founder's QTL origins (pairs per
  // plant, founders ignored); genotypes derived; working phenotypes are the
  // residuals of that state.
  void SetState(const ivector& pqa, const std::vector<int>& origins) {
    GeneRecord& g = run.gene[0];
    g.pqa = pqa;
    for (int k = 0; k < n; ++k) {
      if (plants[k].p1 == 0) continue;
      g.gpo[0][k] = static_cast<std::int8_t>(origins[k] >> 1);
      g.gpo[1][k] = static_cast<std::int8_t>(origins[k] & 1);
      run.GPOarray0[g.merged_slot][k] = g.gpo[0][k];
      run.GPOarray1[g.merged_slot][k] = g.gpo[1][k];
    }
    for (int k = 0; k < n; ++k) UpdateQtlGenotype(run, 0, k);
    for (int k = 0; k < n; ++k) run.obs[k].y[0] = plants[k].y - g.gtp_mean[g.genotype[k]][0];
  }

  std::vector<int> Origins() const {
    std::vector<int> o(n, 0);
    for (int k = 0; k < n; ++k)
      if (plants[k].p1 != 0) o[k] = 2 * run.gene[0].gpo[0][k] + run.gene[0].gpo[1][k];
    return o;
  }

  // Full conditional of plant i's origin pair given every other plant's
  // origins and the founder alleles, written out from the model: Haldane
  // transmission between the flanking markers and the QTL on each side
  // (once for a selfed plant homozygous there), times the normal densities
  // of every phenotyped plant when phenotypes are used. mixed: whether the
  // pairs (0,1) and (1,0) are possible.
  std::vector<double> Conditional(int i, const ivector& pqa, std::vector<int> origins, bool phenotypes,
                                  bool mixed) const {
    const GeneRecord& g = run.gene[0];
    // A line selfed to homozygosity shows the fraction of many meioses,
    // 2r / (1 + 2r).
    const bool selfed = plants[i].p2 == kSelfed;
    auto frac = [&](double d) { return selfed ? 2 * Haldane(d) / (1 + 2 * Haldane(d)) : Haldane(d); };
    const double rl = frac(kQtl - kLeft), rr = frac(kRight - kQtl);
    auto trans = [](int a, int b, double r) { return a == 9 || b == 9 ? 1.0 : (a == b ? 1.0 - r : r); };
    std::vector<double> w(4, 0.0);
    for (int c = 0; c < 4; ++c) {
      if (!mixed && (c == 1 || c == 2)) continue;
      origins[i] = c;
      const Plant& p = plants[i];
      double l = 0.0;
      const int sides = mixed ? 2 : 1;
      for (int h = 0; h < sides; ++h) {
        const int o = h == 0 ? c >> 1 : c & 1;
        const int left = h == 0 ? p.left0 : p.left1, right = h == 0 ? p.right0 : p.right1;
        l += std::log(trans(left, o, rl)) + std::log(trans(o, right, rr));
      }
      if (phenotypes) {
        std::vector<int> lab0(n), lab1(n);
        int founder = 0;
        for (int k = 0; k < n; ++k) {
          const Plant& q = plants[k];
          if (q.p1 == 0) {
            lab0[k] = 2 * founder;
            lab1[k] = 2 * founder + 1;
            ++founder;
          } else {
            const int a = q.p1 - 1, b = (q.p2 > 0 ? q.p2 : q.p1) - 1;
            lab0[k] = (origins[k] >> 1) == 0 ? lab0[a] : lab1[a];
            lab1[k] = (origins[k] & 1) == 0 ? lab0[b] : lab1[b];
          }
          if (q.status == 9) continue;
          if (q.fp) {
            // Absorbed: a mixture over the four equally likely transmissions.
            const int a = q.p1 - 1, b = q.p2 - 1;
            double mix = 0.0;
            for (int x : {lab0[a], lab1[a]})
              for (int z : {lab0[b], lab1[b]}) {
                const double r = q.y - g.gtp_mean[2 * pqa[x] + pqa[z]][0];
                mix += 0.25 * std::exp(-0.5 * r * r);
              }
            l += std::log(mix);
            continue;
          }
          const double r = q.y - g.gtp_mean[2 * pqa[lab0[k]] + pqa[lab1[k]]][0];
          l += -0.5 * r * r;
        }
      }
      w[c] = std::exp(l);
    }
    double s = 0;
    for (double v : w) s += v;
    for (double& v : w) v /= s;
    return w;
  }
};

void ExpectSameDistribution(const std::vector<double>& seen, const std::vector<double>& exact, const char* what) {
  for (int x = 0; x < 4; ++x)
    EXPECT_NEAR(seen[x], exact[x], 4.5 * std::sqrt(exact[x] * (1 - exact[x]) / kTrials) + 1e-9)
        << what << " origins " << x;
}

// 1 A, 2 B, 3 C founders; 4 D = A x B; 5 E = D x C; 6 F selfed from D;
// 7 G doubled haploid from D; 8 H = A x B without phenotype; 9 J = H x C,
// 10 K = H x C, whose phenotypes alone speak for H's origins; 11 L = E x K.
// Some flanking origins are unknown (9).
std::vector<Plant> SmallPedigree() {
  return {
      {0, 0, 9, 9, 9, 9, 1, 1.2},         {0, 0, 9, 9, 9, 9, 9, 0.0},          {0, 0, 9, 9, 9, 9, 1, -0.9},
      {1, 2, 0, 1, 9, 1, 1, 0.8},         {4, 3, 1, 0, 1, 9, 1, 0.1},          {4, kSelfed, 1, 1, 1, 1, 1, 0.7},
      {4, kDoubledHaploid, 0, 0, 1, 1, 1, -1.0}, {1, 2, 9, 9, 9, 9, 9, 0.0},   {8, 3, 0, 1, 0, 1, 1, 1.4},
      {8, 3, 1, 9, 1, 0, 1, -1.3},        {5, 10, 0, 1, 9, 1, 1, 0.3},
  };
}

// The same with three absorbed final progeny of D x C (two phenotyped).
std::vector<Plant> PedigreeWithFinalProgeny() {
  std::vector<Plant> p = SmallPedigree();
  p.push_back({4, 3, 9, 9, 9, 9, 1, 1.5, 1});
  p.push_back({4, 3, 9, 9, 9, 9, 9, 0.0, 1});
  p.push_back({4, 3, 9, 9, 9, 9, 1, 1.1, 1});
  return p;
}

// Founder alleles: A (0,1), B (1,1), C (0,0); a start state of origins.
const ivector kPqa = {0, 1, 1, 1, 0, 0};
const std::vector<int> kStart = {0, 0, 0, 1, 2, 3, 0, 2, 1, 2, 3, 0, 0, 0};

// Frequencies of plant i's origins after SampleAlleleOrigin, with the
// expected frequencies: plant i is drawn when every plant visited before it
// carries its new origins and every plant after it still its old ones.
void CompareDraws(Pedigree& ped, int i, int use_phenotypes, bool mixed, const char* what) {
  std::vector<double> count(4, 0.0), expect(4, 0.0);
  for (int s = 0; s < kTrials; ++s) {
    ped.SetState(kPqa, kStart);
    SampleAlleleOrigin(ped.run, 0, use_phenotypes);
    const std::vector<int> after = ped.Origins();
    count[after[i]] += 1.0 / kTrials;
    std::vector<int> when = kStart;
    for (int k = 0; k < ped.n; ++k) {
      const bool visited_before = use_phenotypes == 1 ? k > i : k < i;
      if (visited_before) when[k] = after[k];
    }
    const std::vector<double> c = ped.Conditional(i, kPqa, when, use_phenotypes == 1, mixed);
    for (int x = 0; x < 4; ++x) expect[x] += c[x] / kTrials;
  }
  ExpectSameDistribution(count, expect, what);
}

TEST(QtlOrigins, DrawsMatchTheEnumeratedConditional) {
  struct Case {
    const char* what;
    int plant;  // 0-based
    int use_phenotypes;
  };
  const Case cases[] = {
      {"D with descendants over two generations", 3, 1},
      {"H unphenotyped, its offspring decide", 7, 1},
      {"K with a phenotyped child", 9, 1},
      {"youngest plant, flanking origin unknown on one side", 10, 1},
      {"D from markers only", 3, 0},
      {"K from markers only", 9, 0},
  };
  for (const Case& c : cases) {
    Pedigree ped(SmallPedigree());
    CompareDraws(ped, c.plant, c.use_phenotypes, true, c.what);
  }
}

TEST(QtlOrigins, FinalProgenyEnterTheirAncestorsConditionalsAndDrawTheirOwnOrigins) {
  Pedigree ped(PedigreeWithFinalProgeny());
  ASSERT_EQ(ped.run.par.n_matings, 1);
  CompareDraws(ped, 3, 1, true, "D, parent of final progeny");
  CompareDraws(ped, 7, 1, true, "H, no final progeny below");
  // A member's origins given its parents' final genotypes: its own
  // likelihood alone (the unphenotyped member: uniform).
  const GeneRecord& g = ped.run.gene[0];
  for (int member : {11, 12}) {
    std::vector<double> count(4, 0.0), expect(4, 0.0);
    for (int s = 0; s < kTrials; ++s) {
      ped.SetState(kPqa, kStart);
      SampleAlleleOrigin(ped.run, 0, 1);
      const int c = 2 * g.gpo[0][member] + g.gpo[1][member];
      count[c] += 1.0 / kTrials;
      std::vector<double> w(4);
      double sum = 0.0;
      for (int x = 0; x < 4; ++x) {
        const int a = g.pqa[g.fpa[x >> 1][3]], b = g.pqa[g.fpa[x & 1][2]];
        const double r = ped.plants[member].y - g.gtp_mean[2 * a + b][0];
        w[x] = ped.plants[member].status == 9 ? 1.0 : std::exp(-0.5 * r * r);
        sum += w[x];
      }
      for (int x = 0; x < 4; ++x) expect[x] += w[x] / sum / kTrials;
      EXPECT_EQ(g.genotype[member], LabelGenotype(g, member));
    }
    ExpectSameDistribution(count, expect, member == 11 ? "phenotyped member" : "unphenotyped member");
  }
}

// The joint block of marker phases and QTL origins weighs a plant's origins
// with the phenotypes of the plant, its descendants and the absorbed final
// progeny below it, as the origin sampler does: its phenotype terms differ
// between origin pairs exactly as the enumerated conditional does.
TEST(QtlOrigins, JointPhaseBlockWeighsFinalProgenyAsTheOriginSamplerDoes) {
  Pedigree ped(PedigreeWithFinalProgeny());
  ped.SetState(kPqa, kStart);
  const int d = 3;  // D, parent of the final progeny
  const std::vector<double> with = ped.Conditional(d, kPqa, kStart, true, true);
  const std::vector<double> without = ped.Conditional(d, kPqa, kStart, false, true);
  AddQTL(ped.run, 0);
  CalcYProb1QTL(ped.run, 0);
  double pen[4];
  for (int c = 0; c < 4; ++c) pen[c] = PenetranceQTL(ped.run, 0, d, c);
  SubQTL(ped.run, 0);
  for (int c = 1; c < 4; ++c)
    EXPECT_NEAR(pen[c] - pen[0], std::log(with[c] / without[c]) - std::log(with[0] / without[0]), 1e-9)
        << "origin pair " << c;
}

TEST(QtlOrigins, SelfedAndDoubledHaploidPlantsHomozygousAroundTheQtlGetEqualOrigins) {
  Pedigree ped(SmallPedigree());
  // F (selfed) and G (doubled haploid) homozygous at both flanking markers.
  for (int m = 0; m < 2; ++m)
    for (int k : {5, 6}) ped.run.mrkrlcs[m].heho[k] = 0;
  CompareDraws(ped, 5, 1, false, "selfed F homozygous");
  CompareDraws(ped, 6, 0, false, "doubled haploid G homozygous, markers only");
  for (int s = 0; s < 200; ++s) {
    ped.SetState(kPqa, kStart);
    SampleAlleleOrigin(ped.run, 0, 1);
    for (int k : {5, 6}) EXPECT_EQ(ped.run.gene[0].gpo[0][k], ped.run.gene[0].gpo[1][k]);
  }
  // Heterozygous at a flanking marker: both sides count, mixed pairs allowed.
  ped.run.mrkrlcs[1].heho[5] = 1;
  EXPECT_TRUE(SelfedMixedOriginsAllowed(ped.run, 0, 5));
  EXPECT_FALSE(SelfedMixedOriginsAllowed(ped.run, 0, 6));
  CompareDraws(ped, 5, 1, true, "selfed F heterozygous");
}

TEST(QtlOrigins, PlantsWhoseParentsCarryNoMarkerDataGetUniformOriginsWithoutPhenotypes) {
  Pedigree ped(SmallPedigree());
  for (int k : {0, 1}) ped.run.mrkrlcs[0].oric[k] = 4;  // A and B unscored
  std::vector<double> count(4, 0.0);
  for (int s = 0; s < kTrials; ++s) {
    ped.SetState(kPqa, kStart);
    SampleAlleleOrigin(ped.run, 0, 0);
    count[ped.Origins()[3]] += 1.0 / kTrials;
  }
  ExpectSameDistribution(count, {0.25, 0.25, 0.25, 0.25}, "D of unscored parents");
}

TEST(QtlOrigins, WorkingPhenotypesKeepTheirInvariant) {
  Pedigree ped(SmallPedigree());
  ped.SetState(kPqa, kStart);
  for (int s = 0; s < 20; ++s) {
    SampleAlleleOrigin(ped.run, 0, 1);
    SampleAlleleFounder(ped.run, 0);
  }
  const GeneRecord& g = ped.run.gene[0];
  for (int k = 0; k < ped.n; ++k) {
    const int before = g.genotype[k];
    UpdateQtlGenotype(ped.run, 0, k);
    EXPECT_EQ(g.genotype[k], before) << "plant " << k + 1 << " genotype out of date";
    if (ped.plants[k].status != 9) {
      EXPECT_NEAR(ped.run.obs[k].y[0], ped.plants[k].y - g.gtp_mean[g.genotype[k]][0], 1e-12) << "plant " << k + 1;
    }
  }
}

}  // namespace
}  // namespace morvane
