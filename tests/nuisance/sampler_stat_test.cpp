// Statistical tests of the nuisance samplers on simulated data with known
// answers (fixed seeds): posterior means against least squares and against
// the simulated variances, and the moments of the Wishart generator.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "nuisance/likelihood.h"
#include "nuisance/nuisance.h"

namespace morvane {
namespace {

using fixture::BatchMeansSE;
using fixture::kBurnIn;
using fixture::kSamples;
using fixture::Mean;
using fixture::Sd;
using fixture::SetPhenotype;
using fixture::SetUpRun;

TEST(NuisanceSampler, FixedClassEffectsAndResidualVarianceMatchLeastSquares) {
  const int n = 2000, n_classes = 4;
  const int codes[n_classes] = {10, 20, 30, 40};
  const double effects[n_classes] = {0.0, 1.0, -0.5, 0.8};
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, n, 1, {0});
  Rng sim;
  sim.init_genrand(2024);
  double sum[n_classes] = {}, count[n_classes] = {};
  for (int i = 0; i < n; ++i) {
    const int c = i % n_classes;
    run.obs[i].X_nuis[1] = codes[c];
    const double y = 10.0 + effects[c] + 2.0 * gasdev(sim);
    SetPhenotype(run.obs[i], 0, y);
    sum[c] += y;
    count[c] += 1;
  }
  // Least squares with the first class as reference.
  double ls_mean[n_classes], rss = 0.0;
  for (int c = 0; c < n_classes; ++c) ls_mean[c] = sum[c] / count[c];
  for (int i = 0; i < n; ++i) {
    const double d = run.obs[i].y_obs[0] - ls_mean[i % n_classes];
    rss += d * d;
  }
  const double ls_var = rss / (n - n_classes);

  InitNuisanceVariables(run);
  ASSERT_EQ(run.par.n_nuisance_levels, 1 + n_classes);
  std::vector<double> mu, var, eff[n_classes];
  for (int s = 0; s < kBurnIn + kSamples; ++s) {
    SweepNuisance(run);
    if (s < kBurnIn) continue;
    mu.push_back(run.par.nuis_effects[0][0]);
    var.push_back(run.par.var_err[0][0]);
    for (int c = 0; c < n_classes; ++c) eff[c].push_back(run.par.nuis_effects[1 + c][0]);
  }
  // The reference level keeps its starting value 0.
  EXPECT_EQ(Sd(eff[0]), 0.0);
  EXPECT_NEAR(Mean(mu), ls_mean[0], 4 * BatchMeansSE(mu) + 1e-3);
  for (int c = 1; c < n_classes; ++c)
    EXPECT_NEAR(Mean(eff[c]), ls_mean[c] - ls_mean[0], 4 * BatchMeansSE(eff[c]) + 1e-3) << "class " << c;
  EXPECT_NEAR(Mean(var), ls_var, 4 * BatchMeansSE(var) + 0.002 * ls_var);
  // Posterior sd of a class contrast: sqrt(2 * sigma^2 / 500).
  EXPECT_NEAR(Sd(eff[1]), std::sqrt(2 * ls_var / 500), 0.2 * std::sqrt(2 * ls_var / 500));
}

TEST(NuisanceSampler, RandomEffectVarianceRecoversTheSimulatedVariance) {
  const int n_levels = 40, per_level = 50, n = n_levels * per_level;
  const double var_u = 1.0, var_e = 2.0;
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, n, 1, {1}, 99);
  Rng sim;
  sim.init_genrand(77);
  std::vector<double> u(n_levels);
  for (double& v : u) v = std::sqrt(var_u) * gasdev(sim);
  for (int i = 0; i < n; ++i) {
    const int l = i / per_level;
    run.obs[i].X_nuis[1] = l + 1;
    SetPhenotype(run.obs[i], 0, 5.0 + u[l] + std::sqrt(var_e) * gasdev(sim));
  }
  InitNuisanceVariables(run);
  std::vector<double> vu, ve;
  for (int s = 0; s < kBurnIn + kSamples; ++s) {
    SweepNuisance(run);
    if (s < kBurnIn) continue;
    vu.push_back(run.par.var_nuis[0][0][0]);
    ve.push_back(run.par.var_err[0][0]);
  }
  EXPECT_NEAR(Mean(vu), var_u, 3 * Sd(vu));
  EXPECT_NEAR(Mean(ve), var_e, 4 * Sd(ve));
  // Posterior sd of a variance from 40 levels: about var_u * sqrt(2 / 40).
  EXPECT_GT(Sd(vu), 0.1);
  EXPECT_LT(Sd(vu), 0.5);
}

