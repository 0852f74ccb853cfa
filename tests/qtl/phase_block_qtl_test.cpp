// Joint block of marker phases and QTL origins: the draws for one plant
// against its exact conditional over (phases of the block x QTL origins),
// enumerated here from the Haldane probabilities of every gamete's origin
// sequence along markers and QTL and the normal densities of the phenotypes;
// the sweep entry against the same conditional; and the cases that must draw
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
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
  int p1, p2;      // 1-based parents, 0 unknown, or a designation in p2
  int gpo0, gpo1;  // QTL origins (non-founders)
  int status;      // y_status[0]
  double y;
  std::vector<std::pair<int, int>> phases;  // phase1|phase2 per marker
};

constexpr double kA = 1.6, kD = 0.3;  // additive and dominance effect

// Markers at 0, 10, 60 and 70 cM; the QTL at 35 cM lies inside the one
// block of four markers (merged slot 2).
const std::vector<double> kMarkerPos = {100.0, 100.1, 100.6, 100.7};
constexpr double kQtlPos = 100.35;

// 1 F1, 2 F2, 3 F3, 4 F4 founders (F4 homozygous throughout); 5 A and 6 B
// full sibs of F1 x F2; 7 C and 8 D from A x F3; 9 E from C x B; 10 S selfed
// from A; 11 H doubled haploid from B.
std::vector<Plant> Family(int status_of_A) {
  return {
      {0, 0, 9, 9, 1, 0.4, {{1, 2}, {1, 2}, {1, 2}, {1, 2}}},
      {0, 0, 9, 9, 9, 0.0, {{1, 2}, {2, 1}, {3, 4}, {1, 2}}},
      {0, 0, 9, 9, 1, -0.9, {{1, 3}, {1, 3}, {1, 1}, {3, 4}}},
      {0, 0, 9, 9, 1, 0.2, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
      {1, 2, 0, 0, status_of_A, -1.2, {{1, 2}, {1, 2}, {1, 3}, {1, 2}}},
      {1, 2, 1, 1, 1, 1.1, {{2, 1}, {1, 1}, {2, 4}, {1, 1}}},
      {5, 3, 1, 0, 1, 1.9, {{2, 3}, {2, 1}, {1, 1}, {1, 4}}},
      {5, 3, 0, 1, 1, -1.4, {{1, 1}, {1, 3}, {3, 1}, {2, 3}}},
      {7, 6, 1, 0, 1, 2.2, {{3, 2}, {1, 1}, {1, 4}, {4, 1}}},
      {5, kSelfed, 0, 1, 1, 1.6, {{1, 2}, {2, 2}, {1, 3}, {1, 1}}},
      {6, kDoubledHaploid, 0, 0, 1, -0.3, {{2, 2}, {1, 1}, {4, 4}, {1, 1}}},
  };
}
// QTL alleles of the founder labels: F1 0/1, F2 1/0, F3 0/1, F4 1/1.
const ivector kPqa = {0, 1, 1, 0, 0, 1, 1, 1};

struct BlockCase {
  morvane::Run run;
  std::ostringstream con;
  std::vector<Plant> plants;
  // Saved state the draws start from.
  std::vector<GeneRecord> gene0;
  std::vector<MarkerLocus> markers0;
  std::vector<MarkerOrigins> origins0;
  i8matrix gpo0a, gpo0b;
  std::vector<IndivRecord> obs0;

  explicit BlockCase(const std::vector<Plant>& p) : plants(p) {
    RunParams& par = run.par;
    const int n = static_cast<int>(p.size());
    const int nm = static_cast<int>(kMarkerPos.size());
    run.console_output = &con;
    run.REDprint = 1;
    par.n_individuals = n;
    par.n_traits = 1;
    par.n_markers = nm;
    par.markerblock = nm;
    par.maximQTL = 1;
    par.model.indicQTL = 1;
    par.cohort_has_founders = {1};
    run.obs.assign(static_cast<size_t>(n), IndivRecord{});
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
      if (p[k].p1 == 0) par.founder_list.push_back(k + 1);
    }
    par.n_founders = static_cast<int>(par.founder_list.size());
    par.n_founder_alleles = 2 * par.n_founders;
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

    run.chr.assign(1, ChromRecord{});
    run.chr[0].name = "LG1";
    run.chr[0].included = 1;
    run.chr[0].n_loci = nm;
    run.chr[0].first_marker = 0;
    run.chr[0].last_marker = nm - 1;
    run.mrkrlcs.assign(static_cast<size_t>(nm), MarkerLocus{});
    for (int m = 0; m < nm; ++m) {
      MarkerLocus& L = run.mrkrlcs[m];
      L.name = "M" + std::to_string(m + 1);
      L.group = 0;
      L.genome_pos = kMarkerPos[m];
      L.n_alleles = 4;
      for (i16vector* v : {&L.allele1, &L.allele2}) v->assign(static_cast<size_t>(n), 0);
      for (i8vector* v : {&L.heho, &L.oric, &L.phase1, &L.phase2, &L.locked, &L.error_code})
        v->assign(static_cast<size_t>(n), 0);
      for (int k = 0; k < n; ++k) {
        L.allele1[k] = static_cast<std::int16_t>(p[k].phases[m].first);
        L.allele2[k] = static_cast<std::int16_t>(p[k].phases[m].second);
        L.heho[k] = p[k].phases[m].first != p[k].phases[m].second;
      }
    }
    run.mrkrlcs2.assign(static_cast<size_t>(nm), MarkerOrigins{i8vector(n, 9), i8vector(n, 9)});
    run.GPOarray0.assign(static_cast<size_t>(nm + 1), i8vector(static_cast<size_t>(n), 9));
    run.GPOarray1 = run.GPOarray0;
    par.merged_loci.assign(static_cast<size_t>(nm + 1), ivector{-1, -1});
    par.merged_pos.assign(static_cast<size_t>(nm + 1), 0.0);

    InitQTL(run, 1, n, par.n_founders, 0, 1, nm, 1);
    GeneRecord& g = run.gene[0];
    g.status = 1;
    g.chrom = 0;
    g.pos = kQtlPos;
    g.interval = FindQtlInterval(run, 0, kQtlPos);
    g.gtp_par[1][0] = kA;
    g.gtp_par[2][0] = kD;
    GtpPar2GtpMeanAll(run, 0);
    g.pqa = kPqa;
    for (int f = 0; f < par.n_founders; ++f) {
      const int b = par.founder_list[f] - 1;
      g.fpa[0][b] = 2 * f;
      g.fpa[1][b] = 2 * f + 1;
    }
    for (int k = 0; k < n; ++k) {
      g.gpo[0][k] = static_cast<std::int8_t>(p[k].p1 ? p[k].gpo0 : 9);
      g.gpo[1][k] = static_cast<std::int8_t>(p[k].p1 ? p[k].gpo1 : 9);
    }
    par.n_qtl = 1;
    CalcQtlRecr(run, 0, kQtlPos);
    create_qtl_order_index(run);
    MergeGpvec(run);
    rec_m_qtl(run);
    SetOricMarker(run);
    for (int m = 0; m < nm; ++m)
      for (int k = 0; k < n; ++k) {
        run.mrkrlcs[m].phase1[k] = static_cast<std::int8_t>(p[k].phases[m].first);
        run.mrkrlcs[m].phase2[k] = static_cast<std::int8_t>(p[k].phases[m].second);
      }
    SetGPOriginMarker(run);
    for (int k = 0; k < n; ++k) UpdateQtlGenotype(run, 0, k);
    for (int k = 0; k < n; ++k)
      if (p[k].status != 9) run.obs[k].y[0] = p[k].y - g.gtp_mean[g.genotype[k]][0];
    run.rng.init_genrand(2718);
    gene0 = run.gene;
    markers0 = run.mrkrlcs;
    origins0 = run.mrkrlcs2;
    gpo0a = run.GPOarray0;
    gpo0b = run.GPOarray1;
    obs0 = run.obs;
  }

  void Restore() {
    run.gene = gene0;
    run.mrkrlcs = markers0;
    run.mrkrlcs2 = origins0;
    run.GPOarray0 = gpo0a;
    run.GPOarray1 = gpo0b;
    run.obs = obs0;
  }

  // Phases of plant t at the four markers and its QTL origins, as one key.
  std::string Key(int t) const {
    std::string s;
    for (const MarkerLocus& L : run.mrkrlcs) s += std::to_string(L.phase1[t]) + std::to_string(L.phase2[t]) + " ";
    const GeneRecord& g = run.gene[0];
    return s + std::to_string(g.gpo[0][t]) + std::to_string(g.gpo[1][t]);
  }
};

