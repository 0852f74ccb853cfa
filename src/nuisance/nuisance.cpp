#include "nuisance/nuisance.h"

#include <algorithm>
#include <cmath>

#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "numlib/text.h"
#include "nuisance/likelihood.h"

namespace morvane {

namespace {

constexpr int kMaxClassCode = 1000000;

const char* NuisanceName(const RunParams& par, int k) {
  return k < static_cast<int>(par.namesN.size()) ? par.namesN[static_cast<size_t>(k)].c_str() : "";
}

// Diagonal inflations tried on a matrix that cannot be factorised: factors
// 1.2, 1.4, ... up to 1.0 + 0.2 * kMaxInflations.
constexpr int kMaxInflations = 21;

void Banner(std::ostream& os, const char* title) {
  fprintdash(os, 1, 79, 1);
  oprintf(os, "%s", title);
}

// Rows of a matrix in the repair messages: "\t %10.4f" per element.
void PrintMatrixRows(std::ostream& os, const dmatrix& M, int n) {
  for (int i = 0; i < n; ++i) {
    os << '\n';
    for (int j = 0; j < n; ++j) os << strfmt("\t %10.4f", M[i][j]);
  }
  os.flush();
}

// Prints the rows "\n%d" followed by " %10.3f" per element, as the set-up
// report shows trait matrices.
void PrintTraitMatrix(std::ostream& os, const dmatrix& M, int n) {
  for (int i = 0; i < n; ++i) {
    os << strfmt("\n%d", i + 1);
    for (int j = 0; j < n; ++j) os << strfmt(" %10.3f", M[i][j]);
  }
  os.flush();
}

void SizeMatrix(dmatrix& M, int n) {
  if (static_cast<int>(M.size()) != n || (n > 0 && static_cast<int>(M[0].size()) != n)) M = allocmatrix(n, n);
}

void SizeVector(dvector& v, int n) {
  if (static_cast<int>(v.size()) != n) v.assign(static_cast<size_t>(n), 0.0);
}

// Makes sure every per-trait array this room uses has its size (the
// parameter reader normally allocated them already; sizes that match are
// left with their content, e.g. varPOA read from the parameter file).
void SizeNuisanceRecords(Run& run) {
  RunParams& par = run.par;
  const int n = par.n_traits;
  for (dmatrix* M : {&par.var_phen, &par.var_err, &par.var_err_inv, &par.var_err_postmean, &par.var_qtl,
                     &par.var_tim, &par.var_tim_dom, &par.var_fpm, &par.varPOA, &par.varPOD, &par.var_prior_imp})
    SizeMatrix(*M, n);
  if (static_cast<int>(par.var_nuis.size()) != kMaxVarComponents) par.var_nuis.resize(kMaxVarComponents);
  for (dmatrix& M : par.var_nuis) SizeMatrix(M, n);
  if (static_cast<int>(par.trait_stats.size()) != n) par.trait_stats = allocmatrix(n, 4);
  SizeVector(par.mean_prior_mean, n);
  SizeVector(par.mean_prior_var, n);
  for (dvector* v : {&run.boundary.upper_sd, &run.boundary.lower_sd, &run.boundary.upper_mean,
                     &run.boundary.lower_mean, &run.boundary.upper_sd2, &run.boundary.lower_sd2})
    SizeVector(*v, n);
  if (static_cast<int>(par.nuis_first_level.size()) != par.n_nuisance) par.nuis_first_level.assign(par.n_nuisance, -1);
  if (static_cast<int>(par.nuis_last_level.size()) != par.n_nuisance) par.nuis_last_level.assign(par.n_nuisance, -1);
  for (IndivRecord& ind : run.obs)
    for (dvector* v : {&ind.y, &ind.y_obs, &ind.y_hat, &ind.tim_effect, &ind.tim_dom_effect}) SizeVector(*v, n);
}

bool Phenotyped(const IndivRecord& ind) { return ind.y_status[0] != 9; }

// Phenotypic covariance report: sum of y[t] * y[u] over the individuals with
// a phenotype for t, divided by their number.
void PrintPhenotypicCovariance(Run& run, const char* title) {
  const int n = run.par.n_traits;
  Banner(run.con(), title);
  dmatrix C = allocmatrix(n, n);
  for (int t = 0; t < n; ++t) {
    int count = 0;
    for (const IndivRecord& ind : run.obs) {
      if (ind.y_status[t] == 9) continue;
      ++count;
      for (int u = 0; u < n; ++u) C[t][u] += ind.y[t] * ind.y[u];
    }
    for (int u = 0; u < n && count > 0; ++u) C[t][u] /= count;
  }
  PrintTraitMatrix(run.con(), C, n);
}

// Lower Cholesky factor of V into L; on failure the diagonal of a fresh copy
// of V is multiplied by 1.2, 1.4, ... until it factorises. Returns false when
// every inflation failed. `failure` is the first line of the report.
bool CholeskyWithInflation(std::ostream& os, const dmatrix& V, dmatrix& L, int n, const char* failure) {
  L = V;
  if (chol(L, n) == 0) return true;
  os << failure;
  PrintMatrixRows(os, V, n);
  os << "\nIncrease diagonals(30.05.02)";
  for (int r = 1; r <= kMaxInflations; ++r) {
    const double f = 1.0 + 0.2 * r;
    L = V;
    for (int i = 0; i < n; ++i) L[i][i] *= f;
    if (chol(L, n) == 0) {
      oprintf(os, "\tfactor:%8.2f", f + 0.2);
      return true;
    }
  }
  oprintf(os, " STOPPED after %d iterations", kMaxInflations - 1);
  return false;
}

// Inverse of a positive definite matrix C (n x n) through its Cholesky
// factor, C^-1 = L^-T L^-1, into V; Lc and Li are work matrices of the same
// size. Allocates nothing once the matrices have their size. Returns false
// when C is not positive definite.
bool InvertPositiveDefinite(const dmatrix& C, dmatrix& V, dmatrix& Lc, dmatrix& Li, int n) {
  for (int i = 0; i < n; ++i) std::copy(C[i].begin(), C[i].begin() + n, Lc[i].begin());
  if (chol(Lc, n) != 0) return false;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) Li[i][j] = 0.0;
    Li[j][j] = 1.0 / Lc[j][j];
    for (int i = j + 1; i < n; ++i) {
      double s = 0.0;
      for (int m = j; m < i; ++m) s += Lc[i][m] * Li[m][j];
      Li[i][j] = -s / Lc[i][i];
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int m = i; m < n; ++m) s += Li[m][i] * Li[m][j];
      V[i][j] = V[j][i] = s;
    }
  return true;
}

