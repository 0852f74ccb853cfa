// Founder-IBD clusters: the Gibbs draw of the cluster alleles against the
// exact transition of the scan by enumeration, the cluster descendant lists
// and their size limit, fixed and sampled cluster membership, the prior draw
// of the cluster alleles and the Beta draw of the frequencies.
#include "qtl/clusters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "numlib/error.h"
#include "numlib/random.h"
#include "qtl/qtl.h"
#include "qtl_fixture.h"

namespace morvane {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kTrials = 3000;
#else
constexpr int kTrials = 12000;
#endif

struct Plant {
  int p1, p2;      // 1-based parents, 0 unknown, or a designation in p2
  int gpo0, gpo1;  // origins of the two gametes (non-founders)
  int cohort;
  int status;  // y_status[0]
  double y;
};

// Founders A, B (unphenotyped) of cohort 1 and C, D of cohort 2 (labels A 0,1,
// B 2,3, C 4,5, D 6,7); E = A x B carries A0 and B1; F = E x C carries B1 and
// C0; G selfed from F; H = D x A carries D1 and A1.
std::vector<Plant> SmallPedigree() {
  return {{0, 0, 9, 9, 1, 1, 1.3}, {0, 0, 9, 9, 1, 9, 0.0}, {0, 0, 9, 9, 2, 1, -0.8},      {0, 0, 9, 9, 2, 1, 0.5},
          {1, 2, 0, 1, 3, 1, 0.9}, {5, 3, 1, 0, 3, 1, 0.2}, {6, kSelfed, 0, 1, 3, 1, 0.6}, {4, 1, 1, 1, 3, 1, -1.1}};
}

// A one-trait run with one QTL (slot 0) at founder-IBD position 1, allele
// frequency rows {0.3, 0.7} (cohort 1) and {0.8, 0.2} (cohort 2).
struct ClusterRun {
  morvane::Run run;
  std::ostringstream con;
  std::vector<Plant> plants;

  ClusterRun(const std::vector<Plant>& p, int nanc, int inbred, double threshold) : plants(p) {
    RunParams& par = run.par;
    const int n = static_cast<int>(p.size());
    par.n_individuals = n;
    par.n_traits = 1;
    par.model.indicQTL = 1;
    par.addGENE = par.domGENE = 3;
    par.cohort_has_founders = {1, 1, 0};
    par.nanc = nanc;
    par.inbred = inbred;
    par.FIBDthreshold = threshold;
    run.obs.assign(static_cast<size_t>(n), IndivRecord{});
    for (int k = 0; k < n; ++k) {
      IndivRecord& ind = run.obs[k];
      ind.parent1 = p[k].p1;
      ind.parent2 = p[k].p2;
      ind.inbred_source = p[k].p1 == 0 ? 0 : p[k].p2 > 0 ? p[k].p2 : p[k].p1;
      ind.cohort = p[k].cohort;
      ind.y_status = {p[k].status};
      ind.y_obs = {p[k].y};
      ind.y = {p[k].y};
      if (p[k].p1 == 0) par.founder_list.push_back(k + 1);
    }
    par.n_founders = par.nind = static_cast<int>(par.founder_list.size());
    par.n_founder_alleles = 2 * par.n_founders;
    qtltest::BuildDescendantLists(run);
    par.var_err = {{1.0}};
    par.var_err_inv = {{1.0}};
    par.logdet_var_err = 0.0;
    InitQTL(run, 2, n, par.n_founders, nanc, 1, 0, 1);
    GeneRecord& g = run.gene[0];
    g.status = 1;
    g.allele_freq[0] = {0.3, 0.7};
    g.allele_freq[1] = {0.8, 0.2};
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
    FIBDRecord rec;
    rec.ibd_label.assign(static_cast<size_t>(2 * par.n_founders), -1);
    rec.ibd_prob.assign(static_cast<size_t>(2 * par.n_founders), dvector(static_cast<size_t>(nanc), 0.0));
    run.FIBD.assign(1, rec);
    g.fibd_pos = 1;
    run.rng.init_genrand(2718);
    run.console_output = &con;
  }

  GeneRecord& gene() { return run.gene[0]; }
  FIBDRecord& record() { return run.FIBD[0]; }