// ---- Exact conditional, computed from the plants alone ------------------------

double Haldane(double x, double y) { return 0.5 * (1.0 - std::exp(-2.0 * std::fabs(x - y))); }

struct Alternative {
  std::vector<std::pair<int, int>> phases;  // of the plant
  int o0, o1;                               // its QTL origins
};

// Origin of the allele on side h of plant k at marker m: which haplotype of
// the parent it copies, 9 when the parent is homozygous or lacks it.
int MarkerOrigin(const std::vector<Plant>& p, int k, int h, int m) {
  const Plant& me = p[k];
  const int parent = (h == 0 || me.p2 <= 0 ? me.p1 : me.p2) - 1;
  const int allele = h == 0 ? me.phases[m].first : me.phases[m].second;
  const auto& pp = p[parent].phases[m];
  if (pp.first == pp.second) return 9;
  return allele == pp.first ? 0 : allele == pp.second ? 1 : 9;
}

bool Homozygous(const Plant& p) {
  for (const auto& ph : p.phases)
    if (ph.first != ph.second) return false;
  return true;
}

// Log of the unnormalised probability of the whole state: every gamete's
// origin sequence along markers and QTL (Haldane; 2r/(1+2r) in a selfed
// plant; the gamete a doubled haploid or a homozygous selfed plant carries
// twice counts once) times the normal densities of the phenotypes.
double LogProbability(const std::vector<Plant>& p, bool phenotypes) {
  const int n = static_cast<int>(p.size());
  double lp = 0.0;
  std::vector<int> lab0(n), lab1(n);
  int founder = 0;
  for (int k = 0; k < n; ++k) {
    const Plant& me = p[k];
    if (me.p1 == 0) {
      lab0[k] = 2 * founder;
      lab1[k] = 2 * founder + 1;
      ++founder;
    } else {
      const int a = me.p1 - 1, b = (me.p2 > 0 ? me.p2 : me.p1) - 1;
      lab0[k] = me.gpo0 == 0 ? lab0[a] : lab1[a];
      lab1[k] = me.gpo1 == 0 ? lab0[b] : lab1[b];
      const bool selfed = me.p2 == kSelfed;
      const bool once = me.p2 == kDoubledHaploid || (selfed && Homozygous(me));
      for (int h = 0; h < (once ? 1 : 2); ++h) {
        // Loci in map order: markers 0, 1, the QTL, markers 2, 3.
        std::vector<std::pair<double, int>> seq;
        for (int m = 0; m < 4; ++m) {
          if (m == 2) seq.push_back({kQtlPos, h == 0 ? me.gpo0 : me.gpo1});
          seq.push_back({kMarkerPos[m], MarkerOrigin(p, k, h, m)});
        }
        int prev = -1;
        for (int s = 0; s < static_cast<int>(seq.size()); ++s) {
          if (seq[s].second == 9) continue;
          if (prev >= 0) {
            double r = Haldane(seq[prev].first, seq[s].first);
            if (selfed) r = 2 * r / (1 + 2 * r);
            lp += std::log(seq[prev].second == seq[s].second ? 1 - r : r);
          }
          prev = s;
        }
      }
    }
    if (phenotypes && me.status != 9) {
      const int g = 2 * kPqa[lab0[k]] + kPqa[lab1[k]];
      const double mean = g == 0 ? kA : g == 3 ? -kA : kD;
      lp += -0.5 * (me.y - mean) * (me.y - mean);
    }
  }
  return lp;
}

