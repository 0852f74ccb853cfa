// Small runs of the finite polygenic model built in memory: a pedigree given
// as (parent1, parent2, phenotype status, phenotype) per plant, one trait,
// the model's records created as the driver creates them, and genes placed
// with known effects and frequencies.
#pragma once

#include <cmath>
#include <sstream>
#include <vector>

#include "fpm/fpm.h"
#include "numlib/matrix.h"
#include "numlib/random.h"
#include "qtl/gene_set.h"
#include "qtl/qtl.h"
#include "records/run.h"

namespace morvane::fpmtest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kScale = 4;  // the sanitizer build runs a quarter of the draws
#else
inline constexpr int kScale = 1;
#endif

struct Plant {
  int p1 = 0, p2 = 0;  // 1-based parents; p2 may be kSelfed, kDoubledHaploid, kInbred
  int status = 1;      // 1 observed, 9 no phenotype
  double y = 0.0;
};

struct FpmRun {
  morvane::Run run;
  std::ostringstream con;

  FpmRun(const std::vector<Plant>& plants, int indicFPM, int maximFPM, int code, double var_err = 1.0,
         uint32_t seed = 4711, int T = 1) {
    RunParams& par = run.par;
    const int n = static_cast<int>(plants.size());
    par.n_individuals = n;
    par.n_traits = T;
    par.model.indicFPM = indicFPM;
    par.maximFPM = maximFPM;
    par.addGENE = par.addFPM = code;
    par.domGENE = par.domFPM = code;
    par.n_base_families = 1;
    par.cohort_has_founders = {1};
    par.n_cohorts = 1;
    run.obs.assign(static_cast<size_t>(n), IndivRecord{});
    for (int k = 0; k < n; ++k) {
      const Plant& p = plants[static_cast<size_t>(k)];
      IndivRecord& ind = run.obs[static_cast<size_t>(k)];
      ind.name = "P" + std::to_string(k + 1);
      ind.parent1 = p.p1;
      ind.parent2 = p.p1 == 0 ? (p.p2 == kInbred ? kInbred : 0) : p.p2;
      ind.inbred_source = p.p1 == 0 ? 0 : p.p2 > 0 ? p.p2 : p.p1;
      ind.cohort = 1;
      ind.y_status.assign(static_cast<size_t>(T), p.status);
      for (dvector* v : {&ind.y, &ind.y_obs, &ind.y_hat, &ind.tim_effect, &ind.tim_dom_effect})
        v->assign(static_cast<size_t>(T), p.y);
      if (p.p1 == 0) par.founder_list.push_back(k + 1);
    }
    par.n_founders = static_cast<int>(par.founder_list.size());
    par.n_founder_alleles = 2 * par.n_founders;
    BuildDescendants();
    par.nuis_effects = allocmatrix(1, T);
    par.var_err = allocmatrix(T, T);
    par.var_err_inv = allocmatrix(T, T);
    for (int t = 0; t < T; ++t) {
      par.var_err[t][t] = var_err;
      par.var_err_inv[t][t] = 1.0 / var_err;
    }
    par.logdet_var_err = T * std::log(var_err);
    par.var_phen = allocmatrix(T, T);
    par.varPOA = allocmatrix(T, T);
    par.varPOD = allocmatrix(T, T);
    par.var_qtl = allocmatrix(T, T);
    par.var_fpm = allocmatrix(T, T);
    par.mean_prior_mean.assign(static_cast<size_t>(T), 0.0);
    par.mean_prior_var.assign(static_cast<size_t>(T), 100.0);
    for (int t = 0; t < T; ++t) {
      par.var_phen[t][t] = 2.0;
      par.varPOA[t][t] = 0.5;
      par.varPOD[t][t] = 0.2;
    }
    InitBoundaries(run.boundary, T);
    for (int t = 0; t < T; ++t) {
      run.boundary.lower_sd[t] = -10.0;
      run.boundary.upper_sd[t] = 10.0;
    }
    run.boundary.freq_lower = 0.05;
    run.boundary.freq_upper = 0.95;
    run.rng.init_genrand(seed);
    run.console_output = &con;
    run.REDprint = 1;
    InitFPM(run);
  }

  // Descendant lists as the pedigree reader stores them.
  void BuildDescendants() {
    RunParams& par = run.par;
    const int n = static_cast<int>(run.obs.size());
    par.desc_list.clear();
    for (int k = 0; k < n; ++k) {
      std::vector<char> below(static_cast<size_t>(n), 0);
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
      run.obs[static_cast<size_t>(k)].desc_first = static_cast<int>(par.desc_list.size()) + 1;
      desc[0] = -desc[0];
      par.desc_list.insert(par.desc_list.end(), desc.begin(), desc.end());
    }
    par.desc_list.push_back(-1);
  }

  // Places one gene (next slot) with effects a, d and allele-0 frequency p,
  // founder alleles from p and Mendelian origins, and takes its means off
  // the working phenotypes. Returns the slot.
  int AddGene(double a, double d, double p) {
    GeneSetScope scope(run);
    const int q = AppendGeneSlot(run);
    GeneRecord& g = run.gene[static_cast<size_t>(q)];
    g.status = 1;
    for (int t = 0; t < run.par.n_traits; ++t) {
      g.gtp_par[1][t] = a;
      g.gtp_par[2][t] = d;
    }
    g.allele_freq[0] = {p, 1.0 - p};
    GtpPar2GtpMeanAll(run, q);
    SampleAlleleFounderPrior(run, q);
    SampleAlleleOrigin(run, q, 0);
    SubQTL(run, q);
    ++run.par.n_qtl;  // n_fpm while the scope lives
    return q;
  }
};

// Two outbred founders A, B; full sibs C, D; their child E; C selfed gives F.
inline std::vector<Plant> TinyPedigree(bool inbred_founders, bool phenotypes) {
  const int s = phenotypes ? 1 : 9;
  const int f2 = inbred_founders ? kInbred : 0;
  return {{0, f2, s, 1.2}, {0, f2, s, -0.8}, {1, 2, s, 0.5}, {1, 2, s, 1.9}, {3, 4, s, -1.1}, {3, kSelfed, s, 0.3}};
}

// Monte-Carlo standard error of the mean of a chain by batch means.
inline double BatchSE(const std::vector<double>& x, int batches = 25) {
  const size_t per = x.size() / static_cast<size_t>(batches);
  std::vector<double> m(static_cast<size_t>(batches), 0.0);
  double grand = 0.0;
  for (int b = 0; b < batches; ++b) {
    for (size_t i = 0; i < per; ++i) m[static_cast<size_t>(b)] += x[static_cast<size_t>(b) * per + i];
    m[static_cast<size_t>(b)] /= static_cast<double>(per);
    grand += m[static_cast<size_t>(b)];
  }
  grand /= batches;
  double ss = 0.0;
  for (double v : m) ss += (v - grand) * (v - grand);
  return std::sqrt(ss / (batches - 1) / batches);
}

inline double Mean(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v;
  return x.empty() ? 0.0 : s / static_cast<double>(x.size());
}

}  // namespace morvane::fpmtest
