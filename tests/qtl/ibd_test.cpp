// IBD mode pieces on hand-built runs: the position generator, eligibility,
// the label-bucket counters against the pair rules written out by hand, the
// writers on hand-set counters, and the canonical founder orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../support/files.h"
#include "markers/phases.h"
#include "qtl/ibd.h"
#include "qtl/qtl.h"

namespace morvane {
namespace {

size_t z(int v) { return static_cast<size_t>(v); }

// ---- Position generator ---------------------------------------------------------

// Groups given as marker positions in cM; group g (0-based) lies at genome
// coordinate 100 (g + 1) + cM / 100.
void MapRun(morvane::Run& run, const std::vector<std::vector<double>>& groups, const std::vector<int>& included) {
  for (size_t g = 0; g < groups.size(); ++g) {
    ChromRecord c;
    c.name = "LG" + std::to_string(g + 1);
    c.included = included[g];
    c.first_marker = static_cast<int>(run.mrkrlcs.size());
    for (double cm : groups[g]) {
      MarkerLocus L;
      L.genome_pos = 100.0 * static_cast<double>(g + 1) + cm / 100.0;
      run.mrkrlcs.push_back(L);
    }
    c.last_marker = static_cast<int>(run.mrkrlcs.size()) - 1;
    c.first_pos = run.mrkrlcs[z(c.first_marker)].genome_pos;
    c.last_pos = run.mrkrlcs[z(c.last_marker)].genome_pos;
    run.chr.push_back(c);
  }
}

TEST(IbdPositions, GeneratorTable) {
  struct Case {
    const char* setting;
    std::vector<std::vector<double>> groups;
    std::vector<int> included;
    int count;
    std::vector<double> cm;  // expected positions as (group + 1) * 1000 + cM
  };
  const std::vector<Case> cases = {
      {"5cM", {{0, 7, 12}}, {1}, 4, {1000, 1005, 1010, 1012}},
      {"5cM", {{0, 10}}, {1}, 3, {1000, 1005, 1010}},
      {"5cm", {{3, 10}}, {1}, 3, {1003, 1008, 1010}},
      {"10cM", {{0, 10}, {0, 5}}, {1, 1}, 4, {1000, 1010, 2000, 2005}},
      {"10cM", {{0, 10}, {0, 5}}, {0, 1}, 2, {2000, 2005}},
      {"MARKERS", {{0, 4, 4, 9}, {0, 3}}, {1, 1}, 5, {1000, 1004, 1009, 2000, 2003}},
      {"markers", {{0, 4}, {2, 2}}, {1, 1}, 2, {1000, 1004}},  // zero-length group skipped
      {"100.05", {{0, 10}}, {1}, 1, {1005}},
      {"100.0", {{0, 10}}, {1}, 1, {1000}},
      {"100.11", {{0, 10}}, {1}, -1, {}},
      {"200.05", {{0, 10}, {0, 10}}, {1, 0}, -1, {}},  // excluded group
      {"", {{0, 10}}, {1}, -1, {}},
      {"MARKERS", {{5, 5}}, {1}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    morvane::Run run;
    MapRun(run, c.groups, c.included);
    std::ostringstream con;
    EXPECT_EQ(IbdPositionList(run, c.setting, con, nullptr), c.count);
    dvector out;
    const int n = IbdPositionList(run, c.setting, con, &out);
    EXPECT_EQ(n, c.count);
    ASSERT_EQ(out.size(), c.cm.size());
    for (size_t k = 0; k < out.size(); ++k) {
      int group = 0;
      double cm = 0.0;
      IbdGroupCm(out[k], group, cm);
      EXPECT_NEAR(group * 1000 + cm, c.cm[k], 1e-6) << k;
    }
  }
  morvane::Run run;
  MapRun(run, {{0, 10}}, {1});
  std::ostringstream con;
  for (const char* bad : {"0cM", "-2cM"}) EXPECT_THROW(IbdPositionList(run, bad, con, nullptr), FatalError) << bad;
  morvane::Run flat;
  MapRun(flat, {{0, 10}, {3, 3}}, {1, 1});
  IbdPositionList(flat, "5cM", con, nullptr);
  EXPECT_NE(con.str().find("has length 0"), std::string::npos);
}

// ---- Pedigrees by hand ----------------------------------------------------------------

struct Plant {
  const char* name;
  int p1, p2;  // 1-based parents, 0, or a designation in p2
};

// Records, child lists (file order), founders and one fixed QTL slot.
struct Pedigree {
  morvane::Run run;
  std::ostringstream con;
  explicit Pedigree(const std::vector<Plant>& plants, bool inbred = false) {
    RunParams& par = run.par;
    const int n = static_cast<int>(plants.size());
    run.console_output = &con;
    par.n_individuals = n;
    par.inbred_population = inbred ? 1 : 0;
    par.model.indicQTL = 2;
    run.obs.assign(z(n), IndivRecord{});
    for (int k = 0; k < n; ++k) {
      IndivRecord& o = run.obs[z(k)];
      o.name = plants[z(k)].name;
      o.parent1 = plants[z(k)].p1;
      o.parent2 = plants[z(k)].p2;
      o.inbred_source = o.parent1 == 0 ? 0 : o.parent2 > 0 ? o.parent2 : o.parent1;
      if (o.parent1 <= 0) par.founder_list.push_back(k + 1);
    }
    LinkChildren();
    par.n_founders = static_cast<int>(par.founder_list.size());
    par.n_founder_alleles = 2 * par.n_founders;
    InitQTL(run, 1, n, par.n_founders, 0, 0, 0, 1);
    run.gene[0].status = 2;
    IniGenDescState(run);
  }
  // Child lists in file order (or reversed, to show order does not matter).
  void LinkChildren(bool reversed = false) {
    const int n = static_cast<int>(run.obs.size());
    for (IndivRecord& o : run.obs) o.first_child_p1 = o.first_child_p2 = o.next_sib_p1 = o.next_sib_p2 = 0;
    for (int s = 0; s < n; ++s) {
      const int j = reversed ? s : n - 1 - s;  // pushed to the front: the list ends in this order reversed
      IndivRecord& o = run.obs[z(j)];
      if (o.parent1 <= 0) continue;
      IndivRecord& a = run.obs[z(o.parent1 - 1)];
      o.next_sib_p1 = a.first_child_p1;
      a.first_child_p1 = j + 1;
      if (o.parent2 > 0) {
        IndivRecord& b = run.obs[z(o.parent2 - 1)];
        o.next_sib_p2 = b.first_child_p2;
        b.first_child_p2 = j + 1;
      }
    }
  }
  void Labels(int k, int a, int b) {
    run.gene[0].fpa[0][z(k)] = a;
    run.gene[0].fpa[1][z(k)] = b;
  }
};

TEST(IbdEligibility, AnySelfedOrDoubledHaploidChildCountsWhateverItsPlace) {
  // X has a cross child and a selfed child; Y a doubled haploid child only.
  Pedigree ped({{"X", 0, 0}, {"Y", 0, 0}, {"K", 1, 2}, {"S", 1, kSelfed}, {"D", 2, kDoubledHaploid},
                {"I", 0, kInbred}});
  for (bool reversed : {false, true}) {
    ped.LinkChildren(reversed);
    SCOPED_TRACE(reversed ? "children listed last first" : "children in file order");
    EXPECT_FALSE(IbdOffspringEligible(ped.run, 0));
    EXPECT_FALSE(IbdOffspringEligible(ped.run, 1));
    EXPECT_TRUE(IbdOffspringEligible(ped.run, 2));
    EXPECT_TRUE(IbdOffspringEligible(ped.run, 3));
    EXPECT_FALSE(IbdDominanceEligible(ped.run, 0));
    EXPECT_TRUE(IbdDominanceEligible(ped.run, 2));
    EXPECT_FALSE(IbdDominanceEligible(ped.run, 3));  // SELFED itself
    EXPECT_FALSE(IbdDominanceEligible(ped.run, 5));  // INBRED
    EXPECT_TRUE(IbdOffspringEligible(ped.run, 5));
  }
}

// ---- Counting ---------------------------------------------------------------------

// Pair rules written out over all pairs: the reference the buckets must meet.
struct Reference {
  std::vector<std::vector<int>> hap, dom, domi;  // by written index
};
Reference PairRules(const morvane::Run& run) {
  const IbdWork& w = *run.ibd;
  const GeneRecord& g = run.gene[0];
  const bool inbred = run.par.inbred_population == 1;
  auto id = [&](int label) { return inbred ? label - label % 2 : label; };
  const size_t m = w.written.size();
  Reference r;
  r.hap.assign(2 * m, std::vector<int>(2 * m, 0));
  r.dom.assign(m, std::vector<int>(m, 0));
  r.domi = r.dom;
  for (size_t a = 0; a < m; ++a)
    for (size_t b = 0; b < m; ++b) {
      const int i = w.written[a], j = w.written[b];
      for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k)
          r.hap[2 * a + z(h)][2 * b + z(k)] = id(g.fpa[z(h)][z(i)]) == id(g.fpa[z(k)][z(j)]);
      if (!w.dom_ok[a] || !w.dom_ok[b]) continue;
      const int x0 = id(g.fpa[0][z(i)]), x1 = id(g.fpa[1][z(i)]);
      const int y0 = id(g.fpa[0][z(j)]), y1 = id(g.fpa[1][z(j)]);
      const bool same = (x0 == y0 && x1 == y1) || (x0 == y1 && x1 == y0);
      r.domi[a][b] = same;
      r.dom[a][b] = same && x0 != x1;
    }
  return r;
}

TEST(IbdCounting, BucketsMeetThePairRules) {
  // A, B, C founders; D, E full sibs; F half sib; G from D x E (may be
  // autozygous); S selfed from F (not dominance-eligible, nor is F).
  struct Case {
    const char* name;
    bool inbred;
    std::vector<std::vector<int>> labels;  // per plant its two labels
  };
  const std::vector<Case> cases = {
      {"outbred, full sibs with different labels", false,
       {{0, 1}, {2, 3}, {4, 5}, {0, 2}, {1, 3}, {1, 4}, {0, 1}, {4, 4}}},
      {"outbred, autozygous grandchild", false, {{0, 1}, {2, 3}, {4, 5}, {0, 2}, {0, 3}, {1, 4}, {0, 0}, {1, 1}}},
      {"inbred, founder identity", true, {{0, 1}, {2, 3}, {4, 5}, {0, 2}, {1, 3}, {1, 4}, {0, 1}, {4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pedigree ped({{"A", 0, 0}, {"B", 0, 0}, {"C", 0, 0}, {"D", 1, 2}, {"E", 1, 2}, {"F", 1, 3}, {"G", 4, 5},
                  {"S", 6, kSelfed}},
                 c.inbred);
    IniCountIBD(ped.run);
    for (size_t k = 0; k < c.labels.size(); ++k) ped.Labels(static_cast<int>(k), c.labels[k][0], c.labels[k][1]);
    CountIBD(ped.run);
    CountIBD(ped.run);
    const IbdWork& w = *ped.run.ibd;
    ASSERT_EQ(w.sweeps, 2);
    ASSERT_EQ(w.written.size(), 7u);  // F has a selfed child
    const Reference r = PairRules(ped.run);
    const int m = static_cast<int>(w.written.size());
    for (int u = 0; u < 2 * m; ++u)
      for (int v = 0; v < 2 * m; ++v) ASSERT_EQ(IbdHapCount(w, u, v), 2u * z(r.hap[z(u)][z(v)])) << u << " " << v;
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) {
        const size_t e = TriIndex(z(std::min(a, b)), z(std::max(a, b)), z(m));
        ASSERT_EQ(w.dom[e], 2u * z(r.dom[z(a)][z(b)])) << a << " " << b;
        ASSERT_EQ(w.domi[e], 2u * z(r.domi[z(a)][z(b)])) << a << " " << b;
      }
    // Founder-allele counts of every haplotype.
    for (size_t k = 0; k < c.labels.size(); ++k)
      for (int h = 0; h < 2; ++h)
        EXPECT_EQ(w.countFA[(2 * k + z(h)) * z(w.F) + z(c.labels[k][z(h)])], 2u);
  }
}

TEST(IbdCounting, FullSibsOfOutbredParentsAndDiagonals) {
  // The identity of labels, not of founders, decides in an outbred pedigree:
  // full sibs D (A0, B2) and E (A1, B3) share no label, so no dominance
  // relationship, while each plant counts once on its own diagonal.
  Pedigree ped({{"A", 0, 0}, {"B", 0, 0}, {"D", 1, 2}, {"E", 1, 2}});
  IniCountIBD(ped.run);
  ped.Labels(2, 0, 2);
  ped.Labels(3, 1, 3);
  CountIBD(ped.run);
  const IbdWork& w = *ped.run.ibd;
  const size_t m = w.written.size();
  EXPECT_EQ(w.dom[TriIndex(2, 3, m)], 0u);
  EXPECT_EQ(w.dom[TriIndex(2, 2, m)], 1u);
  EXPECT_EQ(w.domi[TriIndex(3, 3, m)], 1u);
  EXPECT_EQ(IbdSum4(w, 2, 2), 2u);  // num D-D = 2 / 2S = 1
  EXPECT_EQ(IbdBadOrigins(ped.run), 4);  // origins not yet drawn
  // The founder relationship reader takes inbred founders only: the file of
  // an outbred pedigree is announced as one it cannot read back.
  testsupport::ScratchDir dir("ibd");
  ped.run.project_dirF = dir.path();
  ProbFIBDheader(ped.run);
  EXPECT_NE(ped.con.str().find("WARNING: genomeFIBD.flx of an outbred pedigree"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(dir.file("genomeFIBD.flx")).find("inbred 1"), std::string::npos);
}

// ---- Writers on hand-set counters -----------------------------------------------------

TEST(IbdWriters, FormatsOfCountsAndShares) {
  testsupport::ScratchDir dir("ibd");
  Pedigree ped({{"P1", 0, kInbred}, {"P2", 0, kInbred}, {"H", 1, 2}, {"DH", 3, kDoubledHaploid}}, true);
  ped.run.project_dirF = dir.path();
  ped.run.chr.assign(1, ChromRecord{});
  ped.run.chr[0].name = "LG1";
  ped.run.chr[0].included = 1;
  ped.run.gene[0].chrom = 0;
  ped.run.gene[0].pos = 100.125;
  IniCountIBD(ped.run);
  IbdWork& w = *ped.run.ibd;
  w.sweeps = 10000;  // zero below 5 counts
  ASSERT_EQ(w.written.size(), 3u);  // P1, P2, DH (H has a doubled haploid)
  const size_t hn = 2 * w.written.size();
  w.hap[TriIndex(0, 0, hn)] = 10000;
  w.hap[TriIndex(0, 2, hn)] = 3;     // below the threshold
  w.hap[TriIndex(0, 4, hn)] = 5000;  // P1.h0 ~ DH.h0
  // DH carries P1's identity in 5000 sweeps on both haplotypes.
  const size_t F = z(w.F);
  w.countFA[(2 * 3 + 0) * F + 0] = 5000;
  w.countFA[(2 * 3 + 1) * F + 1] = 5000;
  ProbIBDmatrices(ped.run);
  const std::string gam = testsupport::ReadFile(dir.file("gamC1.ibd"));
  EXPECT_TRUE(gam.rfind("\n\n; COMMENTS    symmetric marker-based gametic relationship matrix", 0) == 0);
  EXPECT_NE(gam.find("\n; map(cM) :   12.5\n"), std::string::npos);
  EXPECT_NE(gam.find("\n  1.000 0.0    0.00  0.0    0.500 0.0     ;(1) P1"), std::string::npos) << gam;
  const std::string num = testsupport::ReadFile(dir.file("numC1.ibd"));
  EXPECT_NE(num.find("\n 0.500 0.00  0.250   ;(3) P1"), std::string::npos) << num;
  EXPECT_TRUE(std::filesystem::exists(dir.file("THaddC1.ibd")));
  // A second position appends; the viewer section names the first haplotype
  // paternal and prints an inbred share after normalising it.
  ProbIBDmatrices(ped.run);
  const std::string twice = testsupport::ReadFile(dir.file("numC1.ibd"));
  EXPECT_EQ(twice.substr(0, num.size()), num);
  EXPECT_NE(twice.find("COMMENTS", num.size()), std::string::npos);
  const std::string ped_text = SibgramProbFAIBD(ped.run);
  EXPECT_LT(ped_text.find("; paternal"), ped_text.find("maternal"));
  // DH: the share of P1 (0.5, not the unnormalised 1.0) on label 1 of the
  // first line and label 2 of the second.
  const std::string first = "\nDH" + std::string(13, ' ') + " 0.50 0    0    0   ";
  const std::string second = "\n" + std::string(15, ' ') + " 0    0.50 0    0   ";
  EXPECT_NE(ped_text.find(first + second), std::string::npos) << ped_text;
}


// ---- Canonical founder orientation ------------------------------------------------------

// A (heterozygous, phase 2|1 at both markers) and B founders; C and D from
// A x B, S selfed from A; markers at 0 and 20 cM, the fixed QTL at 10 cM.
struct Oriented : Pedigree {
  static constexpr int kMarkers = 2;
  Oriented()
      : Pedigree({{"A", 0, 0}, {"B", 0, 0}, {"C", 1, 2}, {"D", 1, 2}, {"S", 1, kSelfed}}) {
    RunParams& par = run.par;
    const int n = static_cast<int>(run.obs.size());
    // phase1|phase2 at M1 and M2 per plant.
    const int phases[5][2][2] = {{{2, 1}, {2, 1}}, {{3, 3}, {3, 4}}, {{2, 3}, {2, 4}}, {{1, 3}, {2, 3}}, {{1, 2}, {1, 1}}};
    par.n_markers = kMarkers;
    par.maximQTL = 1;
    run.REDprint = 1;
    run.chr.assign(1, ChromRecord{});
    ChromRecord& c = run.chr[0];
    c.name = "LG1";
    c.included = 1;
    c.first_marker = 0;
    c.last_marker = kMarkers - 1;
    c.first_pos = 100.0;
    c.last_pos = 100.2;
    run.mrkrlcs.assign(z(kMarkers), MarkerLocus{});
    for (int m = 0; m < kMarkers; ++m) {
      MarkerLocus& L = run.mrkrlcs[z(m)];
      L.name = m == 0 ? "M1" : "M2";
      L.genome_pos = m == 0 ? c.first_pos : c.last_pos;
      L.n_alleles = 4;
      L.allele1.resize(z(n));
      L.allele2.resize(z(n));
      for (i8vector* v : {&L.heho, &L.oric, &L.phase1, &L.phase2, &L.locked, &L.error_code}) v->assign(z(n), 0);
      for (int k = 0; k < n; ++k) {
        L.allele1[z(k)] = static_cast<std::int16_t>(phases[k][m][0]);
        L.allele2[z(k)] = static_cast<std::int16_t>(phases[k][m][1]);
        L.heho[z(k)] = phases[k][m][0] != phases[k][m][1];
      }
    }
    run.mrkrlcs2.assign(z(kMarkers), MarkerOrigins{i8vector(z(n), 9), i8vector(z(n), 9)});
    run.GPOarray0.assign(z(kMarkers + 1), i8vector(z(n), 9));
    run.GPOarray1 = run.GPOarray0;
    par.merged_loci.assign(z(kMarkers + 1), ivector{-1, -1});
    par.merged_pos.assign(z(kMarkers + 1), 0.0);
    run.gene.clear();
    InitQTL(run, 1, n, par.n_founders, 0, 0, kMarkers, 1);
    GeneRecord& g = run.gene[0];
    g.status = 2;
    g.chrom = 0;
    g.pos = 100.1;
    g.interval = FindQtlInterval(run, 0, g.pos);
    IniGenDescState(run);
    for (int l = 0; l < par.n_founder_alleles; ++l) g.pqa[z(l)] = l % 2;
    // QTL origins: C and D took A's first haplotype, S both of A's.
    const int origins[5][2] = {{9, 9}, {9, 9}, {0, 1}, {0, 0}, {0, 1}};
    for (int k = 0; k < n; ++k)
      for (int h = 0; h < 2; ++h) g.gpo[z(h)][z(k)] = static_cast<std::int8_t>(origins[k][h]);
    par.n_qtl = 1;
    CalcQtlRecr(run, 0, g.pos);
    create_qtl_order_index(run);
    MergeGpvec(run);
    rec_m_qtl(run);
    SetOricMarker(run);
    for (int m = 0; m < kMarkers; ++m)
      for (int k = 0; k < n; ++k) {
        run.mrkrlcs[z(m)].phase1[z(k)] = static_cast<std::int8_t>(phases[k][m][0]);
        run.mrkrlcs[z(m)].phase2[z(k)] = static_cast<std::int8_t>(phases[k][m][1]);
      }
    SetGPOriginMarker(run);
    for (int k = 0; k < n; ++k) UpdateQtlGenotype(run, 0, k);
  }
  // Log-probability of every gamete's origin sequence along the group.
  double OriginLogProb() const {
    int first = 0, last = 0;
    group_merged_range(run, 0, first, last);
    double s = 0.0;
    for (int k = 0; k < static_cast<int>(run.obs.size()); ++k)
      if (run.obs[z(k)].parent1 > 0)
        for (int h = 0; h < 2; ++h) s += ProbGPvec(run, first, last, k, h);
    return s;
  }
  int Label(int k, int h) const { return run.gene[0].fpa[z(h)][z(k)]; }
};

TEST(IbdSwitchHaplotype, FounderTakesTheCanonicalOrderAndDescendantsFollow) {
  Oriented o;
  const double before = o.OriginLogProb();
  // The physical haplotype each child carries: A's haplotype with allele 2 at
  // M1 is its first before the switch.
  ASSERT_EQ(o.Label(2, 0), 0);
  ASSERT_EQ(o.run.mrkrlcs2[0].gpo1[2], 0);  // C's M1 allele 2 came from A's first
  SwitchHaplotype(o.run);
  const GeneRecord& g = o.run.gene[0];
  EXPECT_EQ(o.run.mrkrlcs[0].phase1[0], 1);
  EXPECT_EQ(o.run.mrkrlcs[0].phase2[0], 2);
  EXPECT_EQ(o.run.mrkrlcs[1].phase1[0], 1);
  EXPECT_EQ(o.run.mrkrlcs2[0].gpo1[2], 1);  // recomputed: allele 2 is now A's second
  EXPECT_EQ(g.gpo[0][2], 1);
  EXPECT_EQ(o.Label(2, 0), 1);  // the same haplotype, now label 1
  EXPECT_EQ(o.Label(4, 0), 1);  // the selfed plant: both sides follow
  EXPECT_EQ(o.Label(4, 1), 0);
  EXPECT_EQ(g.pqa[0], 1);  // the QTL alleles stay with their haplotypes
  EXPECT_EQ(g.pqa[1], 0);
  EXPECT_NEAR(o.OriginLogProb(), before, 1e-9);
  EXPECT_EQ(IbdBadOrigins(o.run), 0);
  // A second call finds every founder in order.
  const std::vector<GeneRecord> genes = o.run.gene;
  const std::vector<MarkerOrigins> origins = o.run.mrkrlcs2;
  SwitchHaplotype(o.run);
  EXPECT_EQ(o.run.gene[0].fpa, genes[0].fpa);
  EXPECT_EQ(o.run.gene[0].gpo, genes[0].gpo);
  EXPECT_EQ(o.run.mrkrlcs2[0].gpo1, origins[0].gpo1);
}

TEST(IbdSwitchHaplotype, LockedFoundersAndFoundersWithoutAnchorStay) {
  Oriented o;
  o.run.mrkrlcs[0].locked[0] = 2;
  const std::vector<GeneRecord> genes = o.run.gene;
  SwitchHaplotype(o.run);
  EXPECT_EQ(o.run.mrkrlcs[0].phase1[0], 2);
  EXPECT_EQ(o.run.gene[0].fpa, genes[0].fpa);
  // B is homozygous at M1 and orders itself at M2 (3 < 4 already).
  EXPECT_EQ(o.run.mrkrlcs[1].phase1[1], 3);
}

TEST(IbdWriters, ViewerEntriesOfFoundersAndPositions) {
  Oriented o;
  for (MarkerLocus& L : o.run.mrkrlcs) L.allele_labels = {11, 12, 13, 14};
  o.run.par.pos_ibd = {100.0, 100.1, 100.2, 200.05};
  o.run.par.sibgramV = 1;
  EXPECT_EQ(SibgramNAlleles(o.run), "\nNALLELES   = 4");
  EXPECT_EQ(SibgramFounderAlleles(o.run, 0), "\nFOUNDERALLELES    12   11   13   13");
  EXPECT_EQ(SibgramIbdPositions(o.run, 0), "\n\nIBDPOSITIONS        0.000     10.000     20.000 ");
  o.run.par.sibgramV = 2;  // marker checks only
  EXPECT_EQ(SibgramNAlleles(o.run),
            "\n; =====================\n;  20111123\n;  ONLY Marker checks!\n;  NO IBD information!"
            "\n; =====================\n; NALLELES   = 4");
  EXPECT_EQ(SibgramIbdPositions(o.run, 0).rfind("\n\n; =====================", 0), 0u);
}

TEST(IbdSweep, OriginsAreDrawnForEveryPlantAndCounted) {
  Oriented o;
  o.run.rng.init_genrand(99);
  IniCountIBD(o.run);
  for (int s = 0; s < 50; ++s) {
    SampleQtlIBD(o.run);
    ASSERT_EQ(IbdBadOrigins(o.run), 0);
  }
  EXPECT_EQ(o.run.ibd->sweeps, 50);
  // A's two labels on C's first haplotype add up to every sweep.
  const IbdWork& w = *o.run.ibd;
  EXPECT_EQ(w.countFA[(2 * 2) * z(w.F) + 0] + w.countFA[(2 * 2) * z(w.F) + 1], 50u);
  // A length raised while the last sweep runs: the sweep in the last-sweep
  // mode releases nothing, the chain goes on counting, and the files are
  // written from every counted sweep once the chain has ended.
  testsupport::ScratchDir dir("ibd");
  o.run.project_dirF = dir.path();
  SampleQTL(o.run, 2, 0.0);
  SampleQTL(o.run, 1, 0.0);
  EXPECT_EQ(o.run.ibd->sweeps, 52);
  FinishIbdPosition(o.run);
  const std::string num = testsupport::ReadFile(dir.file("numC1.ibd"));
  EXPECT_NE(num.find("\n; length  :   52\n"), std::string::npos) << num;
  EXPECT_EQ(o.run.ibd->sweeps, 0);
}

}  // namespace
}  // namespace morvane
