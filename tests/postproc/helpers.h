// Test helpers: a private temporary run directory and writers of small sample
// files in the layouts the sampler writes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "numlib/format.h"
#include "postproc/tallyra.h"

namespace morvane::testing {

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "postproc_XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// genpar.out rows: `cols` holds, per row, the columns after the
// log-likelihood (means, residual, TIM, nQTL, QTL, nFPM, FPM, nuisance
// variances) for n_traits traits; iterations are thinning, 2*thinning, ...
inline std::string GenparText(const std::vector<std::vector<double>>& rows, int n_traits, int thinning = 10) {
  const int c = n_traits * (n_traits + 1) / 2;
  std::string s = "\n;Comments are preceded by semicolon sign";
  for (size_t r = 0; r < rows.size(); ++r) {
    s += strfmt("\n %8d", static_cast<int>(r + 1) * thinning);
    s += strfmt(" %12.3lf ", -100.0 - static_cast<double>(r % 7));
    for (size_t j = 0; j < rows[r].size(); ++j) {
      int jj = static_cast<int>(j);
      if (jj == n_traits + 2 * c)
        s += strfmt(" %2d", static_cast<int>(rows[r][j]));
      else if (jj == n_traits + 3 * c + 1)
        s += strfmt(" %3d", static_cast<int>(rows[r][j]));
      else
        s += strfmt(" %9.4lf", rows[r][j]);
    }
  }
  return s;
}

// One-trait genpar rows with the given mean and residual-variance series and
// every other column zero.
inline std::vector<std::vector<double>> OneTraitRows(const std::vector<double>& mean, const std::vector<double>& verr) {
  std::vector<std::vector<double>> rows(mean.size(), std::vector<double>(7, 0.0));
  for (size_t r = 0; r < mean.size(); ++r) {
    rows[r][0] = mean[r];
    rows[r][1] = verr[r];
  }
  return rows;
}

// Minimal parameter file for the post-processing stage.
inline std::string ParText(const std::string& extra = "") {
  return "datafile data.dat\n"
         "mapfile  map.dat\n"
         "ncolT 1\nindiT 1\nncolN 1\nindiN 0\n"
         "nchrom 2\nindiC 1 1\nnmrkrC 3 2\n"
         "indicQTL 0\nmaximQTL 3\npriorQTL 1.0\n"
         "indicFPM 0\nmaximFPM 0\npriorFPM 0\nindicTIM 0\n"
         "addGENE 1\ndomGENE 1\n" +
         extra;
}

}  // namespace morvane::testing
