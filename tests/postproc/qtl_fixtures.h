// Test fixtures for the QTL inference: a run directory with a parameter file
// and a map, QTL samples given per sample as lists of QTL, and writers of the
// sample files in both layouts the sampler writes (full slots, concise).
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "helpers.h"
#include "numlib/format.h"
#include "postproc/tallyra.h"

namespace morvane::testing {

// One sampled QTL: linkage group (1-based), position (cM), frequency of Q,
// additive and dominance effect (one trait) and the genotype codes of the
// selected individuals.
struct Q {
  int group = 1;
  double cm = 0.0;
  double freq = 0.5;
  double a = 0.0, d = 0.0;
  std::vector<int> gtp;
  Q(int g, double c, double f = 0.5, double add = 0.0, double dom = 0.0, std::vector<int> codes = {})
      : group(g), cm(c), freq(f), a(add), d(dom), gtp(std::move(codes)) {}
};
using Sample = std::vector<Q>;

struct QtlRunSetup {
  int maximQTL = 3;
  double priorQTL = 1.0;
  int add = 1, dom = 1;
  // Map: per group its marker positions (cM); markers are named m<g>_<k>.
  std::vector<std::vector<double>> groups = {{0, 20, 40}};
  std::vector<int> included;  // empty: all included
  std::vector<std::string> names;  // group names; empty: LG1, LG2, ...
  int thinning = 10;
  std::string extra;  // further parameter lines
};

inline std::string QtlParText(const QtlRunSetup& s, int format, const std::string& writeGTP) {
  std::string p = "datafile data.dat\nmapfile map.dat\nncolT 1\nindiT 1\nncolN 1\nindiN -1\n";
  p += strfmt("nchrom %d\nindiC", static_cast<int>(s.groups.size()));
  for (size_t g = 0; g < s.groups.size(); ++g) p += strfmt(" %d", s.included.empty() ? 1 : s.included[g]);
  p += "\nnmrkrC";
  for (const auto& g : s.groups) p += strfmt(" %d", static_cast<int>(g.size()));
  p += strfmt("\nindicQTL 1\nmaximQTL %d\npriorQTL %g\nindicFPM 0\nmaximFPM 0\npriorFPM 0\nindicTIM 0\n", s.maximQTL,
              s.priorQTL);
  p += strfmt("addGENE %d\ndomGENE %d\nFormatMCMC %d\nwriteGTP %s\n", s.add, s.dom, format, writeGTP.c_str());
  return p + s.extra;
}

inline std::string QtlMapText(const QtlRunSetup& s) {
  std::string m;
  for (size_t g = 0; g < s.groups.size(); ++g) {
    if (g < s.names.size())
      m += "chrom " + s.names[g] + "\n";
    else
      m += strfmt("chrom LG%d\n", static_cast<int>(g) + 1);
    for (size_t k = 0; k < s.groups[g].size(); ++k)
      m += strfmt("m%d_%d %g\n", static_cast<int>(g) + 1, static_cast<int>(k) + 1, s.groups[g][k]);
  }
  return m;
}

// genpar.out of a one-trait run: every column constant except nQTL (the
// count of the sample), so no column but nQTL sets the burn-in.
inline std::string QtlGenparText(const std::vector<Sample>& samples, int thinning) {
  std::vector<std::vector<double>> rows;
  for (const Sample& s : samples) rows.push_back({5.0, 1.0, 0.0, static_cast<double>(s.size()), 0.0, 0.0, 0.0});
  return GenparText(rows, 1, thinning);
}

// iqtl.out and gqtl.out in the full-slot layout (FormatMCMC 0), one trait.
inline std::string IqtlFullText(const std::vector<Sample>& samples, int maximQTL) {
  std::string s = "\n; Comments are preceded by semicolon sign\n;";
  for (const Sample& smp : samples) {
    s += strfmt("\n %2d %2d", maximQTL, 1);
    for (int k = 0; k < maximQTL; ++k) {
      if (k < static_cast<int>(smp.size())) {
        const Q& q = smp[static_cast<size_t>(k)];
        s += strfmt(" %6.3lf", q.freq);
        s += strfmt(" %9.4lf %9.4lf %9.4lf", q.a, q.d, 0.0);
        s += strfmt(" %10.4lf", 100.0 * q.group + q.cm / 100.0);
      } else {
        s += strfmt(" %6d %9d %9d %9d %10d", 0, 0, 0, 0, 0);
      }
    }
  }
  return s;
}

inline std::string GqtlFullText(const std::vector<Sample>& samples, int maximQTL, int n_ind) {
  std::string s;
  for (const Sample& smp : samples) {
    s += "\n";
    for (int k = 0; k < maximQTL; ++k) {
      s += "  ";
      for (int i = 0; i < n_ind; ++i)
        s += strfmt(" %d", k < static_cast<int>(smp.size()) ? smp[static_cast<size_t>(k)].gtp[static_cast<size_t>(i)]
                                                            : 9);
    }
  }
  return s;
}

// Concise layout (FormatMCMC 1), one trait, additive and dominance columns.
inline std::string IqtlConciseText(const std::vector<Sample>& samples, int thinning) {
  std::string s = "\n; Comments are preceded by semicolon sign\n;";
  for (size_t r = 0; r < samples.size(); ++r)
    for (const Q& q : samples[r])
      s += strfmt("\n%6d %3d", static_cast<int>(r + 1) * thinning, static_cast<int>(samples[r].size())) +
           strfmt(" %3d", q.group) + strfmt(" %6.1lf", q.cm) + strfmt(" %6.3lf", q.freq) +
           strfmt(" %9.4lf %9.4lf", q.a, q.d);
  return s;
}

inline std::string GqtlConciseText(const std::vector<Sample>& samples, int thinning) {
  std::string s;
  for (size_t r = 0; r < samples.size(); ++r)
    for (const Q& q : samples[r]) {
      s += strfmt("\n%6d %3d", static_cast<int>(r + 1) * thinning, static_cast<int>(samples[r].size())) +
           strfmt(" %3d", q.group) + strfmt(" %6.1lf  ", q.cm);
      for (int g : q.gtp) s += strfmt(" %d", g);
    }
  return s;
}

// Writes a whole run directory: parameter file, map, genpar.out, iqtl.out
// and, with n_ind > 0, gqtl.out and wrtgtp.nms (names I1, I2, ...).
inline void WriteQtlRun(const TempDir& dir, const QtlRunSetup& setup, const std::vector<Sample>& samples, int format,
                        int n_ind) {
  WriteFile(dir.file("morvane.par"), QtlParText(setup, format, n_ind > 0 ? "all" : "none"));
  WriteFile(dir.file("map.dat"), QtlMapText(setup));
  WriteFile(dir.file("genpar.out"), QtlGenparText(samples, setup.thinning));
  WriteFile(dir.file("iqtl.out"),
            format == 0 ? IqtlFullText(samples, setup.maximQTL) : IqtlConciseText(samples, setup.thinning));
  if (n_ind > 0) {
    WriteFile(dir.file("gqtl.out"), format == 0 ? GqtlFullText(samples, setup.maximQTL, n_ind)
                                                : GqtlConciseText(samples, setup.thinning));
    std::string names = "; Names of individuals";
    for (int i = 1; i <= n_ind; ++i) names += strfmt("\nI%d", i);
    WriteFile(dir.file("wrtgtp.nms"), names);
  }
}

// A context with the parameter file and map of the setup read, and the QTL
// samples in memory (full layout), every sample retained.
inline TallyraContext QtlContext(const TempDir& dir, const QtlRunSetup& setup, const std::vector<Sample>& samples,
                                 std::ostream& con, int n_ind = 0) {
  WriteFile(dir.file("morvane.par"), QtlParText(setup, 0, n_ind > 0 ? "all" : "none"));
  WriteFile(dir.file("map.dat"), QtlMapText(setup));
  TallyraContext T;
  T.con = &con;
  T.project_dirP = dir.path;
  GetMorvanePar(T, dir.file("morvane.par"));
  const int R = static_cast<int>(samples.size());
  const int N = 1, B = 1;
  T.nfamilies = B;
  T.nparQTL = B + 3 * N + 1;
  T.genparR = T.iqtlR = R;
  T.iqtlC = T.maximQTL * T.nparQTL;
  T.iqtl.assign(static_cast<size_t>(R), std::vector<double>(static_cast<size_t>(T.iqtlC), 0.0));
  T.iter.resize(static_cast<size_t>(R));
  if (n_ind > 0) {
    T.nindQTL = n_ind;
    T.gqtlR = R;
    T.gqtlC = T.maximQTL * n_ind;
    T.gqtl.assign(static_cast<size_t>(R), std::vector<int>(static_cast<size_t>(T.gqtlC), 9));
  }
  for (int r = 0; r < R; ++r) {
    T.iter[static_cast<size_t>(r)] = (r + 1) * setup.thinning;
    for (size_t k = 0; k < samples[static_cast<size_t>(r)].size(); ++k) {
      const Q& q = samples[static_cast<size_t>(r)][k];
      double* v = T.iqtl[static_cast<size_t>(r)].data() + k * static_cast<size_t>(T.nparQTL);
      v[0] = q.freq;
      v[1] = q.a;
      v[2] = q.d;
      v[4] = 100.0 * q.group + q.cm / 100.0;
      for (int i = 0; i < n_ind; ++i)
        T.gqtl[static_cast<size_t>(r)][k * static_cast<size_t>(n_ind) + static_cast<size_t>(i)] =
            q.gtp[static_cast<size_t>(i)];
    }
  }
  T.frstrow = 0;
  T.effrows = R;
  return T;
}

}  // namespace morvane::testing
