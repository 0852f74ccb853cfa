// Statistical tests of the polygenic samplers (fixed seeds): the effects
// against their exact conditional posterior with the variances held fixed,
// the variance draws against their conditional inverse Wishart, and recovery
// of known variances from simulated pedigrees.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "fixture.h"
#include "nuisance/likelihood.h"
#include "nuisance/nuisance.h"

namespace morvane {
namespace {

using polyfixture::BatchSE;
using polyfixture::BuildRun;
using polyfixture::DenseAinv;
using polyfixture::kDraws;
using polyfixture::Mean;
using polyfixture::Plant;
using polyfixture::TabularA;
using polyfixture::Var;

// Kronecker product (a x a blocks of b).
dmatrix Kron(const dmatrix& a, const dmatrix& b) {
  const size_t n = a.size(), m = b.size();
  dmatrix k = allocmatrix(static_cast<int>(n * m), static_cast<int>(n * m));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t r = 0; r < m; ++r)
        for (size_t c = 0; c < m; ++c) k[i * m + r][j * m + c] = a[i][j] * b[r][c];
  return k;
}

dmatrix Inv(dmatrix m) {
  EXPECT_EQ(matinvert(m, static_cast<int>(m.size())), 0);
  return m;
}

// Compares draws of a vector (one row per draw) with N(mean, cov): every
// mean within 4.5 batch-means standard errors, every variance within 12%.
void ExpectMoments(const std::vector<dvector>& draws, const dvector& mean, const dmatrix& cov, const char* what) {
  const size_t k = mean.size();
  for (size_t i = 0; i < k; ++i) {
    std::vector<double> x;
    for (const dvector& d : draws) x.push_back(d[i]);
    EXPECT_NEAR(Mean(x), mean[i], 4.5 * BatchSE(x) + 1e-9) << what << " mean " << i;
    EXPECT_NEAR(Var(x) / cov[i][i], 1.0, 0.12) << what << " variance " << i;
  }
}

// Phenotypes of the test pedigrees: the values a plant has when it carries one.
double Phenotype(int i, int t) { return std::sin(1.7 * i + 0.9 * t) * 2.0 + 0.5 * t; }

TEST(SingleSiteSampler, OutbredEffectsFollowExactConditional) {
  const std::vector<Plant> plants = {{"a", "0", "0"},      {"b", "0", "0", false}, {"c", "0", "0"},
                                     {"s1", "a", "b"},     {"s2", "a", "b"},       {"fs", "s1", "s2", false},
                                     {"self", "fs", "fs"}, {"bc", "self", "a"},    {"x", "bc", "c"}};
  const std::vector<std::pair<int, int>> parents = {{-1, -1}, {-1, -1}, {-1, -1}, {0, 1}, {0, 1},
                                                    {3, 4},   {5, 5},   {6, 0},   {7, 2}};
  const int N = 2, n = static_cast<int>(plants.size());
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, plants, N);
  run.par.var_tim = {{1.5, 0.5}, {0.5, 1.0}};
  run.par.var_err = {{2.0, 0.3}, {0.3, 1.0}};
  for (int i = 0; i < n; ++i)
    if (plants[i].phenotyped)
      for (int t = 0; t < N; ++t) run.obs[i].y[t] = Phenotype(i, t);
  CalcInbrCoef(run);
  CalcNRMoutbredInverse(run);
  CalcNRMzIL(run);

  // Exact: precision Z'Z (x) R^-1 + A^-1 (x) G^-1, right side (Z' (x) R^-1) y.
  dmatrix ZZ = allocmatrix(n, n);
  for (int i = 0; i < n; ++i) ZZ[i][i] = plants[i].phenotyped ? 1.0 : 0.0;
  const dmatrix Ri = Inv(run.par.var_err), Gi = Inv(run.par.var_tim);
  dmatrix P = Kron(ZZ, Ri);
  const dmatrix AG = Kron(Inv(TabularA(parents)), Gi);
  for (int r = 0; r < n * N; ++r)
    for (int c = 0; c < n * N; ++c) P[r][c] += AG[r][c];
  dvector rhs(n * N, 0.0), mean(n * N, 0.0);
  for (int i = 0; i < n; ++i)
    if (plants[i].phenotyped)
      for (int t = 0; t < N; ++t)
        for (int s = 0; s < N; ++s) rhs[i * N + t] += Ri[t][s] * Phenotype(i, s);
  const dmatrix V = Inv(P);
  multmatvec(V, rhs, mean, n * N, n * N);