TEST(NuisanceSampler, ResidualCovarianceOfTwoTraitsWithMissingValues) {
  const int n = 2000;
  const double rho = 0.6, v1 = 1.0, v2 = 2.0;
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, n, 2, {}, 5);
  Rng sim;
  sim.init_genrand(31);
  for (int i = 0; i < n; ++i) {
    const double z1 = gasdev(sim), z2 = gasdev(sim);
    SetPhenotype(run.obs[i], 0, 3.0 + std::sqrt(v1) * z1);
    SetPhenotype(run.obs[i], 1, -1.0 + std::sqrt(v2) * (rho * z1 + std::sqrt(1 - rho * rho) * z2));
    if (i % 5 == 0) {  // every fifth trait-2 value missing, as the reader stores it
      run.obs[i].y[1] = run.obs[i].y_obs[1] = 0.0;
      run.obs[i].y_status[1] = 0;
    }
  }
  InitNuisanceVariables(run);
  std::vector<double> r00, r11, corr, mu1;
  for (int s = 0; s < kBurnIn + kSamples; ++s) {
    SweepNuisance(run);
    if (s < kBurnIn) continue;
    const dmatrix& R = run.par.var_err;
    r00.push_back(R[0][0]);
    r11.push_back(R[1][1]);
    corr.push_back(R[0][1] / std::sqrt(R[0][0] * R[1][1]));
    mu1.push_back(run.par.nuis_effects[0][1]);
  }
  EXPECT_NEAR(Mean(r00), v1, 4 * Sd(r00));
  EXPECT_NEAR(Mean(r11), v2, 4 * Sd(r11));
  EXPECT_NEAR(Mean(corr), rho, 4 * Sd(corr));
  EXPECT_LT(Sd(corr), 0.03);
  EXPECT_NEAR(Mean(mu1), -1.0, 4 * Sd(mu1));
}

// Given the effects (residuals), one variance draw is S / chi-square(nu):
// mean S / (nu - 2), variance 2 S^2 / ((nu - 2)^2 (nu - 4)). The degrees of
// freedom nu are (number of levels or records) - 1 for one trait.
void ExpectScaledInverseChiSquare(const std::vector<double>& draws, double S, double nu) {
  const double mean = S / (nu - 2);
  const double var = 2 * mean * mean / (nu - 4);
  EXPECT_NEAR(Mean(draws), mean, 4 * std::sqrt(var / draws.size()));
  EXPECT_NEAR(Sd(draws) * Sd(draws), var, 0.1 * var);
}

TEST(NuisanceSampler, VarianceComponentDrawGivenTheEffects) {
  const int n_levels = 20;
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, 60, 1, {1}, 8);
  for (int i = 0; i < 60; ++i) {
    run.obs[i].X_nuis[1] = 1 + i % n_levels;
    SetPhenotype(run.obs[i], 0, i % 7);
  }
  InitNuisanceVariables(run);
  RunParams& par = run.par;
  par.var_phen[0][0] = 1e6;  // no draw is rejected
  double S = 0.0;
  for (int l = 0; l < n_levels; ++l) {
    const double u = 0.1 * (l - 9.5);
    par.nuis_effects[par.nuis_first_level[1] + l][0] = u;
    S += u * u;
  }
  std::vector<double> draws;
  for (int d = 0; d < 20000; ++d) {
    SampleVarR(run, 1, 0);
    draws.push_back(par.var_nuis[0][0][0]);
  }
  ExpectScaledInverseChiSquare(draws, S, n_levels - 1);
}

