// Statistical tests of the effect samplers with genotypes held fixed (fixed
// seeds): the per-QTL and the joint draws against their conjugate normal
// posteriors for one and two traits, the uniform prior against a truncated
// normal obtained by rejection, and the prior-variance updates against their
// exact posteriors and against the variance that generated the effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numlib/error.h"
#include "qtl/qtl.h"
#include "qtl_fixture.h"

namespace morvane {
namespace {

using qtltest::BatchMeansSE;
using qtltest::Inverse;
using qtltest::kDraws;
using qtltest::MeanOf;
using qtltest::Moments;
using qtltest::QtlRun;
using qtltest::RandomGenotypes;
using qtltest::Residual;

// Draws are independent here (every call conditions on the same data), so
// the Monte-Carlo error of a mean is sd / sqrt(N) and that of a variance
// about var * sqrt(2 / N).
void ExpectMoments(const Moments& m, const dvector& mean, const dmatrix& cov, const char* what) {
  const double N = m.n;
  for (size_t i = 0; i < mean.size(); ++i) {
    const double sd = std::sqrt(cov[i][i]);
    EXPECT_NEAR(m.Mean(static_cast<int>(i)), mean[i], 4.5 * sd / std::sqrt(N)) << what << " mean " << i;
    for (size_t j = 0; j < mean.size(); ++j) {
      const double scale = std::sqrt(cov[i][i] * cov[j][j]);
      EXPECT_NEAR(m.Cov(static_cast<int>(i), static_cast<int>(j)), cov[i][j], 4.5 * scale * std::sqrt(2.0 / N))
          << what << " cov " << i << "," << j;
    }
  }
}

// Conjugate posterior of one effect vector: records x_k (+1/-1 or 1) with
// phenotypes y_k, residual precision Rinv, prior precision P.
void Conjugate(const std::vector<double>& sign, const std::vector<dvector>& y, const dmatrix& Rinv, const dmatrix& P,
               dvector& mean, dmatrix& cov) {
  const size_t T = Rinv.size();
  dmatrix A = P;
  dvector r(T, 0.0);
  for (size_t k = 0; k < y.size(); ++k) {
    if (sign[k] == 0.0) continue;
    for (size_t t = 0; t < T; ++t)
      for (size_t u = 0; u < T; ++u) {
        A[t][u] += sign[k] * sign[k] * Rinv[t][u];
        r[t] += sign[k] * Rinv[t][u] * y[k][u];
      }
  }
  cov = Inverse(A);
  mean.assign(T, 0.0);
  for (size_t t = 0; t < T; ++t)
    for (size_t u = 0; u < T; ++u) mean[t] += cov[t][u] * r[u];
}

struct GibbsCase {
  const char* name;
  int T;
  int code;
  dmatrix R;
  dmatrix prior;  // varPOA = varPOD
  dvector a, d;
};

TEST(QtlEffects, GibbsDrawsHaveTheConjugatePosterior) {
  const GibbsCase cases[] = {
      {"one trait, fixed prior", 1, 3, {{1.0}}, {{0.5}}, {1.2}, {0.4}},
      {"one trait, random prior", 1, 2, {{1.0}}, {{0.3}}, {1.5}, {-0.3}},
      {"two correlated traits", 2, 3, {{1.0, 0.6}, {0.6, 2.0}}, {{0.4, 0.1}, {0.1, 0.3}}, {1.2, -0.5}, {0.3, 0.6}},
  };
  for (const GibbsCase& c : cases) {
    const int n = 40, T = c.T;
    QtlRun f(n, T, 1, c.code, c.code, c.R, 99);
    f.run.par.varPOA = c.prior;
    f.run.par.varPOD = c.prior;
    Rng sim;
    sim.init_genrand(7);
    const std::vector<int> genotypes = RandomGenotypes(sim, n);
    f.AddToModel(0, genotypes);
    f.SetEffects(0, c.a, c.d);
    dmatrix y = allocmatrix(n, T);
    for (int k = 0; k < n; ++k) {
      const dvector e = Residual(sim, c.R);
      for (int t = 0; t < T; ++t) y[k][t] = f.gene(0).gtp_mean[genotypes[k]][t] + e[t];
    }
    f.SetPhenotypes(y);

    std::vector<double> add_sign(n), dom_sign(n);
    for (int k = 0; k < n; ++k) {
      add_sign[k] = genotypes[k] == 0 ? 1.0 : genotypes[k] == 3 ? -1.0 : 0.0;
      dom_sign[k] = genotypes[k] == 1 || genotypes[k] == 2 ? 1.0 : 0.0;
    }
    const dmatrix Rinv = Inverse(c.R), P = Inverse(c.prior);
    dvector add_mean, dom_mean;
    dmatrix add_cov, dom_cov;
    Conjugate(add_sign, y, Rinv, P, add_mean, add_cov);
    Conjugate(dom_sign, y, Rinv, P, dom_mean, dom_cov);

    Moments add(T), dom(T);
    for (int s = 0; s < kDraws; ++s) {
      SampleGtpPar(f.run, 0);
      for (int k = 0; k < n; ++k) ASSERT_EQ(f.gene(0).genotype[k], genotypes[k]) << c.name;
      add.Add(f.gene(0).gtp_par[1]);
      dom.Add(f.gene(0).gtp_par[2]);
    }
    ExpectMoments(add, add_mean, add_cov, c.name);
    ExpectMoments(dom, dom_mean, dom_cov, c.name);
    // The additive effect stayed far from 0 (no relabelling), and the working
    // phenotypes are the residuals of the last draw.
    for (int k = 0; k < n; ++k) {
      for (int t = 0; t < T; ++t)
        EXPECT_NEAR(f.run.obs[k].y[t] + f.gene(0).gtp_mean[genotypes[k]][t], y[k][t], 1e-9);
    }
  }
}

// With a uniform prior the posterior of the effect vector is the normal
// likelihood truncated to the bounds. With correlated traits, keeping the old
// value only for the traits out of bounds would not sample it.
TEST(QtlEffects, UniformPriorSamplesTheTruncatedPosterior) {
  const int n = 12, T = 2;
  const dmatrix R = {{1.0, 0.85}, {0.85, 1.0}};
  QtlRun f(n, T, 1, 1, 0, R, 5);
  f.run.boundary.lower_sd = {0.05, -2.0};
  f.run.boundary.upper_sd = {2.0, 0.4};
  Rng sim;
  sim.init_genrand(11);
  std::vector<int> genotypes(n);
  for (int k = 0; k < n; ++k) genotypes[k] = k % 2 == 0 ? 0 : 3;
  f.AddToModel(0, genotypes);
  f.SetEffects(0, {0.5, 0.0}, {0.0, 0.0});
  dmatrix y = allocmatrix(n, T);
  for (int k = 0; k < n; ++k) {
    const dvector e = Residual(sim, R);
    const double s = genotypes[k] == 0 ? 1.0 : -1.0;
    y[k][0] = s * 0.7 + e[0];
    y[k][1] = s * 0.5 + e[1];
  }
  f.SetPhenotypes(y);

  // Reference: independent draws from the likelihood kept when inside.
  std::vector<double> sign(n);
  for (int k = 0; k < n; ++k) sign[k] = genotypes[k] == 0 ? 1.0 : -1.0;
  dvector mean;
  dmatrix cov;
  Conjugate(sign, y, Inverse(R), allocmatrix(T, T), mean, cov);
  dmatrix L = cov;
  chol(L, T);
  Rng ref;
  ref.init_genrand(3);
  Moments truth(T);
  while (truth.n < 200000) {
    const double z0 = gasdev(ref), z1 = gasdev(ref);
    const dvector x = {mean[0] + L[0][0] * z0, mean[1] + L[1][0] * z0 + L[1][1] * z1};
    if (x[0] < 0.05 || x[0] > 2.0 || x[1] < -2.0 || x[1] > 0.4) continue;
    truth.Add(x);
  }

  std::vector<double> a0, a1;
  for (int s = 0; s < 4 * kDraws; ++s) {
    SampleGtpPar(f.run, 0);
    a0.push_back(f.gene(0).gtp_par[1][0]);
    a1.push_back(f.gene(0).gtp_par[1][1]);
    ASSERT_GE(a0.back(), 0.05);
    ASSERT_LE(a1.back(), 0.4);
  }
  EXPECT_NEAR(MeanOf(a0), truth.Mean(0), 4 * BatchMeansSE(a0) + 0.004);
  EXPECT_NEAR(MeanOf(a1), truth.Mean(1), 4 * BatchMeansSE(a1) + 0.004);
}

TEST(QtlEffects, UniformPriorWithoutHomozygotesGivesNoAdditiveEffect) {
  QtlRun f(6, 1, 1, 1, 1, {{1.0}});
  f.run.par.iteration = 41;
  f.AddToModel(0, {1, 2, 1, 2, 1, 2});
  f.SetEffects(0, {0.7}, {0.2});
  f.SetPhenotypes({{1}, {2}, {1.5}, {0.5}, {1}, {1.2}});
  SampleGtpPar(f.run, 0);
  EXPECT_EQ(f.gene(0).gtp_par[1][0], 0.0);
  EXPECT_NE(f.gene(0).gtp_par[2][0], 0.2);
  EXPECT_NE(f.con.str().find("\nCycle 41:Warning NO observations on add.eff. QTL 1"), std::string::npos);
}

TEST(QtlEffects, NegativeAdditiveDrawRelabelsTheAlleles) {
  const int n = 30;
  QtlRun f(n, 2, 1, 3, 3, {{1.0, 0.0}, {0.0, 1.0}});
  f.run.par.varPOA = {{1.0, 0.0}, {0.0, 1.0}};
  f.run.par.varPOD = f.run.par.varPOA;
  std::vector<int> genotypes(n);
  dmatrix y = allocmatrix(n, 2);
  for (int k = 0; k < n; ++k) {
    genotypes[k] = k % 4;
    const double mean = genotypes[k] == 0 ? -2.0 : genotypes[k] == 3 ? 2.0 : 0.5;
    y[k] = {mean, 0.3 * mean};
  }
  f.AddToModel(0, genotypes);
  f.SetEffects(0, {0.0, 0.0}, {0.0, 0.0});
  f.SetPhenotypes(y);
  SampleGtpPar(f.run, 0);
  const GeneRecord& g = f.gene(0);
  EXPECT_GT(g.gtp_par[1][0], 1.0);
  EXPECT_GT(g.gtp_par[2][0], 0.0);  // dominance keeps its sign
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(g.genotype[k], 3 - genotypes[k]);
    for (int t = 0; t < 2; ++t) EXPECT_NEAR(f.run.obs[k].y[t] + g.gtp_mean[g.genotype[k]][t], y[k][t], 1e-9);
  }
}

// Joint posterior of the overall means and every QTL effect, built record by
// record in coefficient-major order (index j T + t).
void JointPosterior(QtlRun& f, const dmatrix& y, int k, dvector& mean, dmatrix& cov) {
  const RunParams& par = f.run.par;
  const int T = par.n_traits, n = par.n_individuals;
  const bool add = par.addGENE != 0, dom = par.domGENE != 0;
  const int c = 1 + k * (add + dom);
  dmatrix Q = allocmatrix(c * T, c * T);
  dvector r(c * T, 0.0);
  const dmatrix Rinv = Inverse(par.var_err);
  for (int i = 0; i < n; ++i) {
    dvector x(c, 0.0);
    x[0] = 1.0;
    int j = 1;
    for (const GeneRecord& g : f.run.gene) {
      if (g.status == 0) continue;
      const int gt = g.genotype[i];
      if (add) x[j++] = gt == 0 ? 1 : gt == 3 ? -1 : 0;
      if (dom) x[j++] = gt == 1 || gt == 2 ? 1 : 0;
    }
    for (int a = 0; a < c; ++a)
      for (int t = 0; t < T; ++t) {
        for (int b = 0; b < c; ++b)
          for (int u = 0; u < T; ++u) Q[a * T + t][b * T + u] += x[a] * x[b] * Rinv[t][u];
        for (int u = 0; u < T; ++u) r[a * T + t] += x[a] * Rinv[t][u] * y[i][u];
      }
  }
  for (int t = 0; t < T; ++t) {
    Q[t][t] += 1.0 / par.mean_prior_var[t];
    r[t] += par.mean_prior_mean[t] / par.mean_prior_var[t];
  }
  dmatrix VA = par.varPOA, VD = par.varPOD;
  for (int t = 0; t < T; ++t)
    for (int u = 0; u < T; ++u) {
      VA[t][u] /= k;
      VD[t][u] /= k;
    }
  const dmatrix PA = Inverse(VA), PD = Inverse(VD);
  for (int j = 1; j < c; ++j) {
    const bool is_add = add && (!dom || (j - 1) % 2 == 0);
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) Q[j * T + t][j * T + u] += is_add ? PA[t][u] : PD[t][u];
  }
  cov = Inverse(Q);
  mean.assign(c * T, 0.0);
  for (int a = 0; a < c * T; ++a)
    for (int b = 0; b < c * T; ++b) mean[a] += cov[a][b] * r[b];
}