// The chi-square deviates of a Wishart draw of dimension n with parameter df
// need df + 1 - (n - 1) >= 1 degrees of freedom on the last diagonal.
bool WishartDfOk(int n, int df) { return df + 2 - n >= 1; }

}  // namespace

bool NuisanceInModel(const RunParams& par, int k) {
  for (int t = 0; t < par.n_traits; ++t)
    if (par.indiN[k][t] >= 0) return true;
  return false;
}

bool NuisanceIsRandom(const RunParams& par, int k) {
  for (int t = 0; t < par.n_traits; ++t)
    if (par.indiN[k][t] >= 1) return true;
  return false;
}

void InitNuisanceEffects(RunParams& par, int n_levels, int n_traits) {
  if (n_levels <= 0) return;
  par.nuis_effects = allocmatrix(n_levels, n_traits);
  par.nuis_level_code.assign(static_cast<size_t>(n_levels), -1);
}

void InitNuisanceVariables(Run& run) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  const int n = par.n_traits;
  SizeNuisanceRecords(run);
  for (IndivRecord& ind : run.obs)
    if (!ind.X_nuis.empty()) ind.X_nuis[0] = 1;

  // 1. Banner and the level of the overall mean.
  Banner(con, "NUISANCE VARIABLES AND ADJUSTMENT PHENOTYPES");
  par.nuis_first_level[0] = par.nuis_last_level[0] = 0;
  par.n_nuisance_levels = 1;
  par.loglik = par.loglik_postmean = par.deviance = par.deviance_postmean = 0.0;

  if (par.model.indicQTL == 2) {
    InitNuisanceEffects(par, 1, n);
    par.nuis_level_code[0] = 1;
    for (int t = 0; t < n; ++t)
      for (int u = 0; u < n; ++u) par.var_err[t][u] = 1.0;
    for (int k = 1; k < par.n_nuisance; ++k)
      for (int t = 0; t < n; ++t) par.indiN[k][t] = -1;
    return;
  }

  // The indicator 2 has no meaning in this model (and the post-processing
  // stage rejects it): stop before anything is computed.
  for (int k = 1; k < par.n_nuisance; ++k)
    for (int t = 0; t < n; ++t)
      if (par.indiN[k][t] == 2)
        fatal("\nERROR: indicator value 2 for nuisance variable %d (%s) is not supported"
              "\n       use -1 (not in model), 0 (fixed effect), 1 (random effect) or 3 (genotype output)"
              "\nNow exiting Morvane %s\n\n",
              k, k < static_cast<int>(par.namesN.size()) ? par.namesN[k].c_str() : "", kVersion);

  // 2. Class codes of variables that are in the model of every trait.
  for (int k = 1; k < par.n_nuisance; ++k) {
    bool excluded_somewhere = false;
    for (int t = 0; t < n; ++t) excluded_somewhere = excluded_somewhere || par.indiN[k][t] == -1;
    if (excluded_somewhere) continue;
    for (size_t i = 0; i < run.obs.size(); ++i) {
      const IndivRecord& ind = run.obs[i];
      if (!Phenotyped(ind)) continue;
      const int code = ind.X_nuis[k];
      if (code < 1 || code > kMaxClassCode)
        fatal("\nERROR: nuisance variable %d (%s) has class code %d for individual %s [%d]: class codes are whole"
              " numbers from 1 to %d (0 is no class)\n give %s its class in the data file, or leave the variable"
              " out of the model (indiN -1)\nNow exiting Morvane %s\n\n",
              k, NuisanceName(par, k), code, ind.name.c_str(), static_cast<int>(i) + 1, kMaxClassCode,
              ind.name.c_str(), kVersion);
    }
  }

  // 3. Level numbering: per variable the distinct nonzero codes of the
  // phenotyped individuals, ascending; X_nuis becomes the 1-based rank.
  std::vector<ivector> codes(static_cast<size_t>(par.n_nuisance));
  for (int k = 1; k < par.n_nuisance; ++k) {
    ivector& c = codes[k];
    for (const IndivRecord& ind : run.obs)
      if (Phenotyped(ind) && ind.X_nuis[k] != 0) c.push_back(ind.X_nuis[k]);
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    for (IndivRecord& ind : run.obs) {
      if (!Phenotyped(ind) || ind.X_nuis[k] == 0) {
        ind.X_nuis[k] = 0;
        continue;
      }
      ind.X_nuis[k] = static_cast<int>(std::lower_bound(c.begin(), c.end(), ind.X_nuis[k]) - c.begin()) + 1;
    }
    par.nuis_first_level[k] = par.nuis_last_level[k - 1] + 1;
    par.nuis_last_level[k] = par.nuis_first_level[k] + static_cast<int>(c.size()) - 1;
  }
  par.n_nuisance_levels = par.nuis_last_level[par.n_nuisance - 1] + 1;
  oprintf(con, "\nNo. nuisance classes: %d ", par.n_nuisance_levels);
  InitNuisanceEffects(par, par.n_nuisance_levels, n);
  par.nuis_level_code[0] = 1;
  for (int k = 1; k < par.n_nuisance; ++k)
    for (size_t r = 0; r < codes[k].size(); ++r) par.nuis_level_code[par.nuis_first_level[k] + r] = codes[k][r];

  // 4. Phenotyped individuals.
  par.n_phenotyped = 0;
  for (const IndivRecord& ind : run.obs) {
    bool any = false;
    for (int t = 0; t < n; ++t) any = any || ind.y_status[t] != 9;
    if (any) ++par.n_phenotyped;
  }

  // 5. Trait statistics and centring.
  for (int t = 0; t < n; ++t) {
    double count = 0, sum = 0, ss = 0, lo = 1e10, hi = -1e10;
    for (const IndivRecord& ind : run.obs) {
      if (ind.y_status[t] != 1) continue;
      const double v = ind.y[t];
      count += 1;
      sum += v;
      ss += v * v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (count < 2)
      fatal("\nERROR: trait %d has %.0f observed value(s); at least 2 are needed\nNow exiting Morvane %s\n\n", t + 1,
            count, kVersion);
    const double mean = sum / count;
    const double var = (ss - sum * sum / count) / (count - 1);
    if (!(var > 0))
      fatal("\nERROR: trait %d has no variation (variance %g)\nNow exiting Morvane %s\n\n", t + 1, var, kVersion);
    par.nuis_effects[0][t] = mean;
    par.var_phen[t][t] = var;
    par.trait_stats[t] = {mean, var, lo, hi};
    oprintf(con, "\nTrait %d", t + 1);
    oprintf(con, "\n records  %10.0f", count);
    oprintf(con, "\n    mean  %15.3f", mean);
    oprintf(con, "\nvariance  %15.3f", var);
    oprintf(con, "\n minimum  %15.3f", lo);
    oprintf(con, "\n maximum  %15.3f", hi);
    for (IndivRecord& ind : run.obs)
      if (ind.y_status[t] == 1) ind.y[t] -= mean;
  }

  // 6. Phenotypic covariance report.
  if (n > 1) PrintPhenotypicCovariance(run, "PHENOTYPIC COVARIANCE MATRIX");

  // 7. Optional scaling to unit phenotypic variance.
  if (par.scaleT == 1) {
    oprintf(con, "\n\nScaling of Trait Phenotypes (optional!)");
    for (int t = 0; t < n; ++t) {
      const double sd = std::sqrt(par.var_phen[t][t]);
      for (IndivRecord& ind : run.obs)
        if (ind.y_status[t] == 1) ind.y[t] /= sd;
      par.nuis_effects[0][t] = 0.0;
      par.var_phen[t][t] = 1.0;
    }
    if (n > 1) PrintPhenotypicCovariance(run, "PHENOTYPIC COVARIANCE MATRIX [-SCALED-]");
  }

  // 8. Outlier report of the starting residuals.
  ExtremeResiduals(run);

  // 9. Starting R. It starts at the phenotypic variances so that the
  // small-data guard of SampleVarERR leaves a usable matrix.
  for (int t = 0; t < n; ++t)
    for (int u = 0; u < n; ++u) {
      par.var_err[t][u] = t == u ? par.var_phen[t][t] : 0.0;
      par.var_err_inv[t][u] = t == u ? 1.0 / par.var_phen[t][t] : 0.0;
    }
  par.logdet_var_err = 0.0;
  for (int t = 0; t < n; ++t) par.logdet_var_err += std::log(par.var_phen[t][t]);
  Banner(con, "SAMPLE RESIDUAL VARIANCE(S)");
  SampleVarERR(run);
  PrintTraitMatrix(con, par.var_err, n);
  CalcLikelihood(run);
  oprintf(con, "\n\nLikelihood %15.5f", par.loglik);

  // 10. Priors of the QTL and FPM effects; value 3 keeps the matrices read
  // from the parameter file.
  auto effect_prior = [&](int gene_code, int fpm_code, dmatrix& P) {
    if (fpm_code == 2 || gene_code == 2) {
      for (int t = 0; t < n; ++t)
        for (int u = 0; u < n; ++u) P[t][u] = 0.05 * par.var_err[t][u];
    } else if (fpm_code > 3 || gene_code > 3) {
      // V is the prior variance of one gene model's summed effects: with the
      // QTL and the finite polygenic model both fitted, each takes half of
      // the heritability share, so that together they carry priorh2QTL.
      const double share = par.model.indicQTL == 1 && par.model.indicFPM != 0 ? 0.5 : 1.0;
      for (int t = 0; t < n; ++t) P[t][t] = share * par.priorh2QTL * par.var_phen[t][t];
    }
  };
  effect_prior(par.addGENE, par.addFPM, par.varPOA);
  effect_prior(par.domGENE, par.domFPM, par.varPOD);

  // 11. Starting values of the infinitesimal-model variances.
  if (par.model.indicTIM != 0) {
    Banner(con, "INITIAL VALUE(S) TIM VARIANCE(S)");
    oprintf(con, "\n'0.25*residual variance(s)'");
    for (int t = 0; t < n; ++t)
      for (int u = 0; u < n; ++u) {
        par.var_tim[t][u] = 0.25 * par.var_err[t][u];
        par.var_err[t][u] *= 0.75;
      }
    // R changed: keep its inverse and log determinant consistent.
    for (int t = 0; t < n; ++t)
      for (int u = 0; u < n; ++u) par.var_err_inv[t][u] /= 0.75;
    par.logdet_var_err += n * std::log(0.75);
    auto print_rows = [&](const dmatrix& M) {
      for (int t = 0; t < n; ++t) {
        if (t > 0 && n > 1) con << '\n';
        for (int u = 0; u < n; ++u) con << strfmt(" %10.3f", M[t][u]);
      }
      con.flush();
    };
    print_rows(par.var_tim);
    if (run.TIMnumrm == 3) {
      Banner(con, "INITIAL VALUE(S) TIM-DOM VARIANCE(S)");
      oprintf(con, "\n'0.05*residual variance(s)'");
      for (int t = 0; t < n; ++t)
        for (int u = 0; u < n; ++u) par.var_tim_dom[t][u] = 0.05 * par.var_err[t][u];
      print_rows(par.var_tim_dom);
    }
  }

  // 12. Missing phenotypes.
  AugmentPhenotypes(run);

  // 13. Variance components of the random variables.
  int w = 0;
  for (int k = 0; k < par.n_nuisance; ++k) {
    bool random = false;
    for (int t = 0; t < n; ++t) random = random || par.indiN[k][t] == 1;
    if (!random) continue;
    if (w >= kMaxVarComponents)
      fatal("\nERROR\nToo many NORMALLY DISTRIBUTED nuisance variables"
            "\nA maximum of 10 Variance Components can be included\nNow exiting Morvane %s",
            kVersion);
    for (int t = 0; t < n; ++t)
      for (int u = 0; u < n; ++u)
        if (par.indiN[k][t] == 1 && par.indiN[k][u] == 1) par.var_nuis[w][t][u] = 0.05 * par.var_err[t][u];
    ++w;
  }

  // 14. Nuisance table.
  Banner(con, "NUISANCE VARIABLES");
  oprintf(con, "\nparam\tM_indic\tEF_n\tLF_n");
  for (int k = 0; k < par.n_nuisance; ++k) {
    con << strfmt("\n%5d", k);
    for (int t = 0; t < n; ++t) con << strfmt("\t%5d", par.indiN[k][t]);
    con << strfmt("\t%5d\t%5d", par.nuis_first_level[k], par.nuis_last_level[k]);
  }
  con.flush();

  // 15. Normal prior of the overall mean (genetic models only).
  if (par.model.indicQTL != 0 || par.model.indicFPM != 0) {
    for (int t = 0; t < n; ++t) {
      par.mean_prior_mean[t] = par.nuis_effects[0][t];
      par.mean_prior_var[t] = par.var_phen[t][t];
    }
    if (par.addFPM > 1 || par.addGENE > 1 || par.domFPM > 1 || par.domGENE > 1) {
      Banner(con, "Normal Prior Distribution for Overall Mean");
      oprintf(con, "\n- Diagonal Variances structure");
      oprintf(con, "\n%8s %10s %10s", "Trait", "Mean", "Variance");
      for (int t = 0; t < n; ++t)
        oprintf(con, "\n%8d %10.3f %10.3lf", t + 1, par.mean_prior_mean[t], par.mean_prior_var[t]);
    }
  }

  // 16. Trait ranges. The overall mean is bounded by the observed minimum
  // and maximum of the trait (on the chain's scale): a class that truly
  // differs by several standard deviations must be able to take its effect,
  // so the fixed effects are bounded by the observed range (see
  // NuisanceEffectRange), not by twice the phenotypic standard deviation.
  // The standard-deviation bounds stay for the genetic effects.
  for (int t = 0; t < n; ++t) {
    const double s = std::sqrt(par.var_phen[t][t]);
    run.boundary.upper_sd[t] = 2 * s;
    run.boundary.lower_sd[t] = -2 * s;
    run.boundary.upper_mean[t] = ChainScale(par, t, par.trait_stats[t][3]);
    run.boundary.lower_mean[t] = ChainScale(par, t, par.trait_stats[t][2]);
    run.boundary.upper_sd2[t] = 2 * s;
    run.boundary.lower_sd2[t] = -2 * s;
  }
}

