// Burn-in and effective sample size of the genpar.out columns, for the
// post-processing stage and for the running chain's convergence check.
#include <algorithm>
#include <climits>

#include "postproc/ecs.h"
#include "postproc/internal.h"

namespace morvane {

namespace {

dvector Column(const TallyraContext& T, int j) {
  dvector x(static_cast<size_t>(T.genparR));
  for (int r = 0; r < T.genparR; ++r)
    x[static_cast<size_t>(r)] = T.genpar[static_cast<size_t>(r)][static_cast<size_t>(j)];
  return x;
}

const std::string& ColName(const TallyraContext& T, int j) {
  static const std::string none;
  return j < static_cast<int>(T.genparcolname.size()) ? T.genparcolname[static_cast<size_t>(j)] : none;
}

}  // namespace

void CreateGenparColNames(TallyraContext& T) {
  const int N = T.ntraits;
  T.maxNcolnames = N + 9 * N * (N + 1) / 2 + 2;
  T.genparcolname.clear();
  for (int t = 1; t <= N; ++t) T.genparcolname.push_back(strfmt("mean%d", t));
  auto block = [&](const std::string& prefix) {
    for (int r = 1; r <= N; ++r)
      for (int c = r; c <= N; ++c) T.genparcolname.push_back(strfmt("%s%d%d", prefix.c_str(), r, c));
  };
  block("vERR");
  block("vTIM");
  T.genparcolname.push_back("nQTL");
  block("vQTL");
  T.genparcolname.push_back("nFPM");
  block("vFPM");
  for (int k = 1; k <= 5; ++k) block(strfmt("vNUI%d", k));
  // Columns beyond the table (more than five random nuisance variables, or the
  // dominance polygenic variance behind a full table) are named by their
  // 1-based position among the sample columns, as in the trace file names.
  for (int j = static_cast<int>(T.genparcolname.size()); j < T.genparC; ++j)
    T.genparcolname.push_back(strfmt("col%d", j + 1));
}

void CalcBurnInPeriod(TallyraContext& T, int quiet) {
  std::ostream& con = T.out();
  const int R = T.genparR;
  const int first_late = static_cast<int>(0.9 * R);
  const int n_late = R - first_late;
  T.burninDEF = static_cast<int>(0.1 * R);
  if (!quiet) {
    postproc::Section(T, "SIMPLE ESTIMATE OF BURN-IN");
    oprintf(con, "\n=Time of 2nd crossing the mean of last 10 percent of samples");
    oprintf(con, "\nBI : Burn In period");
    oprintf(con, "\n(s): in number of samples");
    oprintf(con, "\n(i): in number of Markov iterations");
    oprintf(con, "\n(p): in percentage");
    oprintf(con, "\n%-12s   mean   BI(s)     BI(i)     BI(p)", "Variable");
  }
  int best = -1;
  for (int j = 0; j < T.genparC; ++j) {
    double m = 0.0;
    for (int r = first_late; r < R; ++r) m += T.genpar[static_cast<size_t>(r)][static_cast<size_t>(j)];
    m /= n_late;
    double ss = 0.0;
    for (int r = first_late; r < R; ++r) {
      double d = T.genpar[static_cast<size_t>(r)][static_cast<size_t>(j)] - m;
      ss += d * d;
    }
    double s2 = n_late > 1 ? ss / (n_late - 1) : 0.0;
    if (s2 == 0.0) continue;
    // Burn-in: the row at which the chain is for the second time on the other
    // side of the late mean than where it started.
    const double x0 = T.genpar[0][static_cast<size_t>(j)];
    int crossings = 0, bi = 0;
    for (int l = 1; l < R; ++l) {
      double x = T.genpar[static_cast<size_t>(l)][static_cast<size_t>(j)];
      if (x0 < m ? x > m : x < m) {
        if (++crossings == 2) {
          bi = l;
          break;
        }
      }
    }
    if (crossings < 2 && !quiet) oprintf(con, "\nstrange behaviour in 'calc_burnin()', %s", ColName(T, j).c_str());
    best = std::max(best, bi);
    if (!quiet) {
      oprintf(con, "\n%-12s%8.2lf  %5d     ", ColName(T, j).c_str(), m, bi);
      oprintf(con, "%5d     ", bi > 0 ? T.iter[static_cast<size_t>(bi)] : 0);
      oprintf(con, "%5.0lf     ", bi * 100.0 / R);
    }
  }
  if (best > 0.5 * R) {
    best = static_cast<int>(0.5 * R);
    if (!quiet) oprintf(con, "\nWARNING burn in period very long, reduced to %d", best);
  }
  T.burninEST = best;
  if (!quiet) {
    oprintf(con, "\nburninEST = %d", T.burninEST);
    oprintf(con, "\nburninDEF = %d (=10percent)", T.burninDEF);
    if (T.burninEST < 0) oprintf(con, "\nno column varies: all samples are retained");
  }
}

int CalcEffSampleSize(const TallyraContext& T, const dvector& x, int end, EssResult& out) {
  const int first = std::max(T.frstrow, 0);
  const int n = end - first;
  if (n < 2) return kEssInsufficient;
  const int L = static_cast<int>(0.5 * n);
  double m = 0.0;
  for (int i = first; i < end; ++i) m += x[static_cast<size_t>(i)];
  m /= n;
  double v = 0.0;
  for (int i = first; i < end; ++i) v += (m - x[static_cast<size_t>(i)]) * (m - x[static_cast<size_t>(i)]);
  v /= (n - 1);
  if (v == 0.0) return kEssConstant;

  // Autocovariances, all with divisor n.
  auto autocov = [&](int k) {
    double s = 0.0;
    for (int i = first; i + k <= end - 1; ++i)
      s += (m - x[static_cast<size_t>(i)]) * (m - x[static_cast<size_t>(i) + static_cast<size_t>(k)]);
    return s / n;
  };
  const double gamma0 = autocov(0);
  double sum = 0.0;  // gamma_1 + ... + gamma_{2t+1}
  for (int t = 0;; ++t) {
    const double g0 = t == 0 ? gamma0 : autocov(2 * t);
    const double g1 = autocov(2 * t + 1);
    const double pair = g0 + g1;
    sum += (t == 0 ? 0.0 : g0) + g1;
    if (pair > 0.0) {
      if (2 * t + 4 <= L) continue;
      return kEssInsufficient;
    }
    if (2 * t + 4 > L) return kEssInsufficient;
    double var = v;
    int ecs = kEssInsufficient;
    if (pair < 0.0) {
      // The sum includes the pair that turned negative; a first pair that is
      // already negative leaves gamma_0 alone.
      double S = (t == 0 && g1 < 0.0) ? gamma0 : gamma0 + 2.0 * sum;
      if (S > 0.0) {
        var = S / n;
        double ratio = gamma0 / var;
        ecs = ratio >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ratio);
      }
      // S <= 0 (strongly alternating series): no estimate; var stays v.
    }
    out.delta = t;
    out.var0 = gamma0;
    out.var = var;
    out.ECS = ecs;
    return ecs;
  }
}