struct JointCase {
  const char* name;
  int T, add, dom;
  dmatrix R, prior;
  double mean_prior_mean;
};

TEST(QtlEffects, JointDrawsHaveTheConjugatePosterior) {
  const JointCase cases[] = {
      {"one trait, additive and dominance", 1, 4, 4, {{1.0}}, {{0.8}}, 2.0},
      {"two traits, additive and dominance", 2, 5, 5, {{1.0, 0.5}, {0.5, 1.5}}, {{0.6, 0.2}, {0.2, 0.5}}, 0.5},
      {"two traits, additive only", 2, 4, 0, {{0.5, -0.2}, {-0.2, 1.0}}, {{0.6, 0.0}, {0.0, 0.5}}, 0.0},
  };
  for (const JointCase& c : cases) {
    const int n = 50, T = c.T, k = 2;
    QtlRun f(n, T, 3, c.add, c.dom, c.R, 21);
    f.run.par.varPOA = c.prior;
    f.run.par.varPOD = c.prior;
    for (int t = 0; t < T; ++t) {
      f.run.par.mean_prior_mean[t] = c.mean_prior_mean;
      f.run.par.mean_prior_var[t] = 4.0;
    }
    Rng sim;
    sim.init_genrand(31);
    // Slots 0 and 2 in the model, slot 1 free (columns follow slot order).
    const std::vector<int> g0 = RandomGenotypes(sim, n), g2 = RandomGenotypes(sim, n);
    f.AddToModel(0, g0);
    f.AddToModel(2, g2);
    const dvector a0 = T == 1 ? dvector{1.5} : dvector{1.5, 0.3}, a2 = T == 1 ? dvector{1.2} : dvector{1.2, -0.7};
    const dvector d0 = T == 1 ? dvector{0.4} : dvector{0.4, 0.2}, d2 = T == 1 ? dvector{-0.3} : dvector{-0.3, 0.1};
    f.SetEffects(0, a0, c.dom ? d0 : dvector(T, 0.0));
    f.SetEffects(2, a2, c.dom ? d2 : dvector(T, 0.0));
    dmatrix y = allocmatrix(n, T);
    for (int i = 0; i < n; ++i) {
      const dvector e = Residual(sim, c.R);
      for (int t = 0; t < T; ++t)
        y[i][t] = 3.0 + f.gene(0).gtp_mean[g0[i]][t] + f.gene(2).gtp_mean[g2[i]][t] + e[t];
    }
    f.SetPhenotypes(y);

    dvector mean;
    dmatrix cov;
    JointPosterior(f, y, k, mean, cov);
    const int per = (c.add != 0) + (c.dom != 0);
    Moments m(static_cast<int>(mean.size()));
    dvector draw(mean.size());
    for (int s = 0; s < kDraws; ++s) {
      ASSERT_EQ(SampleGtpPar_MV(f.run), 0);
      for (int t = 0; t < T; ++t) {
        draw[t] = f.run.par.nuis_effects[0][t];
        int j = 1;
        for (int q : {0, 2}) {
          if (c.add) draw[(j++) * T + t] = f.gene(q).gtp_par[1][t];
          if (c.dom) draw[(j++) * T + t] = f.gene(q).gtp_par[2][t];
        }
      }
      m.Add(draw);
      for (int i = 0; i < n; ++i) ASSERT_TRUE(f.gene(0).genotype[i] == g0[i] && f.gene(2).genotype[i] == g2[i]);
    }
    ASSERT_EQ(static_cast<int>(mean.size()), T * (1 + per * k));
    ExpectMoments(m, mean, cov, c.name);
    EXPECT_EQ(f.gene(1).gtp_par[1][0], 0.0) << "free slot untouched";
    for (int i = 0; i < n; ++i)
      for (int t = 0; t < T; ++t)
        EXPECT_NEAR(f.run.obs[i].y[t] + f.run.par.nuis_effects[0][t] + f.gene(0).gtp_mean[g0[i]][t] +
                        f.gene(2).gtp_mean[g2[i]][t],
                    y[i][t], 1e-9);
  }
}