double ChainScale(const RunParams& par, int t, double value) {
  if (par.scaleT != 1) return value;
  return (value - par.trait_stats[t][0]) / std::sqrt(par.trait_stats[t][1]);
}

double NuisanceEffectRange(const RunParams& par, int t) {
  const double range = par.trait_stats[t][3] - par.trait_stats[t][2];
  return par.scaleT == 1 ? range / std::sqrt(par.trait_stats[t][1]) : range;
}

void SampleNuisance(Run& run, int k, int w, int random) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  const int b = par.nuis_first_level[k];
  const int e = par.nuis_last_level[k];
  if (e < b) return;
  ivector act;
  for (int t = 0; t < par.n_traits; ++t)
    if (par.indiN[k][t] >= 0) act.push_back(t);
  const int na = static_cast<int>(act.size());
  if (na == 0) return;
  const int n_levels = e - b + 1;

  dmatrix Rinv = allocmatrix(na, na);
  for (int a = 0; a < na; ++a)
    for (int c = 0; c < na; ++c) Rinv[a][c] = par.var_err_inv[act[a]][act[c]];
  dmatrix Ginv;
  if (random) {
    Ginv = allocmatrix(na, na);
    for (int a = 0; a < na; ++a)
      for (int c = 0; c < na; ++c) Ginv[a][c] = par.var_nuis[w][act[a]][act[c]];
    if (matinvert(Ginv, na) != 0) {
      oprintf(con, "\nWarning: singular variance component %d in 'sample_nuisance()', cycle %d", w,
              par.iteration + 1);
      return;
    }
  }
  // Add back the current effects and sum the working phenotypes per level
  // (sums[l * na + a] for level l and active trait a).
  dvector& sums = run.nuis_work.sums;
  ivector& counts = run.nuis_work.counts;
  sums.assign(static_cast<size_t>(n_levels) * static_cast<size_t>(na), 0.0);
  counts.assign(static_cast<size_t>(n_levels), 0);
  for (IndivRecord& ind : run.obs) {
    const int x = ind.X_nuis[k];
    if (x < 1) continue;  // no class: no effect of this variable
    const dvector& eff = par.nuis_effects[b + x - 1];
    bool any = false;
    for (int t = 0; t < par.n_traits; ++t)
      if (ind.y_status[t] != 9) {
        ind.y[t] += eff[t];
        any = true;
      }
    if (!any) continue;
    ++counts[x - 1];
    for (int a = 0; a < na; ++a)
      if (ind.y_status[act[a]] != 9) sums[(x - 1) * na + a] += ind.y[act[a]];
  }

  // Fixed variables with several levels keep one reference level: the first
  // level with more than one record (levels before it keep their values).
  // Every other level with a record is sampled: a single record is
  // informative (for a random level through its prior as well).
  bool reference_pending = !random && b != e;
  dmatrix C = allocmatrix(na, na), V = allocmatrix(na, na), L = allocmatrix(na, na), Lc = allocmatrix(na, na),
          Li = allocmatrix(na, na);
  dvector rhs = allocvector(na), mean = allocvector(na), z = allocvector(na), prev = allocvector(par.n_traits);
  for (int l = 0; l < n_levels; ++l) {
    if (reference_pending) {
      if (counts[l] > 1) reference_pending = false;
      continue;
    }
    if (counts[l] < 1) continue;
    for (int a = 0; a < na; ++a)
      for (int c = 0; c < na; ++c) C[a][c] = (random ? Ginv[a][c] : 0.0) + counts[l] * Rinv[a][c];
    if (!InvertPositiveDefinite(C, V, Lc, Li, na)) {
      oprintf(con, "\nWarning: singular system in 'sample_nuisance()', cycle %d", par.iteration + 1);
      continue;
    }
    for (int a = 0; a < na; ++a) {
      rhs[a] = 0.0;
      for (int c = 0; c < na; ++c) rhs[a] += Rinv[a][c] * sums[l * na + c];
    }
    for (int a = 0; a < na; ++a) {
      mean[a] = 0.0;
      for (int c = 0; c < na; ++c) mean[a] += V[a][c] * rhs[c];
    }
    if (!CholeskyWithInflation(con, V, L, na, "\nFailure Cholesky DC in 'sample_nuisance()'")) continue;
    for (int a = 0; a < na; ++a) z[a] = gasdev(run.rng);
    dvector& eff = par.nuis_effects[b + l];
    std::copy(eff.begin(), eff.end(), prev.begin());
    std::fill(eff.begin(), eff.end(), 0.0);
    for (int a = 0; a < na; ++a) {
      double v = mean[a];
      for (int c = 0; c <= a; ++c) v += L[a][c] * z[c];
      eff[act[a]] = v;
    }
    if (!random) {
      for (int a = 0; a < na; ++a) {
        const int t = act[a];
        const double lo = k == 0 ? run.boundary.lower_mean[t] : -NuisanceEffectRange(par, t);
        const double hi = k == 0 ? run.boundary.upper_mean[t] : NuisanceEffectRange(par, t);
        if (eff[t] >= lo && eff[t] <= hi) continue;
        eff[t] = prev[t];
        if (!run.nuis_work.bound_warning_given) {
          oprintf(con,
                  "\nWarning: a draw of nuisance effect %d (variable %d, trait %d) fell outside the range of the trait"
                  " and was undone (said once per run)",
                  b + l, k, t + 1);
          run.nuis_work.bound_warning_given = true;
        }
      }
    }
  }

  // Subtract the new effects.
  for (IndivRecord& ind : run.obs) {
    const int x = ind.X_nuis[k];
    if (x < 1) continue;
    const dvector& eff = par.nuis_effects[b + x - 1];
    for (int t = 0; t < par.n_traits; ++t)
      if (ind.y_status[t] != 9) ind.y[t] -= eff[t];
  }
}

