#include "nuisance/likelihood.h"

#include <cmath>
#include <fstream>

#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/random.h"
#include "numlib/text.h"

namespace morvane {

namespace {

constexpr double kLog2Pi = 1.8378770664093445;
constexpr double kExtremeSd = 3.0;

// Running mean over n calls (n counts this call).
double RunningMean(double old_mean, double value, double n) { return ((n - 1.0) / n) * old_mean + value / n; }

// A report written whole (renamed when complete) or appended to; every write
// is checked when the stream closes.
CheckedOutFile OpenOrFail(const std::string& path, std::ios::openmode mode) {
  return CheckedOutFile(path, (mode & std::ios::app) != 0);
}

}  // namespace

void CalcLikelihood(Run& run) {
  RunParams& par = run.par;
  const int n = par.n_traits;
  double N = 0.0, Q = 0.0;
  for (const IndivRecord& ind : run.obs) {
    if (ind.y_status[0] == 9) continue;
    N += 1.0;
    for (int t = 0; t < n; ++t)
      for (int u = 0; u < n; ++u) Q += ind.y[t] * par.var_err_inv[t][u] * ind.y[u];
  }
  par.loglik = -0.5 * n * N * kLog2Pi - 0.5 * N * par.logdet_var_err - 0.5 * Q;
  par.deviance = -2.0 * par.loglik;

  const double calls = ++run.chain.n_calc_likelihood;
  par.loglik_postmean = RunningMean(par.loglik_postmean, par.loglik, calls);
  par.deviance_postmean = RunningMean(par.deviance_postmean, par.deviance, calls);
  for (int t = 0; t < n; ++t)
    for (int u = 0; u < n; ++u)
      par.var_err_postmean[t][u] = RunningMean(par.var_err_postmean[t][u], par.var_err[t][u], calls);
}

double FittedValue(const Run& run, const IndivRecord& ind, int t) {
  const RunParams& par = run.par;
  double fitted = par.nuis_effects[0][t];
  // Nuisance effects of the individual's classes (an individual without a
  // phenotype has no class: X_nuis 0).
  for (int k = 1; k < par.n_nuisance; ++k) {
    const int x = ind.X_nuis[k];
    if (x < 1 || par.indiN[k][t] < 0) continue;
    fitted += par.nuis_effects[par.nuis_first_level[k] + x - 1][t];
  }
  // Genotype means of the genes in the model: the QTL of a QTL analysis and
  // the genes of the finite polygenic model.
  const size_t k = static_cast<size_t>(&ind - run.obs.data());
  auto add_genes = [&](const std::vector<GeneRecord>& genes) {
    for (const GeneRecord& g : genes)
      if (g.status != 0 && k < g.genotype.size()) fitted += g.gtp_mean[static_cast<size_t>(g.genotype[k])][t];
  };
  if (par.model.indicQTL == 1) add_genes(run.gene);
  if (par.model.indicFPM != 0) add_genes(run.polygene);
  // Polygenic value, with the dominance value of a hybrid (zero unless the
  // dominance model runs).
  if (par.model.indicTIM != 0) fitted += ind.tim_effect[t] + ind.tim_dom_effect[t];
  return fitted;
}

void PredictionPhenotype(Run& run) {
  RunParams& par = run.par;
  const double calls = ++run.chain.n_prediction;
  for (IndivRecord& ind : run.obs)
    for (int t = 0; t < par.n_traits; ++t) ind.y_hat[t] = RunningMean(ind.y_hat[t], FittedValue(run, ind, t), calls);
}

void AugmentPhenotypes(Run& run) {
  RunParams& par = run.par;
  const int n = par.n_traits;
  const dmatrix& R = par.var_err;
  if (n > 2) {
    // Partial records of more than two traits were dropped by the data reader.
    for (const IndivRecord& ind : run.obs) {
      if (ind.y_status[0] == 9) continue;
      for (int t = 0; t < n; ++t) {
        if (ind.y_status[t] != 0) continue;
        std::string text = "\nStopped in augment_data(): >2 traits && PARTIAL missing";
        text += strfmt("\nIndividual %-20s", ind.name.c_str());
        for (int u = 0; u < t; ++u) text += strfmt("%10.4lf", ind.y[u]);
        text += strfmt("  trait %d", t + 1);
        for (int u = t + 1; u < n; ++u) text += strfmt("%10.4lf", ind.y[u]);
        throw FatalError(text);
      }
    }
    return;
  }
  // One or two traits: a missing residual is drawn from its distribution
  // given the individual's other residual (observed, or drawn just before).
  for (IndivRecord& ind : run.obs) {
    bool known[2] = {n > 0 && ind.y_status[0] == 1, n > 1 && ind.y_status[1] == 1};
    for (int t = 0; t < n; ++t) {
      if (ind.y_status[t] != 0) continue;
      const int u = 1 - t;
      double mean = 0.0, var = R[t][t];
      if (n == 2 && known[u] && R[u][u] > 0.0) {
        mean = R[t][u] / R[u][u] * ind.y[u];
        var = R[t][t] - R[t][u] * R[t][u] / R[u][u];
      }
      ind.y[t] = mean + gasdev(run.rng) * std::sqrt(var > 0.0 ? var : 0.0);
      known[t] = true;
    }
  }
}

void ExtremeResiduals(Run& run) {
  const RunParams& par = run.par;
  const int n = par.n_traits;
  CheckedOutFile os = OpenOrFail(run.work_path("extremeP.log"), std::ios::app);
  if (!run.chain.extreme_header_written) {
    os << "; Comments are preceded by semicolon sign";
    os << strfmt("\n; Thresholds for Residual Effects (%5.2lf*std.phenot)", kExtremeSd);
    for (int t = 0; t < n; ++t) {
      os << strfmt("\n;   Trait %d:", t + 1);
      os << strfmt(" %12.3lf ", kExtremeSd * std::sqrt(par.var_phen[t][t]));
    }
    os << "\n; ----------------------" << "\n; Explanation of columns" << "\n; ----------------------"
       << "\n; col 1 : MCMC iteration" << "\n; col 2 : id individual" << "\n; col 3 : name individual"
       << "\n; col 4 : id trait" << "\n; col 5 : residual";
    run.chain.extreme_header_written = true;
  }
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const IndivRecord& ind = run.obs[i];
    if (ind.y_status[0] == 9) continue;
    for (int t = 0; t < n; ++t) {
      if (std::fabs(ind.y[t]) > kExtremeSd * std::sqrt(par.var_phen[t][t]))
        os << strfmt("\n%8d %8d  %-32s %8d %16.3lf", par.iteration + 1, static_cast<int>(i) + 1, ind.name.c_str(),
                     t + 1, ind.y[t]);
    }
  }
}