TEST(QtlEffects, JointDrawWithoutQtlSamplesTheOverallMean) {
  QtlRun f(20, 1, 2, 4, 0, {{1.0}});
  f.run.par.varPOA = {{0.5}};
  f.run.par.mean_prior_var = {1e6};
  dmatrix y = allocmatrix(20, 1);
  double sum = 0.0;
  for (int i = 0; i < 20; ++i) sum += (y[i][0] = 5.0 + 0.1 * (i % 7));
  f.SetPhenotypes(y);
  Moments m(1);
  for (int s = 0; s < kDraws; ++s) {
    ASSERT_EQ(SampleGtpPar_MV(f.run), 0);
    m.Add(f.run.par.nuis_effects[0]);
  }
  const double var = 1.0 / (20.0 + 1e-6);
  ExpectMoments(m, {sum * var}, {{var}}, "mean only");
}

// ---- Prior variances ---------------------------------------------------------

// A run with n QTL in the model whose effects (additive row) are given.
void PutEffects(QtlRun& f, const std::vector<dvector>& effects) {
  for (size_t q = 0; q < effects.size(); ++q) {
    f.gene(static_cast<int>(q)).status = 1;
    f.gene(static_cast<int>(q)).gtp_par[1] = effects[q];
  }
  f.run.par.n_qtl = static_cast<int>(effects.size());
}

