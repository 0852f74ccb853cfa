// Small parameter, data and map files in a fresh temporary directory, and a
// run of the driver on them with the console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/morvane.h"
#include "driver/parameters.h"
#include "numlib/error.h"
#include "records/run.h"

#include "../support/files.h"

namespace morvane::testing {

using testsupport::ReadFile;
using testsupport::WriteFile;

inline std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// A fresh directory, removed at the end of its scope.
class TempDir : public testsupport::ScratchDir {
 public:
  TempDir() : ScratchDir("driver") {}
};

// A parameter file as keyword lines in order; set() replaces the line of a
// keyword (or appends it), remove() drops it, add() appends a raw line. Lines
// are keyed by their first word, except that "nmrkrC" lines are keyed as
// "mrkrC": morvane reads either spelling as one keyword (the post-processing
// stage only the first), so set("mrkrC", ...) replaces the default line.
class ParFile {
 public:
  ParFile() {
    for (const char* line :
         {"datafile test.dat", "mapfile test.map", "ncolT 2", "indiT 1 1", "namesT yield height", "ncolN 1",
          "indiN 0", "namesN block", "nchrom 2", "indiC 1 1", "nmrkrC 2 2", "indicQTL 1", "maximQTL 2",
          "priorQTL 1", "indicFPM 0", "maximFPM 0", "priorFPM 0", "indicTIM 0", "addGENE 2", "domGENE 0",
          "length 100", "thinning 10", "seed 4711"})
      add(line);
  }
  ParFile& set(const std::string& keyword, const std::string& line) {
    for (auto& [k, l] : lines_)
      if (k == keyword) {
        l = line;
        return *this;
      }
    lines_.emplace_back(keyword, line);
    return *this;
  }
  ParFile& remove(const std::string& keyword) {
    std::erase_if(lines_, [&](const auto& e) { return e.first == keyword; });
    return *this;
  }
  ParFile& add(const std::string& line) {
    std::string key = line.substr(0, line.find_first_of(" \t"));
    if (key == "nmrkrC") key = "mrkrC";
    lines_.emplace_back(key, line);
    return *this;
  }
  std::string text() const {
    std::string s = "; parameter file of a driver test\n";
    for (const auto& e : lines_) s += e.second + "\n";
    return s;
  }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// Three plants, one nuisance column, two traits, two linkage groups of two
// markers: 4 + 1 + 2 + 8 = 15 columns.
inline const char* kDataFile =
    "; cohort name p1 p2 block yield height  markers\n"
    "1 A 0 0 1 10.5 3.2   1 2  1 1   A C  1 2\n"
    "1 B 0 0 2 11.5 3.1   2 2  1 2   A A  2 2\n"
    "\n"
    "2 C A B 1 12.0 -     1 2  1 1   C C  1 1\n";

// A run that goes to the end: the chain writes the 100 samples the
// post-processing stage needs at least (1000 sweeps, thinning 10), and no QTL
// model is asked for, since the post-processing stage of a QTL-mapping run
// also reads the QTL samples. Use with kRunDataFile.
inline ParFile WholeRun() { return ParFile().set("indicQTL", "indicQTL 0").set("length", "length 1000"); }

// The columns of kDataFile with enough plants for the residual (co)variances
// to be sampled: four founders and eight offspring of two crosses.
inline const char* kRunDataFile =
    "; cohort name p1 p2 block yield height  markers\n"
    "1 A 0 0 1 10.5 3.2   1 2  1 1   A C  1 2\n"
    "1 B 0 0 2 11.5 3.1   2 2  1 2   A A  2 2\n"
    "1 D 0 0 1  9.8 3.4   1 1  2 2   C C  1 1\n"
    "1 E 0 0 2 10.9 2.9   1 2  1 2   A C  2 2\n"
    "2 C1 A B 1 12.0 -    1 2  1 1   C A  1 2\n"
    "2 C2 A B 2 11.1 3.3  2 2  1 2   A A  2 2\n"
    "2 C3 A B 1 10.2 3.0  1 2  1 2   C A  1 2\n"
    "2 C4 A B 2 11.8 3.6  2 2  1 1   A A  2 2\n"
    "2 C5 D E 1  9.9 3.1  1 1  2 1   C A  1 2\n"
    "2 C6 D E 2 10.4 2.8  1 2  2 2   C C  1 2\n"
    "2 C7 D E 1 11.0 3.5  1 2  2 1   C A  1 2\n"
    "2 C8 D E 2  9.6 -    1 1  2 2   C C  1 2\n";

inline const char* kMapFile = "group 1\nm1 0.0\nm2 10.0\ngroup 2\nm3 0.0\nm4 20.0\n";

struct Outcome {
  int status = 0;
  std::string message;  // text of the fatal error, if any
  std::string console;
};

// A run context on dir with the console captured.
class Session {
 public:
  explicit Session(const std::string& dir, const std::string& parfile = "morvane.par") {
    run_.console_output = &console_;
    run_.project_dirF = dir;
    run_.project_parF = parfile;
  }
  Run& run() { return run_; }
  template <class F>
  Outcome Do(F&& step) {
    Outcome out;
    try {
      step(run_);
    } catch (const FatalError& e) {
      out.status = 1;
      out.message = e.what();
    }
    out.console = console_.str();
    return out;
  }

 private:
  std::ostringstream console_;
  Run run_;
};

// For a run meant to go to the end: status 0, and samples written unless the
// run is in IBD mode (whose chain arrives with that mode).
inline void ExpectRunToTheEnd(const Outcome& out, const std::string& dir, bool ibd_mode = false) {
  EXPECT_EQ(out.status, 0) << out.message;
  if (!ibd_mode) {
    EXPECT_TRUE(std::filesystem::exists(dir + "/genpar.out"));
  }
}

// A directory with the given parameter file, the standard data and map files.
class DriverFiles : public TempDir {
 public:
  explicit DriverFiles(const ParFile& par = ParFile(), const std::string& data = kDataFile) {
    WriteFile(file("morvane.par"), par.text());
    WriteFile(file("test.dat"), data);
    WriteFile(file("test.map"), kMapFile);
  }
  std::string par_path() const { return file("morvane.par"); }
};

}  // namespace morvane::testing