  // Gives every cluster its allele and every label its cluster's allele,
  // derives the genotypes and makes the working phenotypes the residuals of
  // that state.
  void SetClusterAlleles(const ivector& alleles) {
    GeneRecord& g = gene();
    g.cluster_allele = alleles;
    for (size_t j = 0; j < g.pqa.size(); ++j) g.pqa[j] = alleles[static_cast<size_t>(g.cluster_of[j] - 1)];
    for (size_t k = 0; k < plants.size(); ++k) UpdateQtlGenotype(run, 0, static_cast<int>(k));
    for (size_t k = 0; k < plants.size(); ++k) run.obs[k].y[0] = plants[k].y - g.gtp_mean[g.genotype[k]][0];
  }

  // Log of the unnormalised posterior of the cluster alleles: frequencies of
  // the given rows times the normal densities of the phenotyped plants, with
  // the labels followed through the pedigree here.
  double LogTarget(const ivector& alleles, const ivector& label_cluster, const ivector& rows) const {
    const GeneRecord& g = run.gene[0];
    double l = 0.0;
    for (size_t k = 0; k < alleles.size(); ++k) l += std::log(g.allele_freq[rows[k]][alleles[k]]);
    std::vector<int> lab0(plants.size()), lab1(plants.size());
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
      const int genotype = 2 * alleles[label_cluster[lab0[k]] - 1] + alleles[label_cluster[lab1[k]] - 1];
      const double r = p.y - g.gtp_mean[genotype][0];
      l += -0.5 * r * r;
    }
    return l;
  }

  // Every founder label carries its cluster's allele and every genotype
  // follows the labels.
  void ExpectConsistent() {
    const GeneRecord& g = gene();
    for (size_t j = 0; j < g.pqa.size(); ++j)
      EXPECT_EQ(g.pqa[j], g.cluster_allele[static_cast<size_t>(g.cluster_of[j] - 1)]) << "label " << j;
    for (size_t k = 0; k < plants.size(); ++k) EXPECT_EQ(g.genotype[k], LabelGenotype(g, static_cast<int>(k))) << k;
  }
};

// Upper 0.9995 quantile of a chi-square with df degrees of freedom
// (Wilson-Hilferty).
double ChiSquareBound(int df) {
  const double z = 3.29, c = 2.0 / (9.0 * df);
  return df * std::pow(1.0 - c + z * std::sqrt(c), 3.0);
}

// Pearson statistic of observed counts against expected probabilities;
// cells expected below 5 are pooled. Returns the statistic and sets df.
double ChiSquare(const std::vector<double>& count, const std::vector<double>& prob, int trials, int& df) {
  double stat = 0.0, pooled_obs = 0.0, pooled_exp = 0.0;
  int cells = 0;
  for (size_t c = 0; c < count.size(); ++c) {
    const double e = prob[c] * trials;
    if (e < 5.0) {
      pooled_obs += count[c];
      pooled_exp += e;
      continue;
    }
    stat += (count[c] - e) * (count[c] - e) / e;
    ++cells;
  }
  if (pooled_exp > 0.0) {
    stat += (pooled_obs - pooled_exp) * (pooled_obs - pooled_exp) / pooled_exp;
    ++cells;
  } else {
    EXPECT_EQ(pooled_obs, 0.0) << "draws in cells of probability zero";
  }
  df = cells - 1;
  return stat;
}

int Cell(const ivector& a) {
  int c = 0;
  for (int v : a) c = 2 * c + v;
  return c;
}

ivector AllelesOfCell(int c, int n) {
  ivector a(static_cast<size_t>(n));
  for (int k = n - 1; k >= 0; --k, c /= 2) a[static_cast<size_t>(k)] = c % 2;
  return a;
}

// Clusters (1-based) of the labels A0 A1 B0 B1 C0 C1 D0 D1 in the Gibbs test:
// B's two labels lie in different clusters; cluster 4 is empty. Cluster 3's
// first founder by first label is D (cohort 2), so it draws from row 1.
const ivector kOpenClusters = {1, 1, 2, 3, 2, 2, 3, 3};