std::vector<dvector> SimulateEffects(Rng& sim, int n, const dmatrix& G) {
  std::vector<dvector> e;
  for (int i = 0; i < n; ++i) e.push_back(Residual(sim, G));
  return e;
}

TEST(QtlEffects, InverseWishartDrawHasTheExactPosteriorMean) {
  const int n = 12, T = 2;
  const dmatrix G = {{0.5, 0.2}, {0.2, 0.3}};
  QtlRun f(2, T, n, 2, 0, {{1.0, 0.0}, {0.0, 1.0}});
  for (int t = 0; t < T; ++t) f.run.par.var_phen[t][t] = 1e4;
  Rng sim;
  sim.init_genrand(8);
  const std::vector<dvector> e = SimulateEffects(sim, n, G);
  PutEffects(f, e);
  dmatrix S = allocmatrix(T, T);
  for (const dvector& v : e)
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) S[t][u] += v[t] * v[u];
  // Posterior inverse Wishart with n - T degrees of freedom: mean S / (n - 2T - 1).
  std::vector<double> draws[3];
  for (int s = 0; s < 5 * kDraws; ++s) {
    SampleVarPO(f.run, 1);
    draws[0].push_back(f.run.par.varPOA[0][0]);
    draws[1].push_back(f.run.par.varPOA[0][1]);
    draws[2].push_back(f.run.par.varPOA[1][1]);
  }
  const double expect[3] = {S[0][0] / (n - 2 * T - 1), S[0][1] / (n - 2 * T - 1), S[1][1] / (n - 2 * T - 1)};
  for (int i = 0; i < 3; ++i) {
    double sd = 0.0;
    for (double v : draws[i]) sd += (v - expect[i]) * (v - expect[i]);
    sd = std::sqrt(sd / draws[i].size());
    EXPECT_NEAR(MeanOf(draws[i]), expect[i], 4.5 * sd / std::sqrt(draws[i].size())) << "element " << i;
  }
}