// Mixed QTL origins of a selfed or doubled-haploid plant: only with a
// heterozygous marker between the nearest markers around the QTL whose
// first-side origin is known.
bool MixedAllowed(const std::vector<Plant>& p, int t) {
  if (p[t].p2 != kSelfed && p[t].p2 != kDoubledHaploid) return true;
  int left = -1, right = 4;
  for (int m = 1; m >= 0 && left < 0; --m)
    if (MarkerOrigin(p, t, 0, m) != 9) left = m;
  for (int m = 2; m < 4 && right > 3; ++m)
    if (MarkerOrigin(p, t, 0, m) != 9) right = m;
  // Without a known origin on a side the range ends at the QTL itself.
  const int lo = left >= 0 ? left : 2, hi = right <= 3 ? right : 1;
  for (int m = lo; m <= hi; ++m)
    if (p[t].phases[m].first != p[t].phases[m].second) return true;
  return false;
}

// Normalised conditional of plant t over its alternatives: every exchange of
// the two alleles at the markers listed in `switches`, with every QTL origin
// pair the plant may carry.
std::map<std::string, double> Exact(const std::vector<Plant>& plants, int t, const std::vector<int>& switches,
                                    bool phenotypes) {
  std::map<std::string, double> lp;
  const int m = static_cast<int>(switches.size());
  const bool parents = plants[t].p1 != 0;
  for (int c = 0; c < (1 << m); ++c) {
    std::vector<Plant> p = plants;
    for (int j = 0; j < m; ++j)
      if ((c >> j) & 1) std::swap(p[t].phases[switches[j]].first, p[t].phases[switches[j]].second);
    for (int x = 0; x < (parents ? 4 : 1); ++x) {
      if (parents) {
        p[t].gpo0 = x >> 1;
        p[t].gpo1 = x & 1;
      }
      std::string key;
      for (const auto& ph : p[t].phases) key += std::to_string(ph.first) + std::to_string(ph.second) + " ";
      key += parents ? std::to_string(p[t].gpo0) + std::to_string(p[t].gpo1) : "99";
      if (parents && (x == 1 || x == 2) && !MixedAllowed(p, t)) {
        lp[key] = -1e300;
        continue;
      }
      lp[key] = LogProbability(p, phenotypes);
    }
  }
  double top = -1e300;
  for (const auto& [k, v] : lp) top = std::max(top, v);
  double sum = 0.0;
  for (auto& [k, v] : lp) sum += v = v < -1e299 ? 0.0 : std::exp(v - top);
  for (auto& [k, v] : lp) v /= sum;
  return lp;
}