TEST(NuisanceSampler, ResidualVarianceDrawGivenTheResiduals) {
  const int n = 30;
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, n + 5, 1, {}, 9);
  for (int i = 0; i < n + 5; ++i) SetPhenotype(run.obs[i], 0, i % 4);
  for (int i = n; i < n + 5; ++i) run.obs[i].y_status[0] = 9;  // not phenotyped
  InitNuisanceVariables(run);
  double S = 0.0;
  for (int i = 0; i < n; ++i) {
    run.obs[i].y[0] = 0.5 * (i % 5) - 1.0;
    S += run.obs[i].y[0] * run.obs[i].y[0];
  }
  std::vector<double> draws;
  for (int d = 0; d < 20000; ++d) {
    SampleVarERR(run);
    draws.push_back(run.par.var_err[0][0]);
    EXPECT_DOUBLE_EQ(run.par.var_err_inv[0][0] * draws.back(), 1.0);
    EXPECT_NEAR(run.par.logdet_var_err, std::log(draws.back()), 1e-12);
  }
  ExpectScaledInverseChiSquare(draws, S, n - 1);
}

TEST(Wishart, MomentsMatchTheWishartDistribution) {
  // Mean nu * S and Var(W_ij) = nu * (S_ij^2 + S_ii * S_jj), nu = df + 1.
  const dmatrix S = {{2.0, 0.5}, {0.5, 1.0}};
  const int df = 5, draws = 20000;
  const double nu = df + 1;
  Rng rng;
  rng.init_genrand(12345);
  std::ostringstream con;
  std::vector<double> w[2][2];
  dmatrix W;
  for (int d = 0; d < draws; ++d) {
    ASSERT_EQ(Wishart(rng, con, S, W, 2, df), 0);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) w[i][j].push_back(W[i][j]);
  }
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const double var = nu * (S[i][j] * S[i][j] + S[i][i] * S[j][j]);
      EXPECT_NEAR(Mean(w[i][j]), nu * S[i][j], 4 * std::sqrt(var / draws)) << i << j;
      EXPECT_NEAR(Sd(w[i][j]) * Sd(w[i][j]), var, 0.1 * var) << i << j;
    }
  EXPECT_DOUBLE_EQ(w[0][1][7], w[1][0][7]);
  EXPECT_TRUE(con.str().empty());
}

TEST(Wishart, ScaleThatCannotBeFactorisedIsInflatedOrGivenUp) {
  Rng rng;
  rng.init_genrand(1);
  std::ostringstream con;
  dmatrix W;
  // Semi-definite: factorises after one inflation of the diagonal.
  EXPECT_EQ(Wishart(rng, con, {{1.0, 1.0}, {1.0, 1.0}}, W, 2, 10), 0);
  EXPECT_NE(con.str().find("\nFailure Cholesky DC in 'wishart()' L "), std::string::npos);
  EXPECT_NE(con.str().find("\nIncrease diagonals(30.05.02)"), std::string::npos);
  EXPECT_NE(con.str().find("\tfactor:    1.40"), std::string::npos);
  // A negative diagonal cannot be repaired.
  con.str("");
  EXPECT_EQ(Wishart(rng, con, {{-1.0, 0.0}, {0.0, 1.0}}, W, 2, 10), 1);
  EXPECT_NE(con.str().find(" STOPPED after 20 iterations"), std::string::npos);
}