TEST(QtlEffects, InverseWishartDrawRecoversTheSimulatedVariance) {
  const int n = 400, T = 2;
  const dmatrix G = {{0.5, 0.2}, {0.2, 0.3}};
  QtlRun f(2, T, n, 2, 2, {{1.0, 0.0}, {0.0, 1.0}});
  Rng sim;
  sim.init_genrand(9);
  PutEffects(f, SimulateEffects(sim, n, G));
  for (int q = 0; q < n; ++q) f.gene(q).gtp_par[2] = Residual(sim, {{0.1, 0.0}, {0.0, 0.4}});
  Moments a(3), d(3);
  for (int s = 0; s < 500; ++s) {
    SampleVarPO(f.run, 1);
    SampleVarPO(f.run, 2);
    a.Add({f.run.par.varPOA[0][0], f.run.par.varPOA[0][1], f.run.par.varPOA[1][1]});
    d.Add({f.run.par.varPOD[0][0], f.run.par.varPOD[0][1], f.run.par.varPOD[1][1]});
  }
  EXPECT_NEAR(a.Mean(0), 0.5, 0.08);
  EXPECT_NEAR(a.Mean(1), 0.2, 0.05);
  EXPECT_NEAR(a.Mean(2), 0.3, 0.05);
  EXPECT_NEAR(d.Mean(0), 0.1, 0.02);
  EXPECT_NEAR(d.Mean(1), 0.0, 0.03);
  EXPECT_NEAR(d.Mean(2), 0.4, 0.06);
}