void SampleVarR(Run& run, int k, int w) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  ivector vc;
  for (int t = 0; t < par.n_traits; ++t)
    if (par.indiN[k][t] == 1) vc.push_back(t);
  const int nr = static_cast<int>(vc.size());
  if (nr == 0) return;

  dmatrix S = allocmatrix(nr, nr);
  int contributing = 0;
  for (int l = par.nuis_first_level[k]; l <= par.nuis_last_level[k]; ++l) {
    const dvector& u = par.nuis_effects[l];
    bool any = false;
    for (int a = 0; a < nr; ++a)
      for (int c = 0; c < nr; ++c)
        if (u[vc[a]] != 0.0 || u[vc[c]] != 0.0) {
          S[a][c] += u[vc[a]] * u[vc[c]];
          any = true;
        }
    if (any) ++contributing;
  }
  const int df = contributing - (par.n_traits + 1);
  for (int a = 0; a < nr; ++a)
    if (S[a][a] == 0.0) oprintf(con, "\nsample_varR(): Diagonal %d equal to zero!!", a + 1);
  if (!WishartDfOk(nr, df))
    fatal("\nERROR: too few levels with an effect (%d) to sample the variance component of nuisance variable %d"
          "\n       at least %d levels with two or more records are needed\nNow exiting Morvane %s\n\n",
          contributing, k, nr + par.n_traits, kVersion);

  dmatrix Sinv = S, W;
  if (matinvert(Sinv, nr) != 0 || Wishart(run.rng, con, Sinv, W, nr, df) != 0) {
    oprintf(con, "\n failure Wishart in sample_varR(%d),cycle %d", w, par.iteration);
    return;
  }
  dmatrix G = W;
  if (matinvert(G, nr) != 0) return;
  for (int a = 0; a < nr; ++a)
    if (G[a][a] > 4.0 * par.var_phen[vc[a]][vc[a]]) return;
  for (int a = 0; a < nr; ++a)
    for (int c = 0; c < nr; ++c) par.var_nuis[w][vc[a]][vc[c]] = G[a][c];
}