  std::vector<dvector> draws;
  for (int k = 0; k < 200 + kDraws; ++k) {
    SampleEffOutbredTIM(run);
    if (k < 200) continue;
    dvector d;
    for (int i = 0; i < n; ++i)
      for (int t = 0; t < N; ++t) d.push_back(run.obs[i].tim_effect[t]);
    draws.push_back(d);
  }
  ExpectMoments(draws, mean, V, "outbred");
  // The working phenotype keeps the effects subtracted.
  for (int i = 0; i < n; ++i) {
    if (!plants[i].phenotyped) continue;
    EXPECT_NEAR(run.obs[i].y[1] + run.obs[i].tim_effect[1], Phenotype(i, 1), 1e-9);
  }
}

// Inbred lines with doubled haploids, an F2, hybrids and (with_copy) a plant
// whose parents are one line (X), X with a hybrid child Y. X is a copy of
// DH1: single-site updates of two such effects mix too slowly for a test.
std::vector<Plant> LinesAndHybrids(bool with_copy) {
  std::vector<Plant> p = {{"L1", "0", "INBRED"}, {"L2", "0", "INBRED"}, {"L3", "0", "INBRED", false},
                          {"F1", "L1", "L2", false}, {"DH1", "F1", "DBHPLD"}, {"DH2", "F1", "DBHPLD"},
                          {"S1", "F1", "SELFED", false}, {"F1b", "L1", "L3", false}, {"F2", "F1b", "F1b"},
                          {"H1", "DH1", "L3"}, {"H2", "DH2", "DH1"}, {"H3", "DH2", "L3"}};
  if (with_copy) {
    p.push_back({"X", "DH1", "DH1", false});
    p.push_back({"Y", "X", "L3"});
  }
  return p;
}

// Incidence rows of the phenotyped plants over [mean, a-list, d-list]
// columns, from the pedigree: lines carry their own effect, hybrids the mean
// of their parents' effects and their own dominance effect.
dmatrix Design(const morvane::Run& run, bool mean_column, bool dom) {
  const TimWork& tw = *run.tim;
  const int na = static_cast<int>(tw.listNRMa.size()), nd = dom ? static_cast<int>(tw.listNRMd.size()) : 0;
  const int off = mean_column ? 1 : 0;
  dmatrix X;
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const IndivRecord& o = run.obs[i];
    if (o.y_status[0] == 9) continue;
    dvector row(off + na + nd, 0.0);
    if (mean_column) row[0] = 1.0;
    if (tw.apos[i] >= 0) {
      row[off + tw.apos[i]] = 1.0;
    } else {
      row[off + tw.apos[o.parent1 - 1]] += 0.5;
      row[off + tw.apos[o.parent2 - 1]] += 0.5;
      if (dom) row[off + na + tw.dpos[i]] = 1.0;
    }
    X.push_back(row);
  }
  return X;
}

