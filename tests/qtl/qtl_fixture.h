// Small QTL runs built in memory: individuals that are all founders (each
// carries its own two founder-allele labels, so a genotype is set through the
// labels' QTL alleles and stays consistent when alleles are relabelled),
// phenotypes simulated from known effects, and the moments the statistical
// tests compare against.
#pragma once

#include <cmath>
#include <sstream>
#include <vector>

#include "numlib/matrix.h"
#include "numlib/random.h"
#include "qtl/qtl.h"
#include "records/run.h"

namespace morvane::qtltest {

// Draws per statistical test; the sanitizer build runs fewer (with the same
// bounds in Monte-Carlo standard errors).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kDraws = 1500;
#else
inline constexpr int kDraws = 6000;
#endif

struct QtlRun {
  morvane::Run run;
  std::ostringstream con;

  // n founders, T traits, maximQTL slots (none in the model), residual
  // covariance R, prior codes add/dom.
  QtlRun(int n, int T, int maximQTL, int add, int dom, const dmatrix& R, uint32_t seed = 4711) {
    RunParams& par = run.par;
    par.n_individuals = n;
    par.n_traits = T;
    par.n_founders = n;
    par.n_founder_alleles = 2 * n;
    par.n_base_families = 1;
    par.maximQTL = maximQTL;
    par.addGENE = add;
    par.domGENE = dom;
    par.model.indicQTL = 1;
    par.founder_list.resize(static_cast<size_t>(n));
    run.obs.assign(static_cast<size_t>(n), IndivRecord{});
    for (int k = 0; k < n; ++k) {
      par.founder_list[static_cast<size_t>(k)] = k + 1;
      IndivRecord& ind = run.obs[static_cast<size_t>(k)];
      ind.name = "ind" + std::to_string(k + 1);
      ind.cohort = 1;
      ind.y_status.assign(static_cast<size_t>(T), 1);
      for (dvector* v : {&ind.y, &ind.y_obs, &ind.y_hat, &ind.tim_effect, &ind.tim_dom_effect})
        v->assign(static_cast<size_t>(T), 0.0);
    }
    par.nuis_effects = allocmatrix(1, T);
    par.var_err = R;
    par.var_err_inv = R;
    matinvert(par.var_err_inv, T);
    dmatrix L = R;
    chol(L, T);
    par.logdet_var_err = 0.0;
    for (int t = 0; t < T; ++t) par.logdet_var_err += 2.0 * std::log(L[t][t]);
    par.var_phen = allocmatrix(T, T);
    par.varPOA = allocmatrix(T, T);
    par.varPOD = allocmatrix(T, T);
    par.var_qtl = allocmatrix(T, T);
    par.mean_prior_mean.assign(static_cast<size_t>(T), 0.0);
    par.mean_prior_var.assign(static_cast<size_t>(T), 100.0);
    for (int t = 0; t < T; ++t) par.var_phen[t][t] = 10.0;
    InitBoundaries(run.boundary, T);
    for (int t = 0; t < T; ++t) {
      run.boundary.lower_sd[t] = -10.0;
      run.boundary.upper_sd[t] = 10.0;
    }
    InitQTL(run, 1, n, n, 0, T, 0, maximQTL);
    InitTempQTL(run);
    for (GeneRecord& g : run.gene)
      for (int k = 0; k < n; ++k) {
        g.fpa[0][static_cast<size_t>(k)] = 2 * k;
        g.fpa[1][static_cast<size_t>(k)] = 2 * k + 1;
      }
    run.rng.init_genrand(seed);
    run.console_output = &con;
  }

  GeneRecord& gene(int q) { return run.gene[static_cast<size_t>(q)]; }

  // Puts slot q in the model with the given genotype of every individual.
  void AddToModel(int q, const std::vector<int>& genotypes) {
    GeneRecord& g = gene(q);
    g.status = 1;
    for (size_t k = 0; k < genotypes.size(); ++k) {
      g.pqa[2 * k] = g_al[0][genotypes[k]][0];
      g.pqa[2 * k + 1] = g_al[0][genotypes[k]][1];
      g.genotype[k] = static_cast<std::int8_t>(genotypes[k]);
    }
    ++run.par.n_qtl;
  }

  void SetEffects(int q, const dvector& a, const dvector& d) {
    for (int t = 0; t < run.par.n_traits; ++t) {
      gene(q).gtp_par[1][t] = a[t];
      gene(q).gtp_par[2][t] = d[t];
    }
    GtpPar2GtpMeanAll(run, q);
  }