// Marginal of the QTL origins (last two characters of a key).
std::map<std::string, double> Origins(const std::map<std::string, double>& dist) {
  std::map<std::string, double> out;
  for (const auto& [k, v] : dist) out[k.substr(k.size() - 2)] += v;
  return out;
}

// Counts of kTrials draws agree with the probabilities: no draw outside the
// support, every cell expected at least 5 times within 4.5 standard errors,
// and Pearson's statistic (the rarer cells pooled) below the 0.999 quantile
// of its chi-square distribution.
void ExpectMatches(const std::map<std::string, int>& seen, const std::map<std::string, double>& expect,
                   const std::string& what) {
  for (const auto& [k, c] : seen) {
    auto it = expect.find(k);
    ASSERT_TRUE(it != expect.end() && it->second > 0.0) << what << ": drew " << k << " (" << c << " times)";
  }
  double chi2 = 0.0, rare_e = 0.0, rare_o = 0.0;
  int df = -1;
  for (const auto& [k, pr] : expect) {
    if (pr <= 0.0) continue;
    const auto it = seen.find(k);
    const double o = it == seen.end() ? 0.0 : it->second;
    const double e = pr * kTrials;
    if (e < 5.0) {
      rare_e += e;
      rare_o += o;
      continue;
    }
    EXPECT_NEAR(o / kTrials, pr, 4.5 * std::sqrt(pr * (1 - pr) / kTrials)) << what << " " << k;
    chi2 += (o - e) * (o - e) / e;
    ++df;
  }
  if (rare_e >= 5.0) {
    chi2 += (rare_o - rare_e) * (rare_o - rare_e) / rare_e;
    ++df;
  } else {
    EXPECT_LE(rare_o, rare_e + 4.5 * std::sqrt(rare_e) + 3.0) << what << ": draws in the rare cells";
  }
  ASSERT_GT(df, 0) << what;
  const double z = 3.09, v = 2.0 / (9.0 * df);
  const double crit = df * std::pow(1.0 - v + z * std::sqrt(v), 3);
  EXPECT_LT(chi2, crit) << what << ": chi-square " << chi2 << " with " << df << " degrees of freedom";
}

// The working phenotypes carry every effect but the QTL's, whose genotypes
// follow the labels.
void ExpectConsistent(const BlockCase& bc) {
  const GeneRecord& g = bc.run.gene[0];
  for (size_t k = 0; k < bc.plants.size(); ++k) {
    ASSERT_EQ(g.genotype[k], LabelGenotype(g, static_cast<int>(k))) << k;
    if (bc.plants[k].status == 9) continue;
    ASSERT_NEAR(bc.run.obs[k].y[0] + g.gtp_mean[g.genotype[k]][0], bc.plants[k].y, 1e-12) << k;
  }
}

struct Target {
  const char* what;
  int status_of_A;
  int plant;                  // 1-based
  std::vector<int> switches;  // markers whose phases the plant may exchange
};