// Single-site sweeps over LinesAndHybrids(false), two traits, variances
// fixed, against N(P^-1 r, P^-1) with P = Z'Z (x) R^-1 + A^-1 (x) G^-1 and
// r = (Z' (x) R^-1) y; A from the model's pedigree form (and founder block).
// The run comes built by BuildRun, with any founder relationships set.
void SingleSiteFollowsExactConditional(morvane::Run& run, void (*sampler)(Run&), const char* what) {
  const int N = 2;
  run.par.var_tim = {{1.0, -0.4}, {-0.4, 0.8}};
  run.par.var_err = {{1.5, 0.2}, {0.2, 0.7}};
  std::vector<dvector> y;
  for (size_t i = 0; i < run.obs.size(); ++i)
    if (run.obs[i].y_status[0] != 9) {
      y.push_back({Phenotype(static_cast<int>(i), 0), Phenotype(static_cast<int>(i), 1)});
      run.obs[i].y = y.back();
    }
  CalcNRMaIL(run);
  CalcNRMzIL(run);
  const TimWork& tw = *run.tim;
  const int na = static_cast<int>(tw.listNRMa.size());
  const dmatrix X = Design(run, false, false);
  dmatrix ZZ = allocmatrix(na, na);
  for (const dvector& r : X)
    for (int a = 0; a < na; ++a)
      for (int b = 0; b < na; ++b) ZZ[a][b] += r[a] * r[b];
  const dmatrix Ri = Inv(run.par.var_err), Gi = Inv(run.par.var_tim);
  dmatrix P = Kron(ZZ, Ri);
  const dmatrix AG = Kron(Inv(polyfixture::DenseA(tw)), Gi);
  for (int r = 0; r < na * N; ++r)
    for (int c = 0; c < na * N; ++c) P[r][c] += AG[r][c];
  dvector rhs(na * N, 0.0), mean(na * N, 0.0);
  for (size_t j = 0; j < X.size(); ++j)
    for (int a = 0; a < na; ++a)
      for (int t = 0; t < N; ++t)
        for (int s = 0; s < N; ++s) rhs[a * N + t] += X[j][a] * Ri[t][s] * y[j][s];
  const dmatrix V = Inv(P);
  multmatvec(V, rhs, mean, na * N, na * N);

  std::vector<dvector> draws;
  for (int k = 0; k < 200 + kDraws; ++k) {
    sampler(run);
    if (k < 200) continue;
    dvector d;
    for (int p = 0; p < na; ++p)
      for (int t = 0; t < N; ++t) d.push_back(run.obs[tw.listNRMa[p] - 1].tim_effect[t]);
    draws.push_back(d);
  }
  ExpectMoments(draws, mean, V, what);
  // A hybrid carries the mean of its parents' effects.
  const IndivRecord& h1 = run.obs[9];
  EXPECT_NEAR(h1.tim_effect[0], 0.5 * (run.obs[4].tim_effect[0] + run.obs[2].tim_effect[0]), 1e-12);
}

TEST(SingleSiteSampler, HybridPedigreeEffectsFollowExactConditional) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, LinesAndHybrids(false), 2, 99);
  SingleSiteFollowsExactConditional(run, SampleEffInbredTIM, "single-site inbred");
}

// The founder lines L1, L2, L3 related through a founder relationship file
// (L3 not fully inbred): their block of A comes from the file.
TEST(SingleSiteSampler, FounderRelationshipFileEffectsFollowExactConditional) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, LinesAndHybrids(false), 2, 23);
  run.par.nind = 3;
  run.FIBDNRM = {{2.0, 1.2, 0.4}, {1.2, 2.0, 0.8}, {0.4, 0.8, 1.9}};
  run.FIBDNRMi = Inv(run.FIBDNRM);
  SingleSiteFollowsExactConditional(run, SampleEffInbredTIM_FIBD, "single-site with founder relationships");
  const TimWork& tw = *run.tim;
  ASSERT_TRUE(tw.fibd);
  ASSERT_EQ(tw.founders.size(), 3u);
  // Read after the sweeps: the sampler leaves the scratch of the walks of A clean.
  EXPECT_NEAR(NRMaEntry(*run.tim, 0, 1), 1.2, 1e-12);
  EXPECT_NEAR(NRMaEntry(*run.tim, 1, 2), 0.8, 1e-12);
  EXPECT_NEAR(NRMaEntry(*run.tim, 2, 2), 1.9, 1e-12);
}

