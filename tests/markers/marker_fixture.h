// Small pedigrees with marker scores for the marker tests: a Run built as the
// data-file reader leaves it (parents, raw allele scores, pedigree text), in
// a fresh temporary working directory, with the console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/run.h"

namespace morvane::test {

struct PedLine {
  std::string name;
  std::string p1;      // "0" unknown
  std::string p2;      // "0", a name, "SELFED", "DBHPLD" or "INBRED"
  std::string scores;  // two scores per marker, blank separated
};

// A raw score as the data-file reader stores it: "-", "*" and "0" missing,
// "$" putative null, "$$" confirmed null, one nucleotide letter 1..5 (marks
// the locus as SNP), else an integer.
inline int raw_score(const std::string& s, bool& snp) {
  if (s == "-" || s == "*" || s == "N" || s == "n") return 0;
  if (s == "$") return -1;
  if (s == "$$") return -2;
  if (s.size() == 1) {
    const std::string letters = "acgtb";
    const auto k = letters.find(static_cast<char>(std::tolower(static_cast<unsigned char>(s[0]))));
    if (k != std::string::npos) {
      snp = true;
      return static_cast<int>(k) + 1;
    }
  }
  return std::atoi(s.c_str());
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "mkXXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fills the marker scores of every individual from its score text.
inline void set_scores(Run& run, const std::vector<PedLine>& lines) {
  const size_t ni = lines.size();
  for (size_t i = 0; i < ni; ++i) {
    std::istringstream in(lines[i].scores);
    std::string a, b;
    for (MarkerLocus& L : run.mrkrlcs) {
      ASSERT_TRUE(static_cast<bool>(in >> a >> b)) << "scores of " << lines[i].name;
      bool snp = false;
      L.allele1[i] = raw_score(a, snp);
      L.allele2[i] = raw_score(b, snp);
      if (snp) L.is_snp = 1;
    }
  }
}

// Builds the run. Marker m is "M<m+1>" on one included linkage group at
// 10 cM spacing, unless names are given.
inline void build_run(Run& run, const std::vector<PedLine>& lines, int n_markers, const std::string& dir,
                      std::ostream& console) {
  const int ni = static_cast<int>(lines.size());
  run.console_output = &console;
  run.project_dirF = dir;
  run.par.n_individuals = ni;
  run.par.n_markers = n_markers;
  run.par.nullalleleP = "$";
  run.par.nullalleleC = "$$";
  run.par.datafile = "data.dat";
  run.obs.assign(static_cast<size_t>(ni), IndivRecord());
  auto find = [&](const std::string& name) {
    for (int j = 0; j < ni; ++j)
      if (lines[static_cast<size_t>(j)].name == name) return j + 1;
    return 0;
  };
  std::string pnt;
  for (int i = 0; i < ni; ++i) {
    const PedLine& l = lines[static_cast<size_t>(i)];
    IndivRecord& r = run.obs[static_cast<size_t>(i)];
    r.name = l.name;
    r.cohort = 1;
    r.parent1 = l.p1 == "0" ? 0 : find(l.p1);
    if (l.p2 == "SELFED" || (l.p2 == "INBRED" && r.parent1 > 0)) {
      r.parent2 = kSelfed;
      r.inbred_source = r.parent1;
      run.par.inbred_population = 1;
    } else if (l.p2 == "DBHPLD") {
      r.parent2 = kDoubledHaploid;
      r.inbred_source = r.parent1;
      run.par.inbred_population = 1;
    } else if (l.p2 == "INBRED") {
      r.parent2 = kInbred;
      run.par.inbred_population = 1;
    } else {
      r.parent2 = l.p2 == "0" ? 0 : find(l.p2);
      r.inbred_source = r.parent2;
    }
    pnt += "1 \t" + l.name + " \t" + l.p1 + " \t" + l.p2 + " \n";
  }
  run.PNTstring = pnt;
  run.par.pnt_ready = 1;

  run.chr.assign(1, ChromRecord());
  run.chr[0].name = "LG1";
  run.chr[0].included = 1;
  run.chr[0].n_loci = n_markers;
  run.chr[0].first_marker = 0;
  run.chr[0].last_marker = n_markers - 1;
  run.par.max_alleles = 4;
  run.par.n_individuals = ni;
  run.par.n_markers = n_markers;
  InitMarkers(run, n_markers, 4);
  run.par.merged_loci.assign(static_cast<size_t>(n_markers), ivector(2, -1));
  run.par.merged_pos.assign(static_cast<size_t>(n_markers), 0.0);
  for (int m = 0; m < n_markers; ++m) {
    MarkerLocus& L = run.mrkrlcs[static_cast<size_t>(m)];
    L.name = "M" + std::to_string(m + 1);
    L.group = 0;
    L.genome_pos = 100.0 + 0.1 * m;
  }
  set_scores(run, lines);
}

// Splits the markers into consecutive included linkage groups of the given
// sizes (group g holds "LG<g+1>"; positions 100(g+1) + 0.1 per marker).
inline void set_groups(Run& run, const std::vector<int>& sizes) {
  run.chr.assign(sizes.size(), ChromRecord());
  int first = 0;
  for (size_t g = 0; g < sizes.size(); ++g) {
    ChromRecord& c = run.chr[g];
    c.name = "LG" + std::to_string(g + 1);
    c.included = 1;
    c.n_loci = sizes[g];
    c.first_marker = first;
    c.last_marker = first + sizes[g] - 1;
    for (int m = first; m <= c.last_marker; ++m) {
      MarkerLocus& L = run.mrkrlcs[static_cast<size_t>(m)];
      L.group = static_cast<int>(g);
      L.genome_pos = 100.0 * static_cast<double>(g + 1) + 0.1 * (m - first);
    }
    c.first_pos = run.mrkrlcs[static_cast<size_t>(first)].genome_pos;
    c.last_pos = run.mrkrlcs[static_cast<size_t>(c.last_marker)].genome_pos;
    first += sizes[g];
  }
}

// A test case owning its run, directory and console.
struct MarkerCase {
  TempDir dir;
  std::ostringstream console;
  Run run;
  MarkerCase(const std::vector<PedLine>& lines, int n_markers) {
    build_run(run, lines, n_markers, dir.path(), console);
  }
  std::string log() const { return read_file(dir.path() + "/marker.log"); }
  std::string file(const std::string& name) const { return read_file(dir.path() + "/" + name); }
  const MarkerLocus& locus(int m) const { return run.mrkrlcs[static_cast<size_t>(m)]; }
  int index(const std::string& name) const {
    for (size_t i = 0; i < run.obs.size(); ++i)
      if (run.obs[i].name == name) return static_cast<int>(i);
    return -1;
  }
  int code(int m, const std::string& name) const { return locus(m).error_code[static_cast<size_t>(index(name))]; }
  std::pair<int, int> genotype(int m, const std::string& name) const {
    const auto i = static_cast<size_t>(index(name));
    return {locus(m).allele1[i], locus(m).allele2[i]};
  }
};

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace morvane::test