// The Wishart draw needs n - 2T + 1 >= 1 degrees of freedom on its last
// chi-square: four traits and seven genes pass the "more than T + 2 genes"
// rule but not the draw.
TEST(QtlEffects, InverseWishartDrawWaitsForEnoughGenes) {
  EXPECT_FALSE(VarPOSampleable(3, 1));
  EXPECT_TRUE(VarPOSampleable(4, 1));
  EXPECT_TRUE(VarPOSampleable(6, 3));
  EXPECT_FALSE(VarPOSampleable(7, 4));
  EXPECT_TRUE(VarPOSampleable(8, 4));
  const int T = 4, n = 7;
  dmatrix I = allocmatrix(T, T);
  for (int t = 0; t < T; ++t) I[t][t] = 1.0;
  QtlRun f(2, T, n, 2, 0, I);
  Rng sim;
  sim.init_genrand(10);
  PutEffects(f, SimulateEffects(sim, n, I));
  f.run.par.varPOA = I;
  EXPECT_NO_THROW(SampleVarPO(f.run, 1));
  EXPECT_EQ(f.run.par.varPOA, I);
}

// Posterior mean and sd of one diagonal element by quadrature: Beta(2, 10)
// prior of g / 2v and n effects with variance g / n.
void DiagonalPosterior(double v, int n, double S, double& mean, double& sd) {
  const double M = 2 * v;
  const int steps = 200000;
  std::vector<double> l(steps);
  double top = -1e300;
  for (int i = 1; i < steps; ++i) {
    const double g = M * i / steps;
    l[i] = std::log(g / M) + 9 * std::log(1 - g / M) - 0.5 * n * std::log(g / n) - S / (2 * g / n);
    top = std::max(top, l[i]);
  }
  double w0 = 0, w1 = 0, w2 = 0;
  for (int i = 1; i < steps; ++i) {
    const double g = M * i / steps, w = std::exp(l[i] - top);
    w0 += w;
    w1 += g * w;
    w2 += g * g * w;
  }
  mean = w1 / w0;
  sd = std::sqrt(w2 / w0 - mean * mean);
}

