// Named results: summary.csv (one row per parameter of genpar.out) and
// samples.csv (the retained samples), with parameter names built from the
// user's trait and nuisance names so that a data frame can use them as they
// are.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "postproc/internal.h"
#include "postproc/results.h"
#include "postproc/pool.h"

namespace morvane {

namespace {

using postproc::CsvNumber;
using postproc::CsvQuoted;

// Name of analysed trait t (0-based among the traits with indiT 1): its
// namesT entry, or "trait" and its column number when the names do not fit.
std::vector<std::string> AnalysedTraitNames(const TallyraContext& T) {
  // namesT is used only when its size equals ncolT; otherwise names are "trait" plus the 1-based
  // column number. The loop stops at the shorter of ncolT and indiT. Any shortfall up to ntraits
  // is padded with trait%d numbered by position. For example, one selected column 3 and ntraits 2
  // give "trait3", "trait2".
  std::vector<std::string> names;
  const bool named = static_cast<int>(T.namesT.size()) == T.ncolT;
  for (int c = 0; c < T.ncolT && c < static_cast<int>(T.indiT.size()); ++c)
    if (T.indiT[static_cast<size_t>(c)] == 1)
      names.push_back(named ? T.namesT[static_cast<size_t>(c)] : strfmt("trait%d", c + 1));
  for (int t = static_cast<int>(names.size()); t < T.ntraits; ++t) names.push_back(strfmt("trait%d", t + 1));
  return names;
}

// Names of the nuisance columns with a variance component (indiN 1), in
// column order.
std::vector<std::string> RandomNuisanceNames(const TallyraContext& T) {
  // The same rule as the trait names applies: namesN is used only when it matches ncolN, and
  // otherwise the 1-based column number is used.
  std::vector<std::string> names;
  const bool named = static_cast<int>(T.namesN.size()) == T.ncolN;
  for (int k = 0; k < T.ncolN && k < static_cast<int>(T.indiN.size()); ++k)
    if (T.indiN[static_cast<size_t>(k)] == 1)
      names.push_back(named ? T.namesN[static_cast<size_t>(k)] : strfmt("nuisance%d", k + 1));
  return names;
}


// Quantile of sorted values by linear interpolation between order statistics
// (the default definition of most statistics packages).
double Quantile(const dvector& sorted, double p) {
  // h = (n − 1)·p. For example, five values at p = 0.975 give h = 3.9, so the result is x3 +
  // 0.9·(x4 − x3). hi is clamped so that p = 1 returns the last value, and an empty input gives
  // NaN.
  if (sorted.empty()) return NAN;
  const double h = (static_cast<double>(sorted.size()) - 1.0) * p;
  const size_t lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

}  // namespace

// Each inner quote is doubled, so a"b becomes "a""b".
std::string postproc::CsvQuoted(const std::string& text) {
  std::string q = "\"";
  for (char ch : text) {
    if (ch == '"') q += '"';
    q += ch;
  }
  return q + "\"";
}

std::string postproc::CsvNumber(double v) { return std::isfinite(v) ? strfmt("%.6g", v) : std::string("NA"); }

// The order is: N means, then triangular blocks of N(N+1)/2 for resvar and polyvar, nQTL, qtlvar,
// nFPM, fpmvar, then one block for each random nuisance. With one trait this gives mean, resvar,
// polyvar, nQTL, qtlvar, nFPM and fpmvar in columns 0..6.
std::vector<std::string> ParameterNames(const TallyraContext& T) {
  const std::vector<std::string> trait = AnalysedTraitNames(T);
  const int N = T.ntraits;
  std::vector<std::string> names;
  for (int t = 0; t < N; ++t) names.push_back("mean[" + trait[static_cast<size_t>(t)] + "]");
  auto block = [&](const std::string& prefix) {
    for (int r = 0; r < N; ++r)
      for (int c = r; c < N; ++c)
        names.push_back(prefix + "[" + trait[static_cast<size_t>(r)] + "," + trait[static_cast<size_t>(c)] + "]");
  };
  block("resvar");
  block("polyvar");
  names.push_back("nQTL");
  block("qtlvar");
  names.push_back("nFPM");
  block("fpmvar");
  for (const std::string& k : RandomNuisanceNames(T)) block("var(" + k + ")");
  // One column beyond the table with one trait: the polygenic dominance
  // variance. Anything else beyond is named by its position.
  const int table = static_cast<int>(names.size());
  if (T.genparC == table + 1 && N == 1) names.push_back("polydomvar[" + trait[0] + "]");
  // Any remaining columns are named col plus their 1-based number, and the resize then trims
  // surplus names. A negative genparC gives an empty list.
  for (int j = static_cast<int>(names.size()); j < T.genparC; ++j) names.push_back(strfmt("col%d", j + 1));
  names.resize(static_cast<size_t>(std::max(T.genparC, 0)));
  return names;
}

// Uses the same layout as ParameterNames: polyvar from N + c, nQTL at N + 2c with qtlvar up to N +
// 3c, and nFPM at N + 3c + 1 with fpmvar up to N + 4c + 1. The blocks of switched-off models are
// dropped, including their count columns. With N = 1, turning QTL off removes columns 3 and 4.
std::vector<int> NamedResultColumns(const TallyraContext& T) {
  const int N = T.ntraits;
  const int c = N * (N + 1) / 2;
  std::vector<int> columns;
  for (int j = 0; j < T.genparC; ++j) {
    const bool tim = j >= N + c && j < N + 2 * c;
    const bool qtl = j >= N + 2 * c && j <= N + 3 * c;
    const bool fpm = j >= N + 3 * c + 1 && j <= N + 4 * c + 1;
    if ((tim && T.Igenmod[2] == 0) || (qtl && T.Igenmod[0] == 0) || (fpm && T.Igenmod[1] == 0)) continue;
    columns.push_back(j);
  }
  return columns;
}

std::vector<ParameterSummary> SummariseParameters(const TallyraContext& T) {
  const std::vector<std::string> names = ParameterNames(T);
  std::vector<ParameterSummary> out;
  // The burn-in rows before frstrow are excluded, and a negative frstrow counts as 0.
  const int first = std::max(T.frstrow, 0);
  dvector column(static_cast<size_t>(T.genparR));
  for (int j : NamedResultColumns(T)) {
    ParameterSummary s;
    s.name = names[static_cast<size_t>(j)];
    // column keeps every row, burn-in included, because it goes whole to PooledColumnEss. The
    // moments and quantiles use only kept.
    for (int r = 0; r < T.genparR; ++r) column[static_cast<size_t>(r)] = T.genpar[static_cast<size_t>(r)][static_cast<size_t>(j)];
    dvector kept(column.begin() + first, column.end());
    const double n = static_cast<double>(kept.size());
    double sum = 0.0;
    for (double v : kept) sum += v;
    // No retained rows gives a NaN mean, and the sample SD needs at least two rows.
    s.mean = n > 0 ? sum / n : NAN;
    double ss = 0.0;
    for (double v : kept) ss += (v - s.mean) * (v - s.mean);
    s.sd = n > 1 ? std::sqrt(ss / (n - 1)) : NAN;
    std::sort(kept.begin(), kept.end());
    s.q025 = Quantile(kept, 0.025);
    s.q50 = Quantile(kept, 0.5);
    s.q975 = Quantile(kept, 0.975);
    const int ess = PooledColumnEss(T, column);
    // kEssConstant marks a column that does not vary, so its Monte Carlo error is 0. Any other
    // negative value leaves ess and mcse at their ParameterSummary defaults.
    if (ess == kEssConstant) {
      s.constant = true;
      s.mcse = 0.0;
    } else if (ess >= 0) {
      s.ess = ess;
      // For example, an sd of 0.4 with an ESS of 400 gives an mcse of 0.02. An ESS of 0 gives NaN.
      s.mcse = ess > 0 ? s.sd / std::sqrt(static_cast<double>(ess)) : NAN;
    }
    const ChainDiagnostics d = ColumnDiagnostics(T, j);
    s.rhat = d.rhat;
    s.ess_bulk = d.ess_bulk;
    s.ess_tail = d.ess_tail;
    out.push_back(s);
  }
  return out;
}

// The header must keep the order of the fields written below. A negative ess prints as NA.
void WriteSummaryCsv(const std::vector<ParameterSummary>& rows, std::ostream& os) {
  os << "parameter,mean,sd,q2.5,q50,q97.5,mcse,ess,rhat,ess_bulk,ess_tail\n";
  for (const ParameterSummary& s : rows) {
    os << CsvQuoted(s.name) << ',' << CsvNumber(s.mean) << ',' << CsvNumber(s.sd) << ',' << CsvNumber(s.q025) << ','
       << CsvNumber(s.q50) << ',' << CsvNumber(s.q975) << ',' << CsvNumber(s.mcse) << ','
       << (s.ess >= 0 ? std::to_string(s.ess) : std::string("NA")) << ',' << CsvNumber(s.rhat) << ','
       << CsvNumber(s.ess_bulk) << ',' << CsvNumber(s.ess_tail) << '\n';
  }
}

// Writes one row per retained sample: the iteration, the log-likelihood, then the columns in
// NamedResultColumns order. The values use 10 significant digits, against 6 in the summary.
void WriteSamplesCsv(const TallyraContext& T, std::ostream& os) {
  const std::vector<std::string> names = ParameterNames(T);
  const std::vector<int> columns = NamedResultColumns(T);
  os << "iteration,loglik";
  for (int j : columns) os << ',' << CsvQuoted(names[static_cast<size_t>(j)]);
  os << '\n';
  for (int r = std::max(T.frstrow, 0); r < T.genparR; ++r) {
    const auto ru = static_cast<size_t>(r);
    os << T.iter[ru] << ',' << strfmt("%.10g", T.logL[ru]);
    for (int j : columns) os << ',' << strfmt("%.10g", T.genpar[ru][static_cast<size_t>(j)]);
    os << '\n';
  }
}

void WriteNamedResults(TallyraContext& T) {
  std::ostream& con = T.out();
  std::vector<ParameterSummary> rows = SummariseParameters(T);
  // QTL variance and its share on the design's own scale.
  for (ParameterSummary& s : DesignVarianceSummaries(T)) rows.push_back(s);
  // The inner scope closes the CheckedOutFile, which is checked and renamed, before Wrote records
  // the name.
  auto write = [&](const char* name, auto&& body) {
    const std::string path = postproc::InDir(T.project_dirP, name);
    {
      CheckedOutFile os(path);
      body(os);
    }
    postproc::Wrote(T, name);
  };
  write("summary.csv", [&](std::ostream& os) { WriteSummaryCsv(rows, os); });
  write("samples.csv", [&](std::ostream& os) { WriteSamplesCsv(T, os); });
  oprintf(con, "\n\nsummary.csv : %d parameters (mean, sd, quantiles, Monte Carlo error, ESS)",
          static_cast<int>(rows.size()));
  oprintf(con, "\nsamples.csv : %d retained samples, one named column per parameter", T.genparR - std::max(T.frstrow, 0));
  std::string low;
  for (const ParameterSummary& s : rows) {
    // Constant columns are skipped. Columns with a low ESS, or with a negative one that could not
    // be estimated, are listed in the warning.
    if (s.constant || s.ess >= kMinSamples) continue;
    low += s.ess >= 0 ? strfmt("\n  %-32s ESS %d", s.name.c_str(), s.ess)
                      : strfmt("\n  %-32s ESS not estimable (chain too short)", s.name.c_str());
  }
  if (!low.empty()) {
    oprintf(con, "\nWARNING: effective sample size below %d; run a longer chain before relying on these:",
            kMinSamples);
    oprintf(con, "%s", low.c_str());
  }
}

}  // namespace morvane
