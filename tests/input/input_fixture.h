// Small runs for the input tests: a temporary working directory, the par
// fields the parameter reader and the data-file pre-scan would set, and
// records sized as the run creates them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "input/input.h"
#include "input/input_text.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "records/run.h"

namespace morvane::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvane_input_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ + "/" + name, std::ios::trunc) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

 private:
  std::string path_;
};

// Column layout and settings of a data file.
struct Layout {
  ivector indiN;         // one value per nuisance column
  ivector indiT = {1};   // one value per trait column
  ivector indiC, mrkrC;  // per linkage group
  std::string misvalT;
  std::string writeGTP = "NONE";
  int absorbFP = 0;
  int indicQTL = 0;
  int REDprint = 0;
};

// A run in dir with the given layout, records sized for the data text (when
// given, written as "data.dat"), as the parameter reader and its pre-scan
// leave them.
struct TestRun {
  TempDir dir;
  Run run;
  std::ostringstream out;

  explicit TestRun(const Layout& lay = Layout(), const std::string& data = std::string()) {
    run.console_output = &out;
    run.project_dirF = dir.path();
    run.REDprint = lay.REDprint;
    RunParams& par = run.par;
    par.mapfile = "map.txt";
    par.datafile = "data.dat";
    par.ncolT = static_cast<int>(lay.indiT.size());
    par.indiT = lay.indiT;
    par.n_traits = static_cast<int>(std::count(lay.indiT.begin(), lay.indiT.end(), 1));
    par.n_nuisance = static_cast<int>(lay.indiN.size()) + 1;
    par.indiN.assign(static_cast<size_t>(par.n_nuisance), ivector(static_cast<size_t>(par.n_traits), 0));
    for (size_t k = 0; k < lay.indiN.size(); ++k)
      std::fill(par.indiN[k + 1].begin(), par.indiN[k + 1].end(), lay.indiN[k]);
    par.nchrom = static_cast<int>(lay.indiC.size());
    par.n_markers = 0;
    for (size_t g = 0; g < lay.indiC.size(); ++g) par.n_markers += lay.indiC[g] * lay.mrkrC[g];
    par.misvalT = lay.misvalT;
    par.writeGTP = lay.writeGTP;
    par.nullalleleP = "$";
    par.nullalleleC = "$$";
    par.absorbFP = lay.absorbFP;
    par.model.indicQTL = lay.indicQTL;
    InitChrom(run, lay.indiC, lay.mrkrC);
    set_data(data);
  }

  // Writes the data file and sizes the records for it as the pre-scan does.
  void set_data(const std::string& data) {
    RunParams& par = run.par;
    dir.write("data.dat", data);
    TextLines text;
    load_clean_lines(dir.path() + "/data.dat", text);
    par.n_individuals = static_cast<int>(text.lines.size());
    std::set<int> cohorts, base;
    std::vector<std::string_view> items;
    for (auto line : text.lines) {
      first_items(line, 3, items);
      if (items.size() < 3) continue;
      const int code = lead_int(items[0]);
      if (code != 0 && code != -1) cohorts.insert(code);
      if ((items[2] == "0" || items[2] == "*" || items[2] == "-") && code != 0) base.insert(code);
    }
    par.n_cohorts = static_cast<int>(cohorts.size());
    par.n_base_families = static_cast<int>(base.size());
    InitIndividuals(run, par.n_individuals, par.n_traits, par.n_nuisance, par.n_markers, par.maximQTL);
    InitMarkers(run, par.n_markers, 4);
  }

  // Runs f and returns the FatalError text ("" when nothing was thrown).
  template <class F>
  std::string error_of(F f) {
    try {
      f();
    } catch (const FatalError& e) {
      return e.what();
    }
    return std::string();
  }

  int number_of(const std::string& name) const {
    for (size_t i = 0; i < run.obs.size(); ++i)
      if (run.obs[i].name == name) return static_cast<int>(i) + 1;
    return 0;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& o : run.obs) v.push_back(o.name);
    return v;
  }
};

// Text of a fixture file in tests/data/input.
inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(MORVANE_TEST_DATA) + "/input/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace morvane::testing