TEST(QtlClusters, ClusterAlleleDrawsFollowTheExactScanTransition) {
  ClusterRun t(SmallPedigree(), 4, 0, 0.9);
  t.record().ibd_label = kOpenClusters;
  Sample_TIBD_Cluster(t.run, 0);
  EXPECT_EQ(t.gene().cluster_cohort, (ivector{1, 1, 2, -1}));
  EXPECT_EQ(t.gene().cluster_size, (ivector{2, 3, 3, 0}));

  // Transition of one scan from a fixed state: each non-empty cluster in turn
  // from its full conditional given the others' current alleles; the empty
  // cluster from row 0.
  const ivector start = {1, 0, 1, 1};
  const ivector rows = {0, 0, 1};
  std::vector<double> exact(16, 0.0);
  for (int c = 0; c < 8; ++c) {
    const ivector next = AllelesOfCell(c, 3);
    ivector cur = {start[0], start[1], start[2]};
    double p = 1.0;
    for (int k = 0; k < 3; ++k) {
      double w[2];
      for (int v = 0; v < 2; ++v) {
        cur[k] = v;
        w[v] = t.LogTarget(cur, kOpenClusters, rows);
      }
      cur[k] = next[k];
      p *= std::exp(w[next[k]]) / (std::exp(w[0]) + std::exp(w[1]));
    }
    exact[2 * c] = p * 0.3;
    exact[2 * c + 1] = p * 0.7;
  }
  std::vector<double> count(16, 0.0);
  for (int s = 0; s < kTrials; ++s) {
    t.SetClusterAlleles(start);
    Sample_aLAA(t.run, 0);
    count[Cell(t.gene().cluster_allele)] += 1.0;
  }
  int df = 0;
  const double stat = ChiSquare(count, exact, kTrials, df);
  EXPECT_LT(stat, ChiSquareBound(df)) << "df " << df;
  // The conditionals are far from the prior: the test has power.
  EXPECT_GT(exact[Cell({0, 1, 0, 0})] + exact[Cell({0, 1, 0, 1})], 0.05);

  // After the draw the labels carry their clusters' alleles and the working
  // phenotypes are the residuals of the new genotypes.
  t.ExpectConsistent();
  const GeneRecord& g = t.gene();
  for (size_t k = 0; k < t.plants.size(); ++k) {
    if (t.plants[k].status == 9) continue;
    EXPECT_NEAR(t.run.obs[k].y[0] + g.gtp_mean[g.genotype[k]][0], t.plants[k].y, 1e-12) << k;
  }
}

TEST(QtlClusters, DescendantListsPerClusterAndTheirLimit) {
  ClusterRun t(SmallPedigree(), 4, 0, 0.9);
  t.record().ibd_label = kOpenClusters;
  Sample_TIBD_Cluster(t.run, 0);
  ivector counts;
  imatrix lists;
  Fill_ClusDesc_aLAA(t.run, 0, counts, lists);
  // Cluster 1: A and E F G H; 2: B, C and their descendants; 3: B, D and
  // theirs; 4: nobody. Sorted, each plant once.
  const imatrix expect = {{0, 4, 5, 6, 7}, {1, 2, 4, 5, 6}, {1, 3, 4, 5, 6, 7}, {}};
  EXPECT_EQ(lists, expect);
  EXPECT_EQ(counts, (ivector{5, 5, 6, 0}));

  // Twelve inbred founders in one cluster, joined by a chain of crosses, and
  // m selfed offspring of the last cross: the founders and their descendant
  // lists give 929 entries for 93 plants (m = 70) and 941 for 94 (m = 71),
  // against a limit of ten entries per plant.
  auto chain = [](int m) {
    std::vector<Plant> p;
    for (int f = 0; f < 12; ++f) p.push_back({0, kInbred, 9, 9, 1, 9, 0.0});
    p.push_back({1, 2, 0, 0, 2, 9, 0.0});
    for (int i = 2; i <= 11; ++i) p.push_back({12 + i - 1, i + 1, 0, 0, 2, 9, 0.0});
    for (int i = 0; i < m; ++i) p.push_back({23, kSelfed, 0, 1, 3, 9, 0.0});
    return p;
  };
  for (int m : {70, 71}) {
    ClusterRun big(chain(m), 12, 1, 0.9);
    big.record().ibd_label.assign(24, 1);
    Sample_TIBD_Cluster(big.run, 0);
    if (m == 70) {
      Fill_ClusDesc_aLAA(big.run, 0, counts, lists);
      EXPECT_EQ(counts[0], 93);
      continue;
    }
    try {
      Fill_ClusDesc_aLAA(big.run, 0, counts, lists);
      ADD_FAILURE() << "no error with " << m << " offspring";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()),
                "\nERROR in Fill_ClusDesc_aLAA()\ntoo many descendants in cluster 1\nNow exiting Morvane");
    }
  }
}