void WritePredictions(Run& run) {
  const RunParams& par = run.par;
  if (par.n_traits != 1 || par.model.indicQTL > 1) return;
  // With scaleT = 1 the chain ran on the centred and scaled phenotype: the
  // predictions go back to the observed scale (trait_stats keeps the observed
  // mean and variance), and the fit at the posterior mean is taken on the
  // chain's scale, where V and deviance_postmean live.
  const bool scaled = par.scaleT == 1;
  const double obs_mean = scaled ? par.trait_stats[0][0] : 0.0;
  const double obs_var = scaled ? par.trait_stats[0][1] : 1.0;
  auto observed_scale = [&](double y_hat) { return scaled ? obs_mean + std::sqrt(obs_var) * y_hat : y_hat; };
  double count = 0.0, ss = 0.0;
  for (const IndivRecord& ind : run.obs) {
    if (ind.y_status[0] != 1) continue;
    const double d = ind.y_obs[0] - observed_scale(ind.y_hat[0]);
    ss += d * d;
    count += 1.0;
  }
  const double mse = count > 0 ? ss / count : 0.0;
  const double V = par.var_err_postmean[0][0];
  const double loglik_at_mean = -0.5 * count * (std::log(V) + 1.837877) - ss / obs_var / (2.0 * V);
  const double D = -2.0 * loglik_at_mean;
  const double pD = par.deviance_postmean - D;
  const double DIC = 2.0 * par.deviance_postmean - D;

  CheckedOutFile os = OpenOrFail(run.work_path("prediction.csv"), std::ios::trunc);
  os << strfmt("\n; %s", GetTimeDateString().c_str());
  os << strfmt("\n; phenotype MSE      = %10.2lf", mse);
  os << strfmt("\n; postMean VarE      = %10.2lf", V);
  os << strfmt("\n; postMean LogLik    = %10.2lf", par.loglik_postmean);
  os << strfmt("\n; postMean Deviance  = %10.2lf", par.deviance_postmean);
  os << strfmt("\n; LogLik   @PostMean = %10.2lf", loglik_at_mean);
  os << strfmt("\n; Deviance @PostMean = %10.2lf", D);
  os << strfmt("\n; spiegelhalter pD   = %10.2lf", pD);
  os << strfmt("\n; spiegelhalter DIC  = %10.2lf", DIC);
  os << "\n\nID,yObs,yHat";
  for (const IndivRecord& ind : run.obs) {
    os << strfmt("\n%s", ind.name.c_str());
    for (int t = 0; t < par.n_traits; ++t) {
      if (ind.y_status[t] == 1)
        os << strfmt(",%.2lf", ind.y_obs[t]);
      else
        os << ",NA";
    }
    for (int t = 0; t < par.n_traits; ++t) os << strfmt(",%.2lf", observed_scale(ind.y_hat[t]));
  }
}

}  // namespace morvane