void SampleVarERR(Run& run) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  const int n = par.n_traits;
  int phenotyped = 0;
  for (const IndivRecord& ind : run.obs)
    if (Phenotyped(ind)) ++phenotyped;
  if (par.n_individuals < 20 && phenotyped < 4 * n + 2) return;

  dmatrix S = allocmatrix(n, n);
  for (const IndivRecord& ind : run.obs)
    for (int t = 0; t < n; ++t) {
      if (ind.y_status[t] == 9) continue;
      for (int u = 0; u < n; ++u) S[t][u] += ind.y[t] * ind.y[u];
    }
  const int df = phenotyped - (n + 1);
  if (!WishartDfOk(n, df))
    fatal("\nERROR: too few phenotyped individuals (%d) to sample the residual (co)variance of %d trait(s)"
          "\nNow exiting Morvane %s\n\n",
          phenotyped, n, kVersion);

  dmatrix Sinv = S, W;
  if (matinvert(Sinv, n) != 0 || Wishart(run.rng, con, Sinv, W, n, df) != 0) {
    oprintf(con, "\nWarning: Failure Wishart in sample_varERR(),cycle %d", par.iteration);
    return;
  }
  dmatrix R = W;
  if (matinvert(R, n) != 0) {
    oprintf(con, "\nWarning: Failure Wishart in sample_varERR(),cycle %d", par.iteration);
    return;
  }
  dmatrix L = R;
  if (chol(L, n) != 0) {
    std::string text = "\nFailure Cholesky DC in calculating determinant Res. Variance";
    for (int t = 0; t < n; ++t) {
      text += "\n";
      for (int u = 0; u < n; ++u) text += strfmt("\t %10.4f", R[t][u]);
    }
    throw FatalError(text);
  }
  par.var_err_inv = W;
  par.var_err = R;
  par.logdet_var_err = 0.0;
  for (int t = 0; t < n; ++t) par.logdet_var_err += 2.0 * std::log(L[t][t]);
}