// With founder relationships the effects are sampled plant by plant, which
// leaves the dominance effects of hybrids at zero: their variance is not
// drawn from them (that draw failed at every sweep) and the run says so once.
TEST(SampleTIM, FounderRelationshipsWithDominanceModelKeepTheDominanceVariance) {
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, LinesAndHybrids(false), 1, 29);
  run.par.nind = 3;
  run.FIBDNRM = {{2.0, 1.2, 0.4}, {1.2, 2.0, 0.8}, {0.4, 0.8, 1.9}};
  run.FIBDNRMi = Inv(run.FIBDNRM);
  run.TIMnumrm = 3;
  run.par.var_tim_dom[0][0] = 0.7;
  SampleTIM(run, 0);
  ASSERT_TRUE(run.tim->fibd);
  for (int sweep = 0; sweep < 5; ++sweep) SampleTIM(run, 1);
  EXPECT_EQ(run.par.var_tim_dom[0][0], 0.7);
  const std::string text = con.str();
  EXPECT_EQ(text.find("failure Wishart"), std::string::npos) << text;
  EXPECT_NE(text.find("the dominance effects of hybrids (TIMnumrm 3) are not sampled"), std::string::npos) << text;
}

// The joint update samples the overall mean, the additive and (TIMnumrm 3)
// the dominance effects together; flat prior on the mean.
void JointUpdateFollowsExactConditional(bool dom) {
  morvane::Run run;
  std::ostringstream con;
  const std::vector<Plant> plants = LinesAndHybrids(true);
  BuildRun(run, con, plants, 1, dom ? 7 : 8);
  run.TIMnumrm = dom ? 3 : 2;
  const double G = 1.2, R = 0.9, Gd = 0.6, mu0 = 3.0;
  run.par.var_tim[0][0] = G;
  run.par.var_err[0][0] = R;
  run.par.var_tim_dom[0][0] = Gd;
  run.par.nuis_effects[0][0] = mu0;
  dvector y;
  for (size_t i = 0; i < plants.size(); ++i)
    if (plants[i].phenotyped) {
      y.push_back(mu0 + Phenotype(static_cast<int>(i), 0));
      run.obs[i].y[0] = y.back() - mu0;
    }
  CalcNRMaIL(run);
  CalcNRMdIL(run);
  CalcNRMzIL(run);
  CalcNRMwIL(run);
  const TimWork& tw = *run.tim;
  const int na = static_cast<int>(tw.listNRMa.size()), nd = dom ? static_cast<int>(tw.listNRMd.size()) : 0;
  const int m = 1 + na + nd;
  const dmatrix X = Design(run, true, dom);
  dmatrix C = allocmatrix(m, m);
  dvector rhs(m, 0.0), mean(m, 0.0);
  for (size_t j = 0; j < X.size(); ++j)
    for (int a = 0; a < m; ++a) {
      rhs[a] += X[j][a] * y[j] / R;
      for (int b = 0; b < m; ++b) C[a][b] += X[j][a] * X[j][b] / R;
    }
  // X copies line DH1, so its Mendelian variance takes the lower bound; the
  // sampler's target is the model's A^-1 with that bound.
  const dmatrix Ai = DenseAinv(tw);
  for (int a = 0; a < na; ++a)
    for (int b = 0; b < na; ++b) C[1 + a][1 + b] += Ai[a][b] / G;
  for (int a = 0; a < nd; ++a)
    for (int b = 0; b < nd; ++b) C[1 + na + a][1 + na + b] += tw.Dinv[a][b] / Gd;
  const dmatrix V = Inv(C);
  multmatvec(V, rhs, mean, m, m);

  std::vector<dvector> draws;
  for (int k = 0; k < 50 + kDraws / 2; ++k) {
    if (dom)
      SampleEffInbredTIM_GCS_FAD(run);
    else
      SampleEffInbredTIM_GCS(run);
    ASSERT_LT(run.tim->cg_error, 1e-8);
    if (k < 50) continue;
    dvector d{run.par.nuis_effects[0][0]};
    for (int p = 0; p < na; ++p) d.push_back(run.obs[tw.listNRMa[p] - 1].tim_effect[0]);
    for (int h = 0; h < nd; ++h) d.push_back(run.obs[tw.listNRMd[h] - 1].tim_dom_effect[0]);
    draws.push_back(d);
  }
  ExpectMoments(draws, mean, V, dom ? "joint with dominance" : "joint");
  // Residuals: phenotype minus mean, additive and dominance values. The
  // prediction of a plant (prediction.csv) is the phenotype less its residual:
  // a hybrid's includes its dominance value.
  run.par.model.indicTIM = 1;
  PredictionPhenotype(run);
  for (size_t i = 0; i < plants.size(); ++i) {
    const IndivRecord& o = run.obs[i];
    if (o.y_status[0] == 9) continue;
    const double phenotype = mu0 + Phenotype(static_cast<int>(i), 0);
    EXPECT_NEAR(o.y[0] + run.par.nuis_effects[0][0] + o.tim_effect[0] + o.tim_dom_effect[0], phenotype, 1e-9);
    EXPECT_NEAR(o.y_hat[0], phenotype - o.y[0], 1e-9) << o.name;
    if (dom && tw.dpos[i] >= 0) {
      EXPECT_NE(o.tim_dom_effect[0], 0.0) << o.name;
    }
  }
}

