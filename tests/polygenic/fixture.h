// Small pedigrees built in memory for the polygenic tests, linked as the
// pedigree reader leaves them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/files.h"
#include "input/input.h"
#include "numlib/matrix.h"
#include "polygenic/polygenic.h"
#include "records/run.h"

namespace morvane::polyfixture {

// One plant: name, parents by name ("0" unknown, or a designation code as
// text: "INBRED", "SELFED", "DBHPLD"), phenotyped or not.
struct Plant {
  std::string name, p1, p2;
  bool phenotyped = true;
  int cohort = 1;
};

// A run with the plants in the given (sorted) order, n_traits traits, every
// phenotype 0 and status 1 (9 for plants without phenotype), variances set to
// the identity and the console captured.
inline void BuildRun(Run& run, std::ostream& console, const std::vector<Plant>& plants, int n_traits = 1,
                     uint32_t seed = 4711) {
  RunParams& par = run.par;
  const int n = static_cast<int>(plants.size());
  par.n_individuals = n;
  par.n_traits = n_traits;
  par.ncolT = n_traits;
  par.writeGTP = "NONE";
  par.thinning = 1;
  par.length = 10;
  par.n_nuisance = 1;
  par.indiN = allocintmat(1, n_traits);
  par.nuis_effects = allocmatrix(1, n_traits);
  for (dmatrix* m : {&par.var_err, &par.var_tim, &par.var_tim_dom, &par.var_phen}) {
    *m = allocmatrix(n_traits, n_traits);
    for (int t = 0; t < n_traits; ++t) (*m)[t][t] = 1.0;
  }
  for (int t = 0; t < n_traits; ++t) par.var_phen[t][t] = 1e6;
  std::map<std::string, int> number;
  run.obs.assign(static_cast<size_t>(n), IndivRecord{});
  int founders = 0;
  for (int i = 0; i < n; ++i) {
    const Plant& p = plants[static_cast<size_t>(i)];
    IndivRecord& o = run.obs[static_cast<size_t>(i)];
    o.name = p.name;
    o.cohort = p.cohort;
    o.parent1 = p.p1 == "0" ? 0 : number.at(p.p1);
    if (p.p2 == "INBRED") {
      o.parent2 = o.parent1 == 0 ? kInbred : kSelfed;
      par.inbred_population = 1;
    } else if (p.p2 == "SELFED") {
      o.parent2 = kSelfed;
      par.inbred_population = 1;
    } else if (p.p2 == "DBHPLD") {
      o.parent2 = kDoubledHaploid;
      par.inbred_population = 1;
    } else {
      o.parent2 = p.p2 == "0" ? 0 : number.at(p.p2);
    }
    if (o.parent1 == 0) {
      ++founders;
      par.founder_list.push_back(i + 1);
    }
    o.y_status.assign(static_cast<size_t>(n_traits), p.phenotyped ? 1 : 9);
    for (dvector* v : {&o.y, &o.y_obs, &o.y_hat, &o.tim_effect, &o.tim_dom_effect}) v->assign(static_cast<size_t>(n_traits), 0.0);
    number[p.name] = i + 1;
  }
  par.n_founders = founders;
  run.console_output = &console;
  run.project_dirF = testsupport::TempDir("polygenic");
  run.rng.init_genrand(seed);
  IdentifyProgeny(run);
}

// Dense additive relationships of all plants by the tabular method, every
// plant with two known parents (parent2 may equal parent1) or none.
inline dmatrix TabularA(const std::vector<std::pair<int, int>>& parents) {
  const int n = static_cast<int>(parents.size());
  dmatrix A = allocmatrix(n, n);
  for (int j = 0; j < n; ++j) {
    const auto [s, d] = parents[static_cast<size_t>(j)];
    for (int k = 0; k < j; ++k) {
      const double a = s < 0 ? 0.0 : 0.5 * (A[k][s] + A[k][d]);
      A[j][k] = A[k][j] = a;
    }
    A[j][j] = 1.0 + (s < 0 ? 0.0 : 0.5 * A[s][d]);
  }
  return A;
}

// Dense A^-1 of the model.
inline dmatrix DenseAinv(const TimWork& tw) {
  const int n = static_cast<int>(tw.listNRMa.size());
  dmatrix M = allocmatrix(n, n);
  for (int j = 0; j < n; ++j)
    for (SparseMat::InnerIterator it(tw.Ainv, j); it; ++it) M[it.row()][j] = it.value();
  return M;
}

// Dense A of the model, column by column.
inline dmatrix DenseA(const TimWork& tw) {
  const int n = static_cast<int>(tw.listNRMa.size());
  dmatrix A = allocmatrix(n, n);
  dvector x, y;
  for (int j = 0; j < n; ++j) {
    NRMaColumn(tw, j, x, y);
    for (int i = 0; i < n; ++i) A[i][j] = x[i];
  }
  return A;
}

inline double Mean(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}

inline double Var(const std::vector<double>& x) {
  const double m = Mean(x);
  double s = 0.0;
  for (double v : x) s += (v - m) * (v - m);
  return s / static_cast<double>(x.size() - 1);
}

// Standard error of the mean of a chain by batch means.
inline double BatchSE(const std::vector<double>& x, int batches = 25) {
  const size_t per = x.size() / static_cast<size_t>(batches);
  std::vector<double> means;
  for (int b = 0; b < batches; ++b) {
    double s = 0.0;
    for (size_t i = 0; i < per; ++i) s += x[static_cast<size_t>(b) * per + i];
    means.push_back(s / static_cast<double>(per));
  }
  return std::sqrt(Var(means) / batches);
}

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kDraws = 4000;
#else
inline constexpr int kDraws = 20000;
#endif

}  // namespace morvane::polyfixture