  // Stores phenotypes y_obs and sets the working phenotypes to y_obs minus
  // the overall mean and the current means of every QTL in the model.
  void SetPhenotypes(const dmatrix& y) {
    for (size_t k = 0; k < run.obs.size(); ++k) {
      IndivRecord& ind = run.obs[k];
      for (int t = 0; t < run.par.n_traits; ++t) {
        ind.y_obs[t] = y[k][t];
        ind.y[t] = y[k][t] - run.par.nuis_effects[0][t];
      }
    }
    for (size_t q = 0; q < run.gene.size(); ++q)
      if (run.gene[q].status != 0) SubQTL(run, static_cast<int>(q));
  }
};

// Random genotypes 0..3 with equal frequencies.
inline std::vector<int> RandomGenotypes(Rng& sim, int n) {
  std::vector<int> g(static_cast<size_t>(n));
  for (int& v : g) v = static_cast<int>(sim.genrand_int32() % 4);
  return g;
}

// Correlated normal residual: L z with L the Cholesky factor of R.
inline dvector Residual(Rng& sim, const dmatrix& R) {
  const int T = static_cast<int>(R.size());
  dmatrix L = R;
  chol(L, T);
  dvector z(static_cast<size_t>(T)), e(static_cast<size_t>(T), 0.0);
  for (double& v : z) v = gasdev(sim);
  for (int t = 0; t < T; ++t)
    for (int u = 0; u <= t; ++u) e[t] += L[t][u] * z[u];
  return e;
}

// Running first and second moments of a vector of draws.
struct Moments {
  explicit Moments(int dim) : n(0), sum(static_cast<size_t>(dim), 0.0), cross(allocmatrix(dim, dim)) {}
  void Add(const dvector& x) {
    ++n;
    for (size_t i = 0; i < x.size(); ++i) {
      sum[i] += x[i];
      for (size_t j = 0; j < x.size(); ++j) cross[i][j] += x[i] * x[j];
    }
  }
  double Mean(int i) const { return sum[i] / n; }
  double Cov(int i, int j) const { return cross[i][j] / n - Mean(i) * Mean(j); }
  int n;
  dvector sum;
  dmatrix cross;
};

// Monte-Carlo standard error of the mean of a chain by batch means.
inline double BatchMeansSE(const std::vector<double>& x, int batches = 25) {
  const size_t per = x.size() / static_cast<size_t>(batches);
  std::vector<double> means(static_cast<size_t>(batches), 0.0);
  double grand = 0.0;
  for (int b = 0; b < batches; ++b) {
    for (size_t i = 0; i < per; ++i) means[static_cast<size_t>(b)] += x[static_cast<size_t>(b) * per + i];
    means[static_cast<size_t>(b)] /= static_cast<double>(per);
    grand += means[static_cast<size_t>(b)];
  }
  grand /= batches;
  double ss = 0.0;
  for (double m : means) ss += (m - grand) * (m - grand);
  return std::sqrt(ss / (batches - 1) / batches);
}

inline double MeanOf(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}

// Inverse of a small matrix by the numeric library (the reference posteriors
// of the tests are built from sums over records, not from the samplers'
// normal equations).
inline dmatrix Inverse(dmatrix A) {
  matinvert(A, static_cast<int>(A.size()));
  return A;
}


// Descendant lists of a pedigree in memory as the pedigree reader stores
// them: per individual its descendants in ascending order, the first entry
// negated, desc_first 1-based (0 without descendants), from parent1 and
// inbred_source of individuals listed parents first.
inline void BuildDescendantLists(Run& run) {
  const int n = static_cast<int>(run.obs.size());
  run.par.desc_list.clear();
  std::vector<char> below(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    for (char& c : below) c = 0;
    below[static_cast<size_t>(k)] = 1;
    std::vector<int> desc;
    for (int d = k + 1; d < n; ++d) {
      const IndivRecord& ind = run.obs[static_cast<size_t>(d)];
      const int a = ind.parent1 - 1, b = ind.inbred_source - 1;
      if ((a >= 0 && below[static_cast<size_t>(a)]) || (b >= 0 && below[static_cast<size_t>(b)])) {
        below[static_cast<size_t>(d)] = 1;
        desc.push_back(d + 1);
      }
    }
    run.obs[static_cast<size_t>(k)].desc_first = 0;
    if (desc.empty()) continue;
    run.obs[static_cast<size_t>(k)].desc_first = static_cast<int>(run.par.desc_list.size()) + 1;
    desc[0] = -desc[0];
    run.par.desc_list.insert(run.par.desc_list.end(), desc.begin(), desc.end());
  }
  run.par.desc_list.push_back(-1);
}

}  // namespace morvane::qtltest