const std::vector<Target>& Targets() {
  static const std::vector<Target> t = {
      {"A phenotyped, three exchangeable markers", 1, 5, {0, 1, 3}},
      {"A unphenotyped: its descendants' phenotypes decide", 9, 5, {0, 1, 3}},
      {"C, one configuration, grandchild E phenotyped", 1, 7, {}},
      {"S selfed and heterozygous near the QTL: mixed origins allowed", 1, 10, {0, 2}},
      {"H doubled haploid: never mixed", 1, 11, {}},
      {"founder F1: offspring terms only", 1, 1, {0, 1, 2, 3}},
      {"B, parent of a doubled haploid homozygous throughout (its gamete counts once)", 1, 6, {0}},
  };
  return t;
}

TEST(PhaseBlockQTL, PlantDrawsMatchTheEnumeratedConditional) {
  for (const Target& tg : Targets()) {
    BlockCase bc(Family(tg.status_of_A));
    const int t = tg.plant - 1;
    // The exchangeable markers of the enumeration are those the sampler sees.
    for (int m = 0; m < 4; ++m) {
      const int c = bc.run.mrkrlcs[m].oric[t];
      const bool listed = std::find(tg.switches.begin(), tg.switches.end(), m) != tg.switches.end();
      ASSERT_EQ(c == 1 || c == 2, listed) << tg.what << " marker " << m;
    }
    ASSERT_EQ(bc.con.str().find("ERROR"), std::string::npos) << bc.con.str();
    const auto exact = Exact(bc.plants, t, tg.switches, true);
    std::map<std::string, int> seen;
    for (int s = 0; s < kTrials; ++s) {
      bc.Restore();
      const QtlPhaseBlock blk = BeginQtlPhaseBlock(bc.run, 0, 4);
      ASSERT_EQ(blk.q, 0);
      SamplePlantBlock1QTL(bc.run, blk, t);
      EndQtlPhaseBlock(bc.run, blk);
      if (s < 50) ExpectConsistent(bc);
      ++seen[bc.Key(t)];
    }
    ExpectMatches(seen, exact, tg.what);
  }
}

TEST(PhaseBlockQTL, DescendantsAndSupportShapeTheConditional) {
  // The unphenotyped A: its descendants' phenotypes move the origin
  // probabilities well away from what the markers alone say.
  const Target& a = Targets()[1];
  const std::vector<Plant> fam = Family(a.status_of_A);
  const auto with = Origins(Exact(fam, 4, a.switches, true));
  const auto without = Origins(Exact(fam, 4, a.switches, false));
  double tv = 0.0;
  for (const auto& [k, v] : with) tv += 0.5 * std::fabs(v - without.at(k));
  EXPECT_GT(tv, 0.25);
  // The heterozygous selfed plant has real mass on mixed origins; the doubled
  // haploid has none.
  const auto s = Origins(Exact(fam, 9, Targets()[3].switches, true));
  EXPECT_GT(s.at("01") + s.at("10"), 0.05);
  const auto h = Origins(Exact(fam, 10, {}, true));
  EXPECT_EQ(h.at("01") + h.at("10"), 0.0);
  EXPECT_GT(std::min(h.at("00"), h.at("11")), 0.05);
}

TEST(PhaseBlockQTL, SweepDrawsTheBlockWhenItsStartComesUp) {
  // Every plant but A locked: the sweep changes A only, in the calls whose
  // random start is 0 (one in four with a block of four markers); otherwise
  // A keeps its state.
  const Target& tg = Targets()[1];
  BlockCase bc(Family(tg.status_of_A));
  const int t = tg.plant - 1;
  for (size_t k = 0; k < bc.plants.size(); ++k)
    if (static_cast<int>(k) != t) bc.markers0[0].locked[k] = 1;
  bc.Restore();
  const std::string start = bc.Key(t);
  auto expect = Exact(bc.plants, t, tg.switches, true);
  for (auto& [k, v] : expect) v = 0.25 * v + (k == start ? 0.75 : 0.0);
  std::map<std::string, int> seen;
  for (int s = 0; s < kTrials; ++s) {
    bc.Restore();
    SampleMarkerPhases1QTL(bc.run);
    if (s < 50) ExpectConsistent(bc);
    ++seen[bc.Key(t)];
  }
  ExpectMatches(seen, expect, "sweep");
}