double SdOf(const std::vector<double>& x) {
  const double m = MeanOf(x);
  double s = 0;
  for (double v : x) s += (v - m) * (v - m);
  return std::sqrt(s / (x.size() - 1));
}

TEST(QtlEffects, DiagonalPriorVarianceUpdateSamplesItsPosterior) {
  // Two traits: each element's chain must follow its own posterior. Trait 0
  // has a sharp posterior, so most of its proposals carry a large log ratio;
  // it must not leak into the acceptance of trait 1.
  const int n = 60, T = 2;
  QtlRun f(2, T, n, 5, 0, {{1.0, 0.0}, {0.0, 1.0}}, 17);
  f.run.par.var_phen = {{1.0, 0.0}, {0.0, 2.0}};
  f.run.par.varPOA = {{0.3, 0.0}, {0.0, 0.3}};
  std::vector<dvector> e;
  for (int q = 0; q < n; ++q) e.push_back({(q % 2 ? 0.06 : -0.05), (q % 3 ? 0.12 : -0.1)});
  PutEffects(f, e);
  double S[2] = {0, 0};
  for (const dvector& v : e)
    for (int t = 0; t < T; ++t) S[t] += v[t] * v[t];
  std::vector<double> g[2];
  int accepted = 0;
  for (int s = 0; s < 20 * kDraws; ++s) {
    accepted += SampleIndepVarPO(f.run, 1);
    if (s < 200) continue;
    g[0].push_back(f.run.par.varPOA[0][0]);
    g[1].push_back(f.run.par.varPOA[1][1]);
  }
  EXPECT_GT(accepted, 0);
  for (int t = 0; t < T; ++t) {
    double mean, sd;
    DiagonalPosterior(f.run.par.var_phen[t][t], n, S[t], mean, sd);
    EXPECT_NEAR(MeanOf(g[t]), mean, 4 * BatchMeansSE(g[t])) << "trait " << t;
    EXPECT_NEAR(SdOf(g[t]), sd, 0.1 * sd) << "trait " << t;
  }
  EXPECT_EQ(f.run.par.varPOA[0][1], 0.0);
}

// Log target of one diagonal element (as DiagonalPosterior).
double DiagonalLogTarget(double g, double v, int n, double S) {
  const double M = 2 * v;
  if (!(g > 0 && g < M)) return -1e300;
  return std::log(g / M) + 9 * std::log(1 - g / M) - 0.5 * n * std::log(g / n) - S / (2 * g / n);
}

// One-step acceptance probability of a diagonal element from state g: the
// proposal is uniform within 0.3 v, reflected at 0 and 2v.
double DiagonalAcceptance(double g, double v, int n, double S) {
  const int steps = 100000;
  double total = 0;
  for (int i = 0; i < steps; ++i) {
    const double u = (i + 0.5) / steps;
    double x = g + (1 - 2 * u) * 0.3 * v;
    if (x > 2 * v) x = 4 * v - x;
    if (x < 0) x = -x;
    total += std::min(1.0, std::exp(DiagonalLogTarget(x, v, n, S) - DiagonalLogTarget(g, v, n, S)));
  }
  return total / steps;
}

