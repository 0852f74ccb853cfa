// Checks of a degenerate fit over the retained samples: QTL variance above
// the phenotypic variance, a vanishing residual variance, stacked QTL (more
// than one QTL per cM), effects of several phenotypic SD, a number of QTL
// that never changes, a long burn-in and a trend in the number of QTL. Each
// check that holds is a warning in words with what to do.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "postproc/internal.h"
#include "postproc/results.h"

namespace morvane {

namespace {

size_t Z(int i) { return static_cast<size_t>(i); }

// Number of QTL in sample row r.
int CountQTL(const TallyraContext& T, int r) {
  int n = 0;
  for (int s = 0; s < T.maximQTL; ++s) n += postproc::IsQTL(postproc::SlotLocation(T, r, s));
  return n;
}

}  // namespace

// The burn-in estimate is cut at half the rows, so a cut estimate is
// exactly half of them.
bool LongBurnIn(int burnin, int rows) { return burnin > 0 && rows > 0 && burnin >= rows / 2; }

NumberOfQtlSigns CheckNumberOfQtl(const std::vector<int>& n) {
  NumberOfQtlSigns s;
  if (n.size() < 30) return s;
  s.pairs = static_cast<int>(n.size()) - 1;
  for (size_t i = 1; i < n.size(); ++i) s.changes += n[i] != n[i - 1];
  s.never_changes = s.changes * 100 < s.pairs;
  const size_t third = n.size() / 3;
  for (size_t i = 0; i < third; ++i) {
    s.first_third += n[i];
    s.last_third += n[n.size() - 1 - i];
  }
  s.first_third /= static_cast<double>(third);
  s.last_third /= static_cast<double>(third);
  s.drifts = std::fabs(s.last_third - s.first_third) > 1.0;
  return s;
}

ChainSamples ReadChainSamples(int n_traits, const std::string& dir) {
  ChainSamples c;
  std::ostringstream quiet;
  TallyraContext T;
  T.con = &quiet;
  T.project_dirP = dir;
  T.ntraits = n_traits;
  ReadGenpar(T, false);
  c.rows = T.genparR;
  if (T.genparR < kMinChainRows) return c;
  CreateGenparColNames(T);
  CalcBurnInPeriod(T, 1);
  c.burnin = T.burninEST;
  // Columns: means, residual and TIM (co)variances, then the number of QTL.
  const int column = n_traits + n_traits * (n_traits + 1);
  for (int r = std::max(T.burninEST, 0); r < T.genparR && column < T.genparC; ++r)
    c.n_qtl.push_back(static_cast<int>(std::lround(T.genpar[Z(r)][Z(column)])));
  return c;
}

StackedSpot FindStackedSpot(const std::vector<double>& per_cm, int bins) {
  StackedSpot best;
  for (int b = 0; b < bins; ++b) {
    const double one = per_cm[Z(b)];
    const double two = b + 1 < bins ? one + per_cm[Z(b + 1)] : one;
    if (one > 1.0 && one > best.qtl) best = {b, 1, one};
    if (two > 1.5 && two > best.qtl) best = {b, 2, two};
  }
  return best;
}

void CheckFit(TallyraContext& T) {
  const int N = T.ntraits;
  const std::vector<std::string> names = TraitNames(T);
  const bool qtl = T.Igenmod[0] != 0 && !T.iqtl.empty();
  const int first = std::max(T.frstrow, 0);
  const int rows = T.genparR - first;
  std::vector<std::string>& w = T.warnings;

  // Residual variance per trait (genpar column of resvar[t,t]).
  for (int t = 0; t < N; ++t) {
    const double pv = t < static_cast<int>(T.phen_var.size()) ? T.phen_var[Z(t)] : NAN;
    if (!(pv > 0.0) || rows <= 0) continue;
    int col = N;
    for (int r = 0; r < t; ++r) col += N - r;
    double res = 0.0;
    for (int r = first; r < T.genparR; ++r) res += T.genpar[Z(r)][Z(col)];
    res /= rows;
    if (res < 0.05 * pv)
      w.push_back(strfmt("Trait %s: the residual variance (%.4g) is below 5 %% of the phenotypic variance (%.4g): "
                         "the model explains nearly every observation, a sign of a degenerate fit. Transform the "
                         "trait, give the number of QTL a smaller prior (priorQTL, maximQTL) and run more chains.",
                         names[Z(t)].c_str(), res, pv));
  }
  if (!qtl) return;

  // QTL variance on the design's scale against the phenotypic variance.
  const std::vector<ParameterSummary> vars = DesignVarianceSummaries(T);
  for (int t = 0; t < N && static_cast<size_t>(2 * t) < vars.size(); ++t) {
    const double pv = T.phen_var[Z(t)];
    const double v = vars[Z(2 * t)].mean;
    if (pv > 0.0 && v > pv)
      w.push_back(strfmt("Trait %s: the QTL variance (%.4g, %s) is %.1f times the phenotypic variance (%.4g): "
                         "the QTL are fitting odd observations, not segregation. Transform the trait (log, ranks), "
                         "check its outliers and run more chains with other seeds.",
                         names[Z(t)].c_str(), v, DesignScaleName(T.design < 0 ? 0 : T.design), v / pv, pv));
  }

  // Stacked QTL: more than one QTL per cM anywhere, or more than 1.5 QTL
  // within two neighbouring cM (two QTL that straddle a bin border).
  for (const ChromPQ& c : T.chrom) {
    if (!c.included) continue;
    const StackedSpot spot = FindStackedSpot(c.bin_value, c.nbins);
    if (spot.width > 0)
      w.push_back(strfmt("Linkage group %s: %.2f QTL within %d cM near %d cM, several QTL stacked on one spot. One "
                         "QTL cannot be told from several at the same place: this is a degenerate fit. Transform the "
                         "trait, set distanceQTLs, lower maximQTL or priorQTL, and run more chains.",
                         c.name.c_str(), spot.qtl, spot.width,
                         spot.bin + (PositionCM(c.start) < 0.0 ? static_cast<int>(PositionCM(c.start)) : 0)));
  }

  // Effects of several phenotypic SD.
  const int B = T.nfamilies;
  for (int t = 0; t < N; ++t) {
    const double pv = T.phen_var[Z(t)];
    if (!(pv > 0.0) || T.nsmplQTL == 0) continue;
    const double sd = std::sqrt(pv);
    int big = 0;
    for (int r = 0; r < T.nsmplQTL; ++r) big += std::fabs(T.matQTL[Z(r)][Z(B + t)]) > 3.0 * sd;
    if (big * 10 > T.nsmplQTL)
      w.push_back(strfmt("Trait %s: %.0f %% of the sampled QTL have an additive effect beyond 3 phenotypic SD: "
                         "effects this large fit a few extreme observations. Transform the trait and check its "
                         "outliers.",
                         names[Z(t)].c_str(), 100.0 * big / T.nsmplQTL));
  }

  // The number of QTL: changes between retained samples, trend.
  const int qrows = std::min(T.iqtlR, T.genparR) - first;
  std::vector<int> n;
  for (int r = first; r < first + qrows; ++r) n.push_back(CountQTL(T, r));
  const NumberOfQtlSigns q = CheckNumberOfQtl(n);
  if (q.never_changes)
    w.push_back(strfmt("The number of QTL changed in %d of %d consecutive retained samples: births and deaths "
                       "are (almost) never accepted, so the chain does not explore the number of QTL. Do not trust "
                       "the Bayes factors; transform the trait, shorten the prior (priorQTL) and run more chains.",
                       q.changes, q.pairs));
  if (q.drifts)
    w.push_back(strfmt("The number of QTL drifts over the chain (mean %.2f in the first third of the retained "
                       "samples, %.2f in the last): the chain has not settled. Run a longer chain or several "
                       "chains.",
                       q.first_third, q.last_third));
  if (LongBurnIn(T.burninEST, T.genparR))
    w.push_back(strfmt("The burn-in estimate (%d of %d samples) is half the chain or more: the retained samples "
                       "are few and may not have settled. Run a longer chain.",
                       T.burninEST, T.genparR));
}

void PrintWarnings(TallyraContext& T) {
  std::ostream& con = T.out();
  postproc::Section(T, "WARNINGS ABOUT THE DATA AND THE FIT");
  if (T.warnings.empty()) {
    oprintf(con, "\nNone: the checks of the trait's shape and of the fit found nothing to report.");
    return;
  }
  for (const std::string& s : T.warnings) oprintf(con, "\nWARNING: %s", s.c_str());
}

}  // namespace morvane