std::string CreateHeaderECS() {
  std::string h = "EFFECTIVE SAMPLE SIZE (ESS)";
  h += "\nRef: Practical Markov chain Monte Carlo. Statistical Science 7 (1992) 473-511";
  h += "\nRef: Markov chain Monte Carlo in practice. Chapman & Hall, London (1996)";
  h += "\n  delta = largest initial positive sequence (initial positive sequence estimator, Statistical Science 1992)";
  h += "\n  var0  = lag-0 autocovariance";
  h += "\n  var   = Monte Carlo variance";
  h += "\n  ECS   = effective chain size";
  h += strfmt("\n%-12s%8s %13s %13s %9s", "Variable", "delta", "var0", "var", "ECS");
  return h;
}

void PrintHeaderECS(TallyraContext& T) {
  fprintdash(T.out(), 2, 78, 1);
  oprintf(T.out(), "%s", CreateHeaderECS().c_str());
}

int EffectiveSampleSize(TallyraContext& T) {
  std::ostream& con = T.out();
  PrintHeaderECS(T);
  int smallest = 1000000;
  for (int j = 0; j < T.genparC; ++j) {
    EssResult r;
    int ecs = CalcEffSampleSize(T, Column(T, j), T.genparR, r);
    if (ecs >= 0) {
      oprintf(con, "\n%-12s", ColName(T, j).c_str());
      // %g keeps every value within its column, however large.
      oprintf(con, "%8d %13.6g %13.6g %9d", static_cast<int>(r.delta), r.var0, r.var, ecs);
      if (smallest != -1) smallest = std::min(smallest, ecs);
    } else if (ecs == kEssInsufficient) {
      oprintf(con, "\n%-12s", ColName(T, j).c_str());
      oprintf(con, "     insufficient length------------------");
      smallest = -1;
    }
  }
  return smallest;
}

// ---------------------------------------------------------------- running chain

namespace {

constexpr int kMinChainSamples = 100;

// Reads the samples written so far. Returns false when there are too few for
// an estimate: the running chain then counts as too short and is prolonged,
// instead of the run stopping as the post-processing stage would.
bool PrepareChainEss(TallyraContext& T, int n_traits, const std::string& dir, std::ostream& con) {
  T.con = &con;
  T.project_dirP = dir;
  T.ntraits = n_traits;
  if (n_traits < 1) fatal("\nERROR: effective sample size asked for %d traits", n_traits);
  ReadGenpar(T, false);
  if (T.genparR < kMinChainSamples) {
    oprintf(con, "\nonly %d samples written (at least %d needed): insufficient length", T.genparR, kMinChainSamples);
    return false;
  }
  CreateGenparColNames(T);
  CalcBurnInPeriod(T, 1);
  T.frstrow = std::max(T.burninEST, 0);
  T.effrows = T.genparR - T.frstrow;
  return true;
}

}  // namespace

int MorvaneECS(int n_traits, const std::string& dir, std::ostream& con) {
  TallyraContext T;
  if (!PrepareChainEss(T, n_traits, dir, con)) return -1;
  return EffectiveSampleSize(T);
}

int MorvaneECS2(int n_traits, std::vector<std::string>& names, std::vector<int>& sizes, const std::string& dir,
                std::ostream& con) {
  TallyraContext T;
  names.clear();
  sizes.clear();
  if (!PrepareChainEss(T, n_traits, dir, con)) return 0;
  for (int j = 0; j < T.genparC; ++j) {
    EssResult r;
    int ecs = CalcEffSampleSize(T, Column(T, j), T.genparR, r);
    if (ecs == kEssConstant) continue;
    names.push_back(ColName(T, j));
    sizes.push_back(ecs >= 0 ? ecs : -1);
  }
  return static_cast<int>(names.size());
}

}  // namespace morvane