TEST(PhaseBlockQTL, IbdModeDrawsTheOffspringOriginsAfterThePlant) {
  // Without phenotypes the plant A is scored with the QTL origins of its
  // offspring unknown; then C's origin from A and S's pair are drawn from
  // their flanking markers (S may carry mixed origins: it is heterozygous
  // next to the QTL).
  BlockCase bc(Family(1));
  bc.run.par.model.indicQTL = 2;
  const int t = 4, c = 6, s = 9;
  const std::vector<int> switches = {0, 1, 3};
  std::map<std::string, double> expect;
  double total = 0.0;
  for (int cfg = 0; cfg < 8; ++cfg)
    for (int x = 0; x < 4; ++x) {
      std::vector<Plant> p = bc.plants;
      for (int j = 0; j < 3; ++j)
        if ((cfg >> j) & 1) std::swap(p[t].phases[switches[j]].first, p[t].phases[switches[j]].second);
      p[t].gpo0 = x >> 1;
      p[t].gpo1 = x & 1;
      p[c].gpo0 = p[7].gpo0 = p[s].gpo0 = p[s].gpo1 = 9;
      const double la = std::exp(LogProbability(p, false));
      double wc[2], ws[4], sc = 0.0, ss = 0.0;
      for (int y = 0; y < 2; ++y) {
        std::vector<Plant> q = p;
        q[c].gpo0 = y;
        sc += wc[y] = std::exp(LogProbability(q, false));
      }
      for (int y = 0; y < 4; ++y) {
        std::vector<Plant> q = p;
        q[s].gpo0 = y >> 1;
        q[s].gpo1 = y & 1;
        ss += ws[y] = std::exp(LogProbability(q, false));
      }
      std::string key;
      for (const auto& ph : p[t].phases) key += std::to_string(ph.first) + std::to_string(ph.second) + " ";
      key += std::to_string(x >> 1) + std::to_string(x & 1);
      for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 4; ++z) {
          const double v = la * wc[y] / sc * ws[z] / ss;
          expect[key + " " + std::to_string(y) + " " + std::to_string(z >> 1) + std::to_string(z & 1)] = v;
          total += v;
        }
    }
  for (auto& [k, v] : expect) v /= total;
  std::map<std::string, int> seen;
  for (int d = 0; d < kTrials; ++d) {
    bc.Restore();
    const QtlPhaseBlock blk = BeginQtlPhaseBlock(bc.run, 0, 4);
    ASSERT_FALSE(blk.phenotypes);
    SamplePlantBlock1QTL(bc.run, blk, t);
    EndQtlPhaseBlock(bc.run, blk);
    const GeneRecord& g = bc.run.gene[0];
    ASSERT_NE(g.gpo[0][7], 9);  // D's origin drawn as well
    ++seen[bc.Key(t) + " " + std::to_string(g.gpo[0][c]) + " " + std::to_string(g.gpo[0][s]) +
           std::to_string(g.gpo[1][s])];
  }
  ExpectMatches(seen, expect, "IBD mode");
}

TEST(PhaseBlockQTL, FrozenPlantsDrawNothing) {
  BlockCase bc(Family(1));
  auto draws_nothing = [&](int t) {
    const QtlPhaseBlock blk = BeginQtlPhaseBlock(bc.run, 0, 4);
    const std::string before = bc.Key(t);
    Rng copy = bc.run.rng;
    SamplePlantBlock1QTL(bc.run, blk, t);
    EndQtlPhaseBlock(bc.run, blk);
    EXPECT_EQ(bc.Key(t), before) << t;
    EXPECT_EQ(bc.run.rng.genrand_int32(), copy.genrand_int32()) << "plant " << t + 1 << " used a random number";
    ExpectConsistent(bc);
  };
  // A founder homozygous throughout: one configuration and no origins.
  draws_nothing(3);
  // A locked at the block's last marker, then at its first.
  bc.run.mrkrlcs[3].locked[4] = 1;
  draws_nothing(4);
  bc.run.mrkrlcs[3].locked[4] = 0;
  bc.run.mrkrlcs[0].locked[4] = 1;
  draws_nothing(4);
  // Without a QTL inside the block (markers 2 and 3 only) a plant without
  // exchangeable markers is left alone.
  bc.run.par.markerblock = 2;
  const QtlPhaseBlock blk = BeginQtlPhaseBlock(bc.run, 2, 2);
  EXPECT_EQ(blk.q, -1);
  Rng copy = bc.run.rng;
  SamplePlantBlock1QTL(bc.run, blk, 6);
  EndQtlPhaseBlock(bc.run, blk);
  EXPECT_EQ(bc.run.rng.genrand_int32(), copy.genrand_int32());
}

}  // namespace
}  // namespace morvane