TEST(JointSampler, AdditiveEffectsAndMeanFollowExactConditional) { JointUpdateFollowsExactConditional(false); }
TEST(JointSampler, DominanceEffectsFollowExactConditional) { JointUpdateFollowsExactConditional(true); }

// A random outbred pedigree: `founders` founders, then generations of
// `per_generation` plants with two random parents of the previous one.
std::vector<Plant> RandomPedigree(Rng& rng, int founders, int generations, int per_generation) {
  std::vector<Plant> p;
  for (int f = 0; f < founders; ++f) p.push_back({"f" + std::to_string(f), "0", "0", true, 1});
  int first = 0, count = founders;
  for (int g = 1; g <= generations; ++g) {
    for (int k = 0; k < per_generation; ++k) {
      const int s = first + static_cast<int>(rng.genrand_real3() * count);
      const int d = first + static_cast<int>(rng.genrand_real3() * count);
      p.push_back({"g" + std::to_string(g) + "_" + std::to_string(k), p[s].name, p[d].name, true, g + 1});
    }
    first = static_cast<int>(p.size()) - per_generation;
    count = per_generation;
  }
  return p;
}

TEST(VarianceSampler, DrawsFollowConditionalInverseChiSquare) {
  Rng sim;
  sim.init_genrand(31);
  const std::vector<Plant> plants = RandomPedigree(sim, 10, 3, 10);  // 40 plants
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, plants, 1, 5);
  CalcInbrCoef(run);
  CalcNRMoutbredInverse(run);
  for (IndivRecord& o : run.obs) o.tim_effect[0] = 1.3 * gasdev(sim);
  // S = u' A^-1 u from the tabular A.
  std::vector<std::pair<int, int>> parents;
  for (const IndivRecord& o : run.obs) parents.emplace_back(o.parent1 - 1, o.parent2 - 1);
  const dmatrix Ai = Inv(TabularA(parents));
  double S = 0.0;
  const int n = static_cast<int>(plants.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) S += run.obs[i].tim_effect[0] * Ai[i][j] * run.obs[j].tim_effect[0];
  // G = S / chi-square(k), k = n - 1 (n plants less two, plus one).
  const double k = n - 1.0;
  const double mean = S / (k - 2.0), var = 2.0 * S * S / ((k - 2.0) * (k - 2.0) * (k - 4.0));
  std::vector<double> g;
  for (int d = 0; d < kDraws; ++d) {
    SampleVarOutbredTIM(run);
    g.push_back(run.par.var_tim[0][0]);
  }
  EXPECT_NEAR(Mean(g), mean, 4.0 * std::sqrt(var / kDraws));
  EXPECT_NEAR(Var(g) / var, 1.0, 0.15);
}