TEST(QtlClusters, ThresholdClustersFromTheRecord) {
  // Inbred founders: the second label follows the first whatever the record
  // says for it, and counts once.
  ClusterRun t(SmallPedigree(), 4, 1, 0.9);
  t.record().ibd_label = {2, 2, 1, 7, 2, 2, 3, 3};
  t.gene().cluster_allele = {0, 1, 0, -1};
  Sample_TIBD_Cluster(t.run, 0);
  const GeneRecord& g = t.gene();
  EXPECT_EQ(g.cluster_of, (ivector{2, 2, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(g.cluster_size, (ivector{1, 2, 1, 0}));
  // Cluster 2 holds A (cohort 1) before C (cohort 2).
  EXPECT_EQ(g.cluster_cohort, (ivector{1, 1, 2, -1}));
  EXPECT_EQ(g.pqa, (ivector{1, 1, 0, 0, 1, 1, 0, 0}));
  t.ExpectConsistent();
  EXPECT_EQ(g.genotype[4], 2);  // E: A's allele 1, B's allele 0

  // Frequency rows: cohort minus one, row 0 for an empty cluster, the last
  // row for a cohort beyond the rows.
  t.gene().cluster_cohort = {3, -1, 1, 2};
  const int rows[] = {1, 0, 0, 1};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ClusterFreqRow(t.run, 0, k), rows[k]) << k;
}

TEST(QtlClusters, PriorClusterAllelesShowBothAlleles) {
  ClusterRun t(SmallPedigree(), 4, 1, 0.9);
  t.record().ibd_label = {2, 2, 1, 1, 2, 2, 3, 3};
  // Clusters 1 and 2 draw from row 0 (p0 = 0.3), cluster 3 from row 1
  // (p0 = 0.8), empty cluster 4 from row 0; the three non-empty clusters are
  // never all alike.
  const double p0[4] = {0.3, 0.3, 0.8, 0.3};
  std::vector<double> exact(16, 0.0);
  double total = 0.0;
  for (int c = 0; c < 16; ++c) {
    const ivector a = AllelesOfCell(c, 4);
    if (a[0] == a[1] && a[1] == a[2]) continue;
    double p = 1.0;
    for (int k = 0; k < 4; ++k) p *= a[k] == 0 ? p0[k] : 1.0 - p0[k];
    exact[c] = p;
    total += p;
  }
  for (double& e : exact) e /= total;
  std::vector<double> count(16, 0.0);
  for (int s = 0; s < kTrials; ++s) {
    SampleAlleleFounderPrior_FIBD(t.run, 0);
    count[Cell(t.gene().cluster_allele)] += 1.0;
  }
  int df = 0;
  const double stat = ChiSquare(count, exact, kTrials, df);
  EXPECT_LT(stat, ChiSquareBound(df)) << "df " << df;
  t.ExpectConsistent();
}

TEST(QtlClusters, SampledClustersFollowTheDescentProbabilities) {
  // Three ancestral alleles; B shares the descent of D, which comes later in
  // the founder list.
  ClusterRun t(SmallPedigree(), 3, 1, 2.0);
  FIBDRecord& rec = t.record();
  rec.ibd_label = {1, 1, 4, 4, 3, 3, 4, 4};
  const dvector pA = {0.6, 0.4, 0.0}, pB = {1.0, 0.0, 0.0}, pC = {0.2, 0.3, 0.5}, pD = {0.0, 0.5, 0.5};
  rec.ibd_prob = {pA, pA, pB, pB, pC, pC, pD, pD};
  t.gene().cluster_allele = {0, 1, 1};

  // Exact law: A, C, D draw independently; the draw is repeated while the
  // founders fill fewer than two clusters.
  std::vector<std::vector<double>> exact(4, std::vector<double>(3, 0.0));
  double total = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c)
      for (int d = 0; d < 3; ++d) {
        if (a == c && c == d) continue;
        const double p = pA[a] * pC[c] * pD[d];
        exact[0][a] += p;
        exact[1][d] += p;
        exact[2][c] += p;
        exact[3][d] += p;
        total += p;
      }
  std::vector<std::vector<double>> count(4, std::vector<double>(3, 0.0));
  const GeneRecord& g = t.gene();
  for (int s = 0; s < kTrials; ++s) {
    SampleAlleleFounderPrior_FIBD(t.run, 0);
    for (int f = 0; f < 4; ++f) {
      ASSERT_EQ(g.cluster_of[2 * f + 1], g.cluster_of[2 * f]);
      count[f][g.cluster_of[2 * f] - 1] += 1.0;
    }
    ASSERT_EQ(g.cluster_of[2], g.cluster_of[6]);
    // The cohort of a cluster is that of its first founder in list order.
    ivector cohort(3, -1);
    for (int f = 0; f < 4; ++f)
      if (cohort[g.cluster_of[2 * f] - 1] == -1) cohort[g.cluster_of[2 * f] - 1] = t.plants[f].cohort;
    ASSERT_EQ(g.cluster_cohort, cohort);
  }
  for (int f = 0; f < 4; ++f)
    for (int k = 0; k < 3; ++k) {
      const double e = exact[f][k] / total;
      EXPECT_NEAR(count[f][k] / kTrials, e, 4.5 * std::sqrt(e * (1 - e) / kTrials) + 1e-9)
          << "founder " << f << " cluster " << k + 1;
    }
  t.ExpectConsistent();

  // All founders on one ancestral allele: one cluster is all there can be.
  rec.ibd_prob.assign(8, dvector{0.0, 1.0, 0.0});
  Sample_LAAM_Cluster(t.run, 0);
  EXPECT_EQ(g.cluster_size, (ivector{0, 4, 0}));
}

TEST(QtlClusters, FrequenciesFromClusterAlleles) {
  ClusterRun t(SmallPedigree(), 8, 1, 0.9);
  GeneRecord& g = t.gene();
  t.run.boundary.freq_lower = 0.001;
  t.run.boundary.freq_upper = 0.999;
  // Row 0: three clusters with allele 0, one with allele 1; row 1: two with
  // allele 1; an empty cluster is not counted.
  g.cluster_cohort = {1, 1, 1, 1, 2, 2, -1, -1};
  g.cluster_allele = {0, 0, 0, 1, 1, 1, 1, 0};
  qtltest::Moments m0(1), m1(1);
  for (int s = 0; s < kTrials; ++s) {
    SampleAlleleFreq_FIBD(t.run, 0, 0.0);
    ASSERT_DOUBLE_EQ(g.allele_freq[0][0] + g.allele_freq[0][1], 1.0);
    m0.Add({g.allele_freq[0][0]});
    m1.Add({g.allele_freq[1][0]});
  }
  // Beta(4, 2) and Beta(1, 3).
  const struct {
    const qtltest::Moments& m;
    double a, b;
  } cases[] = {{m0, 4, 2}, {m1, 1, 3}};
  for (const auto& c : cases) {
    const double mean = c.a / (c.a + c.b), var = c.a * c.b / ((c.a + c.b) * (c.a + c.b) * (c.a + c.b + 1));
    EXPECT_NEAR(c.m.Mean(0), mean, 4.5 * std::sqrt(var / kTrials));
    EXPECT_NEAR(c.m.Cov(0, 0), var, 0.1 * var);
  }

  // Draws that stay outside the bounds are clamped to the nearest bound, but
  // the clamp itself never goes below 0.025 or above 0.975.
  const struct {
    int a0, a1;
    double lower, upper, expect;
  } clamps[] = {
      {0, 200, 0.1, 0.5, 0.1}, {0, 2000, 0.01, 0.5, 0.025}, {200, 0, 0.5, 0.9, 0.9}, {2000, 0, 0.5, 0.99, 0.975}};
  for (const auto& c : clamps) {
    g.cluster_allele.assign(static_cast<size_t>(c.a0 + c.a1), 0);
    for (int k = c.a0; k < c.a0 + c.a1; ++k) g.cluster_allele[k] = 1;
    g.cluster_cohort.assign(g.cluster_allele.size(), 1);
    t.run.boundary.freq_lower = c.lower;
    t.run.boundary.freq_upper = c.upper;
    SampleAlleleFreq_FIBD(t.run, 0, 0.0);
    EXPECT_DOUBLE_EQ(g.allele_freq[0][0], c.expect) << c.a0 << " " << c.a1;
    EXPECT_DOUBLE_EQ(g.allele_freq[0][1], 1.0 - c.expect);
  }
}

}  // namespace
}  // namespace morvane
