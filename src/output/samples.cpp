#include "output/samples.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "numlib/error.h"
#include "numlib/format.h"

namespace morvane {

namespace {

constexpr const char* kRule = "; ----------------------";
constexpr const char* kColumns = "; Explanation of columns";

// Writes each line after a line feed.
void Lines(std::ostream& os, std::initializer_list<const char*> lines) {
  for (const char* line : lines) os << '\n' << line;
}

std::ofstream OpenSampleFile(const Run& run, const std::string& name, std::ios::openmode mode) {
  const std::string path = run.work_path(name);
  std::ofstream os(path, mode);
  if (!os) fatal("\nERROR: cannot open sample file %s for writing\nNow exiting Morvane %s\n\n", path.c_str(), kVersion);
  return os;
}

// Appends one row to a sample file, opening and closing it around the write.
template <typename Writer>
void AppendSample(const Run& run, const std::string& name, Writer write) {
  std::ofstream os = OpenSampleFile(run, name, std::ios::app);
  write(run, os);
  os.close();
  if (!os) fatal("\nERROR: cannot write sample file %s\nNow exiting Morvane %s\n\n", run.work_path(name).c_str(), kVersion);
}

// Upper triangle of a trait matrix, row by row.
void WriteTriangle(std::ostream& os, const dmatrix& M, int n) {
  for (int t = 0; t < n; ++t)
    for (int u = t; u < n; ++u) os << strfmt(" %9.4lf", M[t][u]);
}

bool InModel(const RunParams& par, int k) {
  for (int t = 0; t < par.n_traits; ++t)
    if (par.indiN[k][t] >= 0) return true;
  return false;
}

bool HasVarComponent(const RunParams& par, int k) {
  for (int t = 0; t < par.n_traits; ++t)
    if (par.indiN[k][t] == 1) return true;
  return false;
}

// cohtim.out: the infinitesimal model with cohorts, when cohort variances
// are asked for (its header comes with the rows, so that a header-only file
// never poses as a sample file).
bool TimCohortsWritten(const Run& run) {
  return run.par.model.indicTIM > 0 && run.par.n_cohorts > 0 && run.VARgroup != 0;
}

// A nuisance variable whose level effects go to nui2.out.
bool WrittenToNui2(const RunParams& par, int k) {
  return InModel(par, k) && par.nuis_last_level[k] - par.nuis_first_level[k] < par.maxnwrtNUI;
}

}  // namespace

ivector SelectedIndividuals(const Run& run) {
  const RunParams& par = run.par;
  const std::string& w = par.writeGTP;
  ivector selected;
  if (w.empty() || w == "NONE") return selected;
  if (w == "ALL") {
    for (int i = 1; i <= par.n_individuals; ++i) selected.push_back(i);
  } else if (w == "FOUNDERS") {
    const size_t count = std::min(par.founder_list.size(), static_cast<size_t>(std::max(par.n_founders, 0)));
    selected.assign(par.founder_list.begin(), par.founder_list.begin() + static_cast<long>(count));
  } else if (w == "NUISANCE") {
    const size_t count = std::min(par.wrtgtp_list.size(), static_cast<size_t>(std::max(par.n_wrtgtp, 0)));
    selected.assign(par.wrtgtp_list.begin(), par.wrtgtp_list.begin() + static_cast<long>(count));
  } else {
    const long value = std::strtol(w.c_str(), nullptr, 10);
    if (value < -1 || value > par.n_individuals) fatal("\nError wrtGTP %ld", value);
    for (int i = 1; i <= value; ++i) selected.push_back(i);
  }
  return selected;
}

void WriteGenparRow(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int n = par.n_traits;
  os << strfmt("\n %8d", par.iteration + 1);
  os << strfmt(" %12.3lf ", par.loglik);
  for (int t = 0; t < n; ++t) os << strfmt(" %9.4lf", par.nuis_effects[0][t]);
  WriteTriangle(os, par.var_err, n);
  WriteTriangle(os, par.var_tim, n);
  os << strfmt(" %2d", par.n_qtl);
  WriteTriangle(os, par.var_qtl, n);
  os << strfmt(" %3d", par.n_fpm);
  WriteTriangle(os, par.var_fpm, n);
  int r = 0;
  for (int k = 0; k < par.n_nuisance; ++k)
    if (HasVarComponent(par, k)) WriteTriangle(os, par.var_nuis[r++], n);
  if (run.TIMnumrm == 3 && n == 1) os << strfmt(" %9.4lf", par.var_tim_dom[0][0]);
}

void WriteNui2Row(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  os << '\n';
  for (int k = 1; k < par.n_nuisance; ++k) {
    if (!WrittenToNui2(par, k)) continue;
    for (int l = par.nuis_first_level[k]; l <= par.nuis_last_level[k]; ++l)
      for (int t = 0; t < par.n_traits; ++t) os << strfmt(" %9.4lf", par.nuis_effects[l][t]);
  }
}

void WriteTimRow(const Run& run, const ivector& selected, std::ostream& os) {
  os << '\n';
  for (int i : selected)
    for (double u : run.obs[static_cast<size_t>(i - 1)].tim_effect) os << strfmt(" %9.4f", u);
}

void WriteCohTimRow(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int C = par.n_cohorts;
  dvector sum(static_cast<size_t>(std::max(C, 0)) + 1), sq(sum.size());
  ivector count(sum.size());
  for (int t = 0; t < par.n_traits; ++t) {
    os << (t == 0 ? "\n" : " \t");
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(sq.begin(), sq.end(), 0.0);
    std::fill(count.begin(), count.end(), 0);
    for (const IndivRecord& o : run.obs) {
      if (o.cohort < 1 || o.cohort > C) continue;
      const double u = o.tim_effect[static_cast<size_t>(t)];
      sum[static_cast<size_t>(o.cohort)] += u;
      sq[static_cast<size_t>(o.cohort)] += u * u;
      ++count[static_cast<size_t>(o.cohort)];
    }
    for (int c = 1; c <= C; ++c) {
      const double n = std::max(count[static_cast<size_t>(c)], 1);
      const double mean = sum[static_cast<size_t>(c)] / n;
      os << strfmt(" %8.3lf", sq[static_cast<size_t>(c)] / n - mean * mean);
    }
  }
}

void WriteCohTimHeader(std::ostream& os) {
  Lines(os, {"; Comments are preceded by semicolon sign", ";", "; TIM variance per cohort/family",
             "; Variance of the genetic values among the members of each cohort",
             ";   (within-cohort variance of polygenic values, after a published method)", kRule, kColumns, kRule,
             "; 01  TIM variance cohort 1", "; 02  TIM variance cohort 2", "; 03  TIM variance cohort 3",
             "; 04  TIM variance cohort 4", "; 05  TIM variance cohort 5", "; 06  etc.", ""});
}

void WriteGenparHeader(std::ostream& os) {
  Lines(os, {";Comments are preceded by semicolon sign", kRule, kColumns, kRule,
             "; 01  iteration cycle of Markov chain", "; 02  log Likelihood", "; 03  overall mean",
             "; 04  residual variance", "; 05  polygenic variance", "; 06  number of QTL included in model",
             "; 07  QTL variance (total)", "; 06  number of Major Genes included in model",
             "; 07  Major Genes variance (total)",
             "; NOTE 1  In case of multiple traits, say N, the number of columns will ",
             ";         increase, i.e., there will be N columns for overall mean, and ",
             ";         N*(N+1)/2 for every variance component",
             "; NOTE 2  If nuisance variables are assumed to be Normally distributed, ",
             ";         the variance component(s) will be added at the end"});
}

void WriteNui2Header(std::ostream& os) {
  Lines(os, {";Comments are preceded by semicolon sign", kRule, kColumns, kRule,
             "; 01  1st nuisance variable, 1st level", "; 02  1st nuisance variable, 2st level", "; 03  etc.",
             "; NOTE 1  In case of multiple traits, say N, the number of columns will ",
             ";         increase, i.e., there will be N columns for each variable-level",
             "; NOTE 2  Only nuisance variables with less than 12 levels are included!"});
}

void PrintHeaderOutputFiles(Run& run, int S) {
  const RunParams& par = run.par;
  {
    std::ofstream os = OpenSampleFile(run, "genpar.out", std::ios::trunc);
    WriteGenparHeader(os);
  }
  bool small_variable = false;
  for (int k = 1; k < par.n_nuisance; ++k)
    small_variable = small_variable || par.nuis_last_level[k] - par.nuis_first_level[k] < 12;
  {
    // nui2.out starts anew even without its header, so that no rows of an
    // earlier run stay in front of this run's rows.
    std::ofstream os = OpenSampleFile(run, "nui2.out", std::ios::trunc);
    if (small_variable) WriteNui2Header(os);
  }
  // The model sample files add their headers here, in the order of the
  // files: iqtl.out, gqtl.out (S > 0), cohqtl.out (QTL model); ifpm.out,
  // gfpm.out (S > 0), cohfpm.out (FPM); POA.out, POD.out (effect priors).
  (void)S;
  if (TimCohortsWritten(run)) {
    std::ofstream os = OpenSampleFile(run, "cohtim.out", std::ios::trunc);
    WriteCohTimHeader(os);
  }
}

void PrintNamesWrtGtp(Run& run, const ivector& selected) {
  std::ofstream os = OpenSampleFile(run, "wrtgtp.nms", std::ios::trunc);
  Lines(os, {"; Names of individuals on which either/and/or", ";   - genotypes in QTL model, see file 'gqtl.out'",
             ";   - genotypes in FPM model, see file 'gfpm.out'",
             ";   - polygenic effects in TIM model, see file 'tim.out'", "; were written to file"});
  for (int i : selected) os << strfmt("\n%s", run.obs[i - 1].name.c_str());
}

void PrintSamples(Run& run) {
  const ivector selected = SelectedIndividuals(run);
  const int S = static_cast<int>(selected.size());
  if (!run.chain.sample_headers_written) {
    // Every run starts its sample files anew: rows of an earlier run in the
    // same directory would otherwise be pooled with this chain's samples and
    // enter its convergence check and post-processing.
    if (run.par.headerOUT != 0)
      PrintHeaderOutputFiles(run, S);
    else
      for (const char* name : {"genpar.out", "nui2.out"}) OpenSampleFile(run, name, std::ios::trunc);
    if (run.par.headerOUT == 0 && TimCohortsWritten(run)) OpenSampleFile(run, "cohtim.out", std::ios::trunc);
    // tim.out has no header; it starts anew like the others.
    if (run.par.model.indicTIM > 0 && S > 0) OpenSampleFile(run, "tim.out", std::ios::trunc);
    if (S != 0 || run.par.n_wrtgtp != 0) PrintNamesWrtGtp(run, selected);
    run.chain.sample_headers_written = true;
  }
  AppendSample(run, "genpar.out", WriteGenparRow);
  AppendSample(run, "nui2.out", WriteNui2Row);
  // The model sample files are appended here, in this order:
  //   QTL model (indicQTL > 0): iqtl.out; gqtl.out and phase.out (S > 0);
  //     cohqtl.out (n_cohorts > 0, VARgroup != 0);
  //   FPM (indicFPM > 0): ifpm.out; gfpm.out (S > 0); cohfpm.out; cumgtp.out;
  //   effect priors: POA.out, POD.out;
  // Each takes the selected individuals and writes through AppendSample.
  if (run.par.model.indicTIM > 0) {
    if (S > 0)
      AppendSample(run, "tim.out", [&](const Run& r, std::ostream& os) { WriteTimRow(r, selected, os); });
    if (TimCohortsWritten(run)) AppendSample(run, "cohtim.out", WriteCohTimRow);
  }
}

}  // namespace morvane