TEST(NuisanceSampler, LargeClassEffectIsRecoveredAtItsLeastSquaresValue) {
  // 1,000 records with residual variance 1; a class of 20 records lies 5
  // above the others, far beyond twice the phenotypic standard deviation.
  const int n = 1000, small = 20;
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, n, 1, {0}, 17);
  Rng sim;
  sim.init_genrand(404);
  double sum[2] = {}, count[2] = {};
  for (int i = 0; i < n; ++i) {
    const int c = i < n - small ? 0 : 1;
    run.obs[i].X_nuis[1] = c + 1;
    const double y = 3.0 + 5.0 * c + gasdev(sim);
    SetPhenotype(run.obs[i], 0, y);
    sum[c] += y;
    count[c] += 1;
  }
  const double ls_mean = sum[0] / count[0], ls_effect = sum[1] / count[1] - ls_mean;
  double rss = 0.0;
  for (int i = 0; i < n; ++i) {
    const double d = run.obs[i].y_obs[0] - sum[i < n - small ? 0 : 1] / count[i < n - small ? 0 : 1];
    rss += d * d;
  }
  const double ls_var = rss / (n - 2);

  InitNuisanceVariables(run);
  std::vector<double> mu, effect, var;
  for (int s = 0; s < kBurnIn + kSamples; ++s) {
    SweepNuisance(run);
    if (s < kBurnIn) continue;
    mu.push_back(run.par.nuis_effects[0][0]);
    effect.push_back(run.par.nuis_effects[2][0]);
    var.push_back(run.par.var_err[0][0]);
  }
  EXPECT_NEAR(Mean(effect), ls_effect, 4 * BatchMeansSE(effect) + 1e-3);
  EXPECT_NEAR(Mean(mu), ls_mean, 4 * BatchMeansSE(mu) + 1e-3);
  EXPECT_NEAR(Mean(var), ls_var, 4 * BatchMeansSE(var) + 0.002 * ls_var);
  // The posterior sd of the class effect: sqrt(sigma^2 (1/20 + 1/980)).
  const double sd = std::sqrt(ls_var * (1.0 / small + 1.0 / (n - small)));
  EXPECT_NEAR(Sd(effect), sd, 0.2 * sd);
  EXPECT_EQ(con.str().find("fell outside the range"), std::string::npos);
}

// Restricted log-likelihood of the one-way random model y = mu + u_level + e
// with level variance vu and residual variance ve, from the level sizes,
// means and within-level sums of squares.
double RestrictedLogLik(const std::vector<double>& size, const std::vector<double>& mean,
                        const std::vector<double>& ssw, double vu, double ve) {
  double ll = 0.0, a = 0.0, b = 0.0;
  for (size_t l = 0; l < size.size(); ++l) {
    const double v = ve + size[l] * vu;  // variance of a level mean times its size
    a += size[l] / v;
    b += size[l] * mean[l] / v;
  }
  const double mu = b / a;
  for (size_t l = 0; l < size.size(); ++l) {
    const double v = ve + size[l] * vu;
    const double d = mean[l] - mu;
    ll -= 0.5 * ((size[l] - 1) * std::log(ve) + std::log(v) + ssw[l] / ve + size[l] * d * d / v);
  }
  return ll - 0.5 * std::log(a);
}

TEST(NuisanceSampler, SingleRecordLevelsKeepTheirShareOfVariance) {
  // 150 levels of 4 records and 400 levels of 1 record, variances 1 and 1:
  // the posterior means of both variances agree with the REML estimates
  // (found by a grid search here) within two posterior sds.
  const int big = 150, single = 400, n = big * 4 + single;
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, n, 1, {1}, 23);
  Rng sim;
  sim.init_genrand(1234);
  std::vector<double> size, mean, ssw;
  int i = 0;
  for (int l = 0; l < big + single; ++l) {
    const int m = l < big ? 4 : 1;
    const double u = gasdev(sim);
    std::vector<double> ys;
    for (int r = 0; r < m; ++r, ++i) {
      run.obs[i].X_nuis[1] = l + 1;
      ys.push_back(2.0 + u + gasdev(sim));
      SetPhenotype(run.obs[i], 0, ys.back());
    }
    const double ym = Mean(ys);
    double ss = 0.0;
    for (double y : ys) ss += (y - ym) * (y - ym);
    size.push_back(m);
    mean.push_back(ym);
    ssw.push_back(ss);
  }
  double best = -1e300, reml_u = 0.0, reml_e = 0.0;
  for (double vu = 0.2; vu <= 2.5; vu += 0.01)
    for (double ve = 0.4; ve <= 2.0; ve += 0.01) {
      const double ll = RestrictedLogLik(size, mean, ssw, vu, ve);
      if (ll > best) best = ll, reml_u = vu, reml_e = ve;
    }

  InitNuisanceVariables(run);
  std::vector<double> vu, ve;
  for (int s = 0; s < kBurnIn + kSamples; ++s) {
    SweepNuisance(run);
    if (s < kBurnIn) continue;
    vu.push_back(run.par.var_nuis[0][0][0]);
    ve.push_back(run.par.var_err[0][0]);
  }
  EXPECT_NEAR(Mean(vu), reml_u, 2 * Sd(vu)) << "REML " << reml_u << ", " << reml_e;
  EXPECT_NEAR(Mean(ve), reml_e, 2 * Sd(ve)) << "REML " << reml_u << ", " << reml_e;
}

