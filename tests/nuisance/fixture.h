// Small runs built in memory for the nuisance tests: individuals with
// phenotypes and nuisance class codes, as the data reader leaves them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "numlib/format.h"
#include "numlib/matrix.h"
#include "numlib/random.h"
#include "records/run.h"

namespace morvane::fixture {

// A fresh directory for the files of the running test.
inline std::string TestDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string("morvane_") + info->test_suite_name() + "_" + info->name();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// A run with n_ind individuals, n_traits traits and one nuisance column per
// entry of indicators (the indiN value of that column). Every individual is
// phenotyped (y_status 1, y 0), has class code 1 in every column, the
// console goes to `console` and files go to a fresh directory of the test.
inline void SetUpRun(Run& run, std::ostream& console, int n_ind, int n_traits, const std::vector<int>& indicators,
                     uint32_t seed = 4711) {
  RunParams& par = run.par;
  par.n_individuals = n_ind;
  par.n_traits = n_traits;
  par.ncolT = n_traits;
  par.n_nuisance = static_cast<int>(indicators.size()) + 1;
  par.indiN = allocintmat(par.n_nuisance, n_traits);
  par.namesN.assign(1, "FACTOR0");
  for (size_t k = 0; k < indicators.size(); ++k) {
    for (int t = 0; t < n_traits; ++t) par.indiN[k + 1][t] = indicators[k];
    par.namesN.push_back("nuisance" + std::to_string(k + 1));
  }
  par.nuis_first_level.assign(par.n_nuisance, -1);
  par.nuis_last_level.assign(par.n_nuisance, -1);
  par.length = 100;
  par.thinning = 1;
  par.writeGTP = "NONE";
  run.obs.assign(n_ind, IndivRecord{});
  for (int i = 0; i < n_ind; ++i) {
    IndivRecord& ind = run.obs[i];
    ind.name = "ind" + std::to_string(i + 1);
    ind.X_nuis.assign(par.n_nuisance, 1);
    ind.y_status.assign(n_traits, 1);
    for (dvector* v : {&ind.y, &ind.y_obs, &ind.y_hat, &ind.tim_effect, &ind.tim_dom_effect})
      v->assign(n_traits, 0.0);
  }
  run.rng.init_genrand(seed);
  run.console_output = &console;
  run.project_dirF = TestDir();
}

// Sets an observed phenotype as the data reader stores it.
inline void SetPhenotype(IndivRecord& ind, int t, double v) {
  ind.y[t] = v;
  ind.y_obs[t] = v;
  ind.y_status[t] = 1;
}

// Monte-Carlo standard error of the mean of a chain by batch means.
inline double BatchMeansSE(const std::vector<double>& x, int batches = 20) {
  const size_t per = x.size() / batches;
  double grand = 0.0;
  std::vector<double> means(batches, 0.0);
  for (int b = 0; b < batches; ++b) {
    for (size_t i = 0; i < per; ++i) means[b] += x[b * per + i];
    means[b] /= per;
    grand += means[b];
  }
  grand /= batches;
  double ss = 0.0;
  for (double m : means) ss += (m - grand) * (m - grand);
  return std::sqrt(ss / (batches - 1) / batches);
}

inline double Mean(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v;
  return s / x.size();
}

inline double Sd(const std::vector<double>& x) {
  const double m = Mean(x);
  double s = 0.0;
  for (double v : x) s += (v - m) * (v - m);
  return std::sqrt(s / (x.size() - 1));
}

// Numbers of sweeps of the statistical tests; the sanitizer build runs the
// same tests on shorter chains (with wider Monte-Carlo error bounds).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kBurnIn = 100;
inline constexpr int kSamples = 600;
#else
inline constexpr int kBurnIn = 200;
inline constexpr int kSamples = 2000;
#endif

}  // namespace morvane::fixture
