// Posterior summaries of the genpar.out and nui2.out columns, and the chart
// of variance-component traces and densities (VC.gch with its data files).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "postproc/internal.h"

namespace morvane {

// Replaces values[0..n) with a weighted average over the window i-w+1 .. i+w-1, clipped at the
// ends. The window reads a copy, so each output uses unsmoothed neighbours. Mode 0 weighs equally;
// mode 1 uses 16, 8, 4, 2 by distance, then 1. Any other mode sets every value to 0.
void Smoothing(dvector& values, int n, int w, int mode) {
  const dvector src(values.begin(), values.begin() + n);
  for (int i = 0; i < n; ++i) {
    double num = 0.0, den = 0.0;
    if (mode == 0 || mode == 1) {
      for (int k = i - w + 1; k <= i + w - 1; ++k) {
        if (k < 0 || k >= n) continue;
        int d = std::abs(k - i);
        double weight = mode == 0 ? 1.0 : d == 0 ? 16.0 : d == 1 ? 8.0 : d == 2 ? 4.0 : d == 3 ? 2.0 : 1.0;
        num += weight * src[static_cast<size_t>(k)];
        den += weight;
      }
    }
    values[static_cast<size_t>(i)] = den > 0.0 ? num / den : 0.0;
  }
}

namespace {

// Console table of mean, standard deviation, minimum and maximum of the
// columns of `rows` over rows first .. rows.size()-1.
void SummaryTable(TallyraContext& T, const dmatrix& rows, int nrows, int ncols, int first, const char* title,
                  const std::vector<std::string>* names) {
  std::ostream& con = T.out();
  fprintdash(con, 2, 78, 1);
  oprintf(con, "%s", title);
  oprintf(con, "\n%-12s %10s %10s %10s %10s", "Variable", "mean", "stdv", "miny", "maxy");
  // A negative first row counts as row 0.
  first = std::max(first, 0);
  const int n = nrows - first;
  if (n <= 0) {
    oprintf(con, "\nno samples retained after the burn-in (%d rows, first retained row %d)", nrows, first + 1);
    return;
  }
  dvector x(static_cast<size_t>(n));
  for (int j = 0; j < ncols; ++j) {
    for (int r = 0; r < n; ++r)
      x[static_cast<size_t>(r)] = rows[static_cast<size_t>(first + r)][static_cast<size_t>(j)];
    // Without names the columns are labelled nuiscol1, nuiscol2 and so on.
    const std::string label = names ? (*names)[static_cast<size_t>(j)] : strfmt("nuiscol%-5d", j + 1);
    if (n == 1) {
      // A single retained sample has no spread: show its value, no deviation.
      oprintf(con, "\n%-12s %10.3f%10s", label.c_str(), x[0], "n.a.");
      oprintf(con, "  %10.3f%10.3f", x[0], x[0]);
      continue;
    }
    double mean = meanvector(x, n);
    double sd = stdvvector(x, n);
    // A column with zero or NaN spread is left out of the table.
    if (!(sd > 0.0)) continue;
    // Sorting puts the minimum at x[0] and the maximum at x[n-1] for the next line.
    sort_vector(x, n);
    oprintf(con, "\n%-12s %10.3f%10.3f", label.c_str(), mean, sd);
    oprintf(con, "  %10.3f%10.3f", x[0], x[static_cast<size_t>(n) - 1]);
  }
}

// Category of a genpar column for the chart: 0 not charted, 1 residual,
// 2 polygenic, 3 QTL, 4 FPM, 5 nuisance (and anything behind it).
int Category(int j, int N) {
  // c = N(N+1)/2. Example N = 2, c = 3: columns 0-1 not charted, 2-4 residual, 5-7 polygenic, 8
  // not charted, 9-11 QTL, 12 not charted, 13-15 FPM, 16 onward nuisance.
  const int c = static_cast<int>((N + 1) * N * 0.5);
  if (j < N) return 0;
  if (j < N + c) return 1;
  if (j < N + 2 * c) return 2;
  if (j == N + 2 * c) return 0;
  if (j <= N + 3 * c) return 3;
  if (j == N + 3 * c + 1) return 0;
  if (j <= N + 4 * c + 1) return 4;
  return 5;
}

// Indexed by the value Category returns; also the prefix of the density labels.
const char* const kCategoryLabel[6] = {"", "ERR", "TIM", "QTL", "FPM", "NUI"};

// Writes 11 scale lines lo .. lo + 10s. When lo is negative, one '+' line at 0 goes right after
// the first value above -s.
void ScaleLines(std::ostream& os, double lo, double s) {
  bool zero_done = false;
  for (int k = 0; k <= 10; ++k) {
    double y = lo + k * s;
    os << strfmt("\n- %8.3lf", y);
    if (lo < 0.0 && !zero_done && y + s > 0.0) {
      os << strfmt("\n+ %8.3lf", 0.0);
      zero_done = true;
    }
  }
}

CheckedOutFile OpenOut(const std::string& path, bool append = false) { return CheckedOutFile(path, append); }

}  // namespace

void CalcSummGenpar(TallyraContext& T) {
  SummaryTable(T, T.genpar, T.genparR, T.genparC, T.frstrow, "SUMMARY STATISTICS  GENPAR VARIABLES ", &T.genparcolname);
}

void CalcSummNuisance(TallyraContext& T) {
  SummaryTable(T, T.nuis, T.nuisR, T.nuisC, T.frstrow, "SUMMARY STATISTICS NUISANCE VARIABLES ", nullptr);
}

void GCHGenpar(TallyraContext& T) {
  const int N = T.ntraits;
  const int R = T.genparR;
  const int first = std::max(T.frstrow, 0);
  const int kept = R - first;

  // Common scale over every charted value, 0 included.
  double vmin = 0.0, vmax = 0.0;
  // Runs over every row, burn-in included, because the traces show every row; starting at 0 keeps
  // 0 inside the range.
  for (int j = 0; j < T.genparC; ++j) {
    if (!Category(j, N)) continue;
    for (int r = 0; r < R; ++r) {
      double v = T.genpar[static_cast<size_t>(r)][static_cast<size_t>(j)];
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
  }
  const double lo = std::floor(vmin), hi = std::ceil(vmax);
  const double s = (hi - lo) / 10.0, w = (hi - lo) / 100.0;

  const std::string gch_path = postproc::InDir(T.project_dirP, "VC.gch");
  CheckedOutFile gch = OpenOut(gch_path);
  postproc::Wrote(T, "VC.gch");
  gch << "\n; comments can be inserted by using the semi-colon sign ';'";
  gch << "\n; Trace of General Parameters (along Markov chain) ";
  gch << "\n\ngroup VCtrace";
  ScaleLines(gch, lo, s);
  // S is the last row's iteration number divided by 5, truncated.
  gch << strfmt("\ngraphs S=%d", static_cast<int>(T.iter[static_cast<size_t>(R) - 1] / 5.0));

  // Traces: the non-zero samples of each charted column, sorted by value.
  dvector all(static_cast<size_t>(R));
  for (int j = 0; j < T.genparC; ++j) {
    const int cat = Category(j, N);
    if (!cat) continue;
    const int n = j + 1;
    dmatrix pairs;
    for (int r = 0; r < R; ++r) {
      double v = T.genpar[static_cast<size_t>(r)][static_cast<size_t>(j)];
      all[static_cast<size_t>(r)] = v;
      if (v != 0.0) pairs.push_back({v, static_cast<double>(T.iter[static_cast<size_t>(r)])});
    }
    // The variation test uses all rows, zeros included; only the trace file drops zero samples. A
    // constant column gets no file and no graph line.
    if (stdvvector(all, R) == 0.0) continue;
    sort_matrix(pairs, static_cast<int>(pairs.size()), 2, 0);
    const std::string name = strfmt("VC%dt.asc", n);
    CheckedOutFile asc = OpenOut(postproc::InDir(T.project_dirP, name));
    asc << strfmt("\nMAP\t     V%d-ITER  \tSYMB", n);
    for (const dvector& p : pairs) asc << strfmt("\n%12.4lf%10.0lf x", p[0], p[1]);
    gch << strfmt("\n%s", T.genparcolname[static_cast<size_t>(j)].c_str());
    // Colours cycle C1..C9 by column index; S is the column's category.
    gch << strfmt(" %s t=V%d-ITER C%d S%d L0", name.c_str(), n, j % 9 + 1, cat);
  }

  // Marginal posterior densities over the retained rows.
  gch << "\n\n;\tMarginal Posterior Densities of General Parameters";
  gch << "\ngroup VCmpd";
  ScaleLines(gch, lo, s);
  gch << "\ngraphs";
  std::string head = "\nMAP   ";
  std::vector<dvector> densities;
  int counter[6] = {1, 1, 1, 1, 1, 1};
  dvector x(static_cast<size_t>(kept > 0 ? kept : 0));
  for (int j = 0; j < T.genparC && kept > 0; ++j) {
    const int cat = Category(j, N);
    if (!cat) continue;
    for (int r = 0; r < kept; ++r)
      x[static_cast<size_t>(r)] = T.genpar[static_cast<size_t>(first + r)][static_cast<size_t>(j)];
    // A column constant over the retained rows gets no density, so there can be fewer density
    // columns than traces.
    if (stdvvector(x, kept) == 0.0) continue;
    sort_vector(x, kept);
    dvector dens(101, 0.0);
    int i = 0;
    // Because x is sorted, one forward pass fills all 101 bins. The last bin's upper edge lies
    // beyond hi, so every retained value is counted.
    for (int m = 0; m <= 100; ++m) {
      const double upper = (m + 1) * (hi - lo) / 100.0 + lo;
      while (i < kept && x[static_cast<size_t>(i)] < upper) {
        dens[static_cast<size_t>(m)] += 1.0;
        ++i;
      }
    }
    // Counts become shares of the retained rows; dividing by w when they are written turns them
    // into densities.
    for (double& d : dens) d /= kept;
    Smoothing(dens, 101, 5, 1);
    const char* L = kCategoryLabel[cat];
    // h numbers columns within a category (ERR1, ERR2, ...); only each category's first graph gets
    // ' w'.
    const int h = counter[cat]++;
    gch << strfmt("\n%s %s t=%s%d C%d S%d L1", T.genparcolname[static_cast<size_t>(j)].c_str(), "VCp.asc", L, h,
                  j % 9 + 1, h % 9 + 1);
    if (h == 1) gch << " w ";
    head += strfmt("%s%-2d ", L, h);
    densities.push_back(std::move(dens));
  }
  // The chart file must be committed before OptionsGCHfileVCPlot reopens it in append mode, or the
  // options could land in the wrong place.
  gch.commit();

  CheckedOutFile vcp = OpenOut(postproc::InDir(T.project_dirP, "VCp.asc"));
  vcp << head;
  // One row per bin: its left value lo + m w, then one density per charted column, in the order of
  // the head labels.
  for (int m = 0; m <= 100; ++m) {
    vcp << strfmt("\n%6.3lf", lo + m * w);
    for (const dvector& d : densities) vcp << strfmt(" %6.3lf", d[static_cast<size_t>(m)] / w);
  }
  vcp.commit();

  OptionsGCHfileVCPlot(gch_path);
}

void OptionsGCHfileVCPlot(std::ostream& os) {
  static const char* const lines[] = {
      "\n\n[Chart Options]", "\nVersion=22",         "\n\n[Page Setup]",   "\nPageOrientation=1",
      "\nLeftMargin=500",    "\nRightMargin=500",    "\nTopMargin=500",    "\nBottomMargin=500",
      "\n\n[Title&Footer]",  "\nTitleBottom=100",    "\n\n[Page layout]",  "\nNamesFontSize=10",
      "\nNamesBottom=100",   "\nMultipleBars=1",     "\nChromSpacing=100", "\nFixChromWidth=7000",
      "\n\n[Bars]",          "\nMaxBarLength=16000", "\nBarWidth=100",     "\nIndicatorWidth=100",
      "\n\n[Loci]",          "\nLocusFontSize=8",    "\nDecimals=3",       "\n\n[QTLs&Graphs]",
      "\nQTLFontSize=8",     "\nQTLBarWidth=300",    "\nYaxisFontSize=8",  "\nYaxisLength=11000",
      "\nSymbolSize=100",    "\nLegendFontSize=8",   "\n\n[Colors&Lines]", "\nLineWidth=50",
      "\nBoldLineWidth=100"};
  for (const char* l : lines) os << l;
}

// Appends the options to a file already written, such as VC.gch.
void OptionsGCHfileVCPlot(const std::string& path) {
  CheckedOutFile f = OpenOut(path, true);
  OptionsGCHfileVCPlot(f);
}

}  // namespace morvane