TEST(NuisanceSampler, PredictionsCarryEveryEffectAndDicIsItsOwnRecomputation) {
  // A fixed-effects model (mean and a variable of 4 classes) on 1,000
  // records, plus 10 plants without phenotype.
  const int n = 1000, extra = 10;
  const double effects[4] = {0.0, 1.5, -1.0, 0.7};
  morvane::Run run;
  std::ostringstream con;
  SetUpRun(run, con, n + extra, 1, {0}, 31);
  Rng sim;
  sim.init_genrand(77);
  for (int i = 0; i < n; ++i) {
    run.obs[i].X_nuis[1] = 1 + i % 4;
    SetPhenotype(run.obs[i], 0, 10.0 + effects[i % 4] + gasdev(sim));
  }
  for (int i = n; i < n + extra; ++i) {
    run.obs[i].y_status[0] = 9;
    run.obs[i].X_nuis[1] = 0;
  }
  InitNuisanceVariables(run);
  // The running means of the run: the likelihood from its set-up call on,
  // the fitted values from the first sweep on.
  std::vector<double> deviance = {run.par.deviance}, var = {run.par.var_err[0][0]};
  std::vector<double> fitted_sum(n, 0.0);
  double mean_sum = 0.0;
  const int sweeps = kBurnIn + kSamples;
  for (int s = 0; s < sweeps; ++s) {
    SweepNuisance(run);
    deviance.push_back(run.par.deviance);
    var.push_back(run.par.var_err[0][0]);
    // Every effect of the model: phenotype minus residual.
    for (int i = 0; i < n; ++i) fitted_sum[i] += run.obs[i].y_obs[0] - run.obs[i].y[0];
    mean_sum += run.par.nuis_effects[0][0];
  }
  const double dbar = Mean(deviance), V = Mean(var);
  double ss = 0.0;
  for (int i = 0; i < n; ++i) {
    const double fitted = fitted_sum[i] / sweeps;
    EXPECT_NEAR(run.obs[i].y_hat[0], fitted, 1e-9) << i;
    ss += (run.obs[i].y_obs[0] - fitted) * (run.obs[i].y_obs[0] - fitted);
  }
  // A plant without phenotype is predicted by the overall mean alone.
  EXPECT_NEAR(run.obs[n].y_hat[0], mean_sum / sweeps, 1e-9);
  const double d_at_mean = -2.0 * (-0.5 * n * (std::log(V) + 1.837877) - ss / (2.0 * V));
  const double pD = dbar - d_at_mean, dic = 2.0 * dbar - d_at_mean;
  // Four effects and the residual variance.
  EXPECT_NEAR(pD, 5.0, 1.0) << "pD " << pD;

  WritePredictions(run);
  std::ifstream in(run.work_path("prediction.csv"));
  std::string line;
  double file_pd = 0.0, file_dic = 0.0;
  int rows = 0, na_rows = 0;
  while (std::getline(in, line)) {
    if (line.rfind("; spiegelhalter pD   =", 0) == 0) file_pd = std::stod(line.substr(22));
    if (line.rfind("; spiegelhalter DIC  =", 0) == 0) file_dic = std::stod(line.substr(22));
    if (line.rfind("ind", 0) == 0) ++rows;
    if (line.find(",NA,") != std::string::npos) ++na_rows;
  }
  EXPECT_NEAR(file_pd, pD, 0.0051);
  EXPECT_NEAR(file_dic, dic, 0.0051);
  EXPECT_EQ(rows, n + extra);
  EXPECT_EQ(na_rows, extra);
}

}  // namespace
}  // namespace morvane