int Wishart(Rng& rng, std::ostream& os, const dmatrix& S, dmatrix& out, int n, int df) {
  dmatrix L;
  if (!CholeskyWithInflation(os, S, L, n, "\nFailure Cholesky DC in 'wishart()' L ")) return 1;
  // Bartlett decomposition: A lower triangular with N(0,1) below the diagonal
  // and sqrt(chi-square(df + 1 - i)) on it; L A (L A)^T is Wishart with
  // df + 1 degrees of freedom and scale S.
  dmatrix A = allocmatrix(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) A[i][j] = gasdev(rng);
    A[i][i] = std::sqrt(static_cast<double>(chidev(static_cast<float>(df + 1 - i), rng)));
  }
  dmatrix M = allocmatrix(n, n);  // L * A, lower triangular
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int m = j; m <= i; ++m) s += L[i][m] * A[m][j];
      M[i][j] = s;
    }
  out = allocmatrix(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int m = 0; m <= std::min(i, j); ++m) s += M[i][m] * M[j][m];
      out[i][j] = s;
    }
  return 0;
}

void SweepNuisance(Run& run) {
  RunParams& par = run.par;
  int w = 0;
  for (int k = 0; k < par.n_nuisance; ++k) {
    if (!NuisanceInModel(par, k)) continue;
    const int random = NuisanceIsRandom(par, k) ? 1 : 0;
    SampleNuisance(run, k, w, random);
    if (random) {
      SampleVarR(run, k, w);
      ++w;
    }
  }
  SampleVarERR(run);
  CalcLikelihood(run);
  PredictionPhenotype(run);
  AugmentPhenotypes(run);
}

}  // namespace morvane