// From a fixed state, each element is accepted with its own Metropolis
// probability, whatever the other traits' proposals do (trait 0 sits at a
// sharp mode, so almost all its proposals have a large negative log ratio).
TEST(QtlEffects, DiagonalElementsAreAcceptedOnTheirOwnRatio) {
  const int n = 200, T = 2;
  QtlRun f(2, T, n, 5, 0, {{1.0, 0.0}, {0.0, 1.0}}, 29);
  f.run.par.var_phen = {{1.0, 0.0}, {0.0, 1.0}};
  std::vector<dvector> e;
  for (int q = 0; q < n; ++q) e.push_back({q % 2 ? 0.04 : -0.04, q % 2 ? 0.05 : -0.05});
  PutEffects(f, e);
  const double S[2] = {n * 0.04 * 0.04, n * 0.05 * 0.05};
  const double start[2] = {S[0], 0.6};
  const int trials = 8 * kDraws;
  int moved[2] = {0, 0};
  for (int s = 0; s < trials; ++s) {
    for (int t = 0; t < T; ++t) f.run.par.varPOA[t][t] = start[t];
    SampleIndepVarPO(f.run, 1);
    for (int t = 0; t < T; ++t) moved[t] += f.run.par.varPOA[t][t] != start[t];
  }
  for (int t = 0; t < T; ++t) {
    const double p = DiagonalAcceptance(start[t], 1.0, n, S[t]);
    EXPECT_NEAR(static_cast<double>(moved[t]) / trials, p, 4.5 * std::sqrt(p * (1 - p) / trials) + 1e-3)
        << "trait " << t;
  }
}

TEST(QtlEffects, DiagonalPriorVarianceUpdateRecoversTheSimulatedVariance) {
  const int n = 300;
  const double g_true = 0.6;
  QtlRun f(2, 1, n, 5, 5, {{1.0}}, 19);
  f.run.par.var_phen = {{1.0}};
  f.run.par.varPOA = {{0.2}};
  f.run.par.varPOD = {{0.2}};
  Rng sim;
  sim.init_genrand(12);
  PutEffects(f, SimulateEffects(sim, n, {{g_true / n}}));
  for (int q = 0; q < n; ++q) f.gene(q).gtp_par[2] = {std::sqrt(0.25 / n) * gasdev(sim)};
  std::vector<double> a, d;
  for (int s = 0; s < 4 * kDraws; ++s) {
    SampleIndepVarPO(f.run, 1);
    SampleIndepVarPO(f.run, 2);
    if (s >= 200) {
      a.push_back(f.run.par.varPOA[0][0]);
      d.push_back(f.run.par.varPOD[0][0]);
    }
  }
  EXPECT_NEAR(MeanOf(a), g_true, 0.1);
  EXPECT_NEAR(MeanOf(d), 0.25, 0.05);
}

TEST(QtlEffects, DiagonalProposalIsReflectedIntoItsRange) {
  // From the upper edge, every proposal lands in (0, 2v]; with no gene in
  // the model the chain follows the Beta(2, 10) prior of g / 2v (mean 1/6).
  QtlRun f(2, 1, 1, 5, 0, {{1.0}}, 23);
  f.run.par.var_phen = {{3.0}};
  f.run.par.varPOA = {{5.99}};
  std::vector<double> g;
  for (int s = 0; s < 20 * kDraws; ++s) {
    SampleIndepVarPO(f.run, 1);
    ASSERT_GT(f.run.par.varPOA[0][0], 0.0);
    ASSERT_LT(f.run.par.varPOA[0][0], 6.0);
    if (s >= 500) g.push_back(f.run.par.varPOA[0][0]);
  }
  EXPECT_NEAR(MeanOf(g) / 6.0, 2.0 / 12.0, 4 * BatchMeansSE(g) / 6.0);
}

}  // namespace
}  // namespace morvane