// Dominance variance with the dominance effects d held fixed: the draws
// follow S / chi-square(nd - 1), S = d' D^-1 d over the nd hybrids (an
// inverse Wishart of nd - 2 degrees of freedom in one dimension).
TEST(VarianceSampler, DominanceDrawsFollowConditionalInverseChiSquare) {
  // Lines L1..L4, five doubled haploids of L1 x L2 (sibling lines, related
  // to L1 and L2), hybrids of each on L3 and on L4, and L1 x L3, L2 x L4.
  std::vector<Plant> plants = {{"L1", "0", "INBRED"}, {"L2", "0", "INBRED"}, {"L3", "0", "INBRED"},
                               {"L4", "0", "INBRED"}, {"F1", "L1", "L2", false}};
  for (int k = 1; k <= 5; ++k) plants.push_back({"DH" + std::to_string(k), "F1", "DBHPLD"});
  for (const char* tester : {"L3", "L4"})
    for (int k = 1; k <= 5; ++k) plants.push_back({"DH" + std::to_string(k) + "x" + tester, "DH" + std::to_string(k), tester});
  plants.push_back({"L1xL3", "L1", "L3"});
  plants.push_back({"L2xL4", "L2", "L4"});
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, plants, 1, 12);
  run.TIMnumrm = 3;
  CalcNRMaIL(run);
  CalcNRMdIL(run);
  const TimWork& tw = *run.tim;
  const int nd = static_cast<int>(tw.listNRMd.size());
  ASSERT_EQ(nd, 12);
  // D from A of the parents, inverted here.
  const dmatrix A = polyfixture::DenseA(tw);
  dmatrix D = allocmatrix(nd, nd);
  for (int m = 0; m < nd; ++m)
    for (int r = 0; r < nd; ++r) {
      const IndivRecord &hm = run.obs[tw.listNRMd[m] - 1], &hr = run.obs[tw.listNRMd[r] - 1];
      const int sm = tw.apos[hm.parent1 - 1], dm = tw.apos[hm.parent2 - 1];
      const int sr = tw.apos[hr.parent1 - 1], dr = tw.apos[hr.parent2 - 1];
      D[m][r] = m == r ? 1.0 : (A[sm][sr] * A[dm][dr] + A[sm][dr] * A[dm][sr]) / 4.0;
    }
  EXPECT_NEAR(D[0][1], (2.0 - std::pow(0.5, 20)) * (2.0 - std::pow(0.5, 20)) / 8.0, 1e-12);  // DH1xL3, DH2xL3
  const dmatrix Di = Inv(D);
  Rng sim;
  sim.init_genrand(17);
  dvector d(nd);
  for (int m = 0; m < nd; ++m) d[m] = run.obs[tw.listNRMd[m] - 1].tim_dom_effect[0] = 0.8 * gasdev(sim);
  double S = 0.0;
  for (int m = 0; m < nd; ++m)
    for (int r = 0; r < nd; ++r) S += d[m] * Di[m][r] * d[r];
  const double k = nd - 1.0;
  const double mean = S / (k - 2.0), var = 2.0 * S * S / ((k - 2.0) * (k - 2.0) * (k - 4.0));
  std::vector<double> g;
  for (int draw = 0; draw < kDraws; ++draw) {
    SampleVarTIMDOM(run);
    g.push_back(run.par.var_tim_dom[0][0]);
  }
  EXPECT_NEAR(Mean(g), mean, 4.0 * std::sqrt(var / kDraws));
  EXPECT_NEAR(Var(g) / var, 1.0, 0.15);
  // Draws above twice the phenotypic variance are refused; after twenty
  // refusals the variance keeps its value.
  run.par.var_phen[0][0] = 1e-3 * S;
  run.par.var_tim_dom[0][0] = 0.123;
  SampleVarTIMDOM(run);
  EXPECT_EQ(run.par.var_tim_dom[0][0], 0.123);
  EXPECT_EQ(run.par.var_tim[0][0], 1.0);
}

TEST(VarianceSampler, FewerThanTwentyPlantsKeepTheVariance) {
  Rng sim;
  sim.init_genrand(3);
  morvane::Run run;
  std::ostringstream con;
  BuildRun(run, con, RandomPedigree(sim, 4, 3, 5), 1);
  CalcInbrCoef(run);
  CalcNRMoutbredInverse(run);
  for (IndivRecord& o : run.obs) o.tim_effect[0] = gasdev(sim);
  run.par.var_tim[0][0] = 0.77;
  SampleVarOutbredTIM(run);
  EXPECT_EQ(run.par.var_tim[0][0], 0.77);
}

}  // namespace
}  // namespace morvane
