/*
 * Computes convergence diagnostics from several chains of draws of one quantity. DiagnoseChains
 * trims every chain to the shortest length. RankRhat, EssBulk and EssTail then each split the
 * chains into halves with SplitChains: the bulk forms use rank-normalised halves, the folded R-hat
 * uses |x - median|, and tail ESS uses 0/1 indicators against pooled quantiles. BasicRhat and
 * BasicEss hold the arithmetic and take chains as given, reading only chains[0].size() as the
 * common length. Constant draws, non-finite draws or too few draws come out as NaN rather than as
 * numbers.
 */
#include "postproc/rhat.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace morvane {

namespace {

// Total count of draws over all chains; used only to reserve capacity before pooling.
size_t Draws(const std::vector<ChainDraws>& chains) {
  size_t s = 0;
  for (const ChainDraws& c : chains) s += c.size();
  return s;
}

// Also true for no chains or only empty chains. A NaN draw makes it false, because NaN != NaN.
bool AllEqual(const std::vector<ChainDraws>& chains) {
  const double* first = nullptr;
  for (const ChainDraws& c : chains)
    for (const double& x : c) {
      if (!first) first = &x;
      if (x != *first) return false;
    }
  return true;
}

bool AllFinite(const std::vector<ChainDraws>& chains) {
  for (const ChainDraws& c : chains)
    for (double x : c)
      if (!std::isfinite(x)) return false;
  return true;
}

// An empty chain gives 0 instead of dividing by zero.
double Mean(const ChainDraws& x) {
  return x.empty() ? 0.0 : std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

// Sample variance (divisor n - 1).
double Variance(const ChainDraws& x) {
  // With fewer than two draws 0 is returned; BasicRhat's within > 0 test turns an all-zero within
  // variance into NaN.
  if (x.size() < 2) return 0.0;
  const double m = Mean(x);
  double s = 0.0;
  for (double v : x) s += (v - m) * (v - m);
  return s / static_cast<double>(x.size() - 1);
}

// Biased autocovariance (divisor n) of the centred chain at one lag.
double Autocovariance(const ChainDraws& x, double mean, size_t lag) {
  const size_t n = x.size();
  double s = 0.0;
  // Sums the n - lag products of draws lag apart but divides by n, so long lags shrink toward 0. A
  // lag at or beyond n gives 0.
  for (size_t i = 0; i + lag < n; ++i) s += (x[i] - mean) * (x[i + lag] - mean);
  return s / static_cast<double>(n);
}

// The last n draws of every chain, n the shortest length.
std::vector<ChainDraws> EqualLengths(const std::vector<ChainDraws>& chains) {
  // Keeps each chain's tail: with lengths 10 and 7, n = 7 and the first chain loses its draws
  // 0..2. One empty chain makes every output chain empty.
  size_t n = chains.empty() ? 0 : chains[0].size();
  for (const ChainDraws& c : chains) n = std::min(n, c.size());
  std::vector<ChainDraws> out;
  out.reserve(chains.size());
  for (const ChainDraws& c : chains) out.emplace_back(c.end() - static_cast<std::ptrdiff_t>(n), c.end());
  return out;
}

}  // namespace

double InverseNormalCdf(double p) {
  // Exactly 0 and 1 map to the infinities; anything else outside (0, 1), including NaN, which
  // fails p > 0, gives NaN.
  if (!(p > 0.0 && p < 1.0)) return p == 0.0 ? -INFINITY : p == 1.0 ? INFINITY : NAN;
  // A rational approximation (relative error below 1.2e-9), then one Halley
  // step on the exact distribution function.
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01,  -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  // Below plow and above 1 - plow the tail formula in q = sqrt(-2 ln p) is used; between them the
  // central formula in p - 0.5.
  const double plow = 0.02425;
  double x;
  if (p < plow) {
    const double q = std::sqrt(-2.0 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  } else if (p <= 1.0 - plow) {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  } else {
    // log1p(-p) gives ln(1 - p) without the cancellation of forming 1 - p near 1; the upper tail
    // is the lower formula with its sign flipped.
    const double q = std::sqrt(-2.0 * std::log1p(-p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  }
  // e is the error in probability, Phi(x) - p, with Phi taken from erfc; u divides it by the
  // normal density at x, and the return applies the Halley correction.
  const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  const double u = e * std::sqrt(2.0 * M_PI) * std::exp(x * x / 2.0);
  return x - u / (1.0 + x * u / 2.0);
}

std::vector<ChainDraws> SplitChains(const std::vector<ChainDraws>& chains) {
  std::vector<ChainDraws> out;
  out.reserve(2 * chains.size());
  for (const ChainDraws& c : chains) {
    // With 7 draws the halves are draws 0..2 and 4..6 and draw 3 is dropped; a one-draw chain
    // gives two empty halves. Output holds chain 0's halves, then chain 1's, and so on.
    const size_t half = c.size() / 2;
    out.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(half));
    out.emplace_back(c.end() - static_cast<std::ptrdiff_t>(half), c.end());
  }
  return out;
}

std::vector<ChainDraws> RankNormalise(const std::vector<ChainDraws>& chains) {
  // Remembers each draw's chain and position so its score can be written back there after sorting.
  struct Ref {
    double x;
    size_t chain, i;
  };
  std::vector<Ref> all;
  all.reserve(Draws(chains));
  for (size_t k = 0; k < chains.size(); ++k)
    for (size_t i = 0; i < chains[k].size(); ++i) all.push_back({chains[k][i], k, i});
  // std::sort is not stable, but tied draws all get the same score, so their order does not
  // matter.
  std::sort(all.begin(), all.end(), [](const Ref& l, const Ref& r) { return l.x < r.x; });
  std::vector<ChainDraws> z(chains.size());
  for (size_t k = 0; k < chains.size(); ++k) z[k].resize(chains[k].size());
  const double s = static_cast<double>(all.size());
  for (size_t lo = 0; lo < all.size();) {
    size_t hi = lo + 1;
    while (hi < all.size() && all[hi].x == all[lo].x) ++hi;
    // Ranks lo + 1 .. hi share their average.
    const double rank = 0.5 * static_cast<double>(lo + 1 + hi);
    // The offsets keep the argument inside (0, 1): with S = 4, rank 1 gives 0.625 / 4.25 ≈ 0.147
    // and rank 4 gives ≈ 0.853, so every score stays finite.
    const double score = InverseNormalCdf((rank - 0.375) / (s + 0.25));
    for (size_t j = lo; j < hi; ++j) z[all[j].chain][all[j].i] = score;
    lo = hi;
  }
  return z;
}

double BasicRhat(const std::vector<ChainDraws>& chains) {
  if (chains.size() < 2 || chains[0].size() < 2) return NAN;
  // between is n times the sample variance of the chain means, within the mean of the chain sample
  // variances. Example: n = 100 and B/W = 10 give sqrt(109 / 100) ≈ 1.044.
  const double n = static_cast<double>(chains[0].size());
  ChainDraws means;
  double within = 0.0;
  for (const ChainDraws& c : chains) {
    means.push_back(Mean(c));
    within += Variance(c);
  }
  within /= static_cast<double>(chains.size());
  const double between = n * Variance(means);
  // Every chain constant (within 0) or a NaN within has no ratio to form, so NaN is returned.
  if (!(within > 0.0)) return NAN;
  return std::sqrt((between / within + n - 1.0) / n);
}

double BasicEss(const std::vector<ChainDraws>& chains) {
  const size_t m = chains.size();
  // At least 3 draws per chain, not all equal and all finite are needed; otherwise NaN.
  if (m == 0 || chains[0].size() < 3 || AllEqual(chains) || !AllFinite(chains)) return NAN;
  const size_t n = chains[0].size();
  const double nd = static_cast<double>(n);
  ChainDraws means(m);
  for (size_t k = 0; k < m; ++k) means[k] = Mean(chains[k]);
  // Mean over the chains of the autocovariance at one lag.
  auto acov = [&](size_t lag) {
    double s = 0.0;
    for (size_t k = 0; k < m; ++k) s += Autocovariance(chains[k], means[k], lag);
    return s / static_cast<double>(m);
  };
  // mean_var turns the biased lag-0 autocovariance back into the mean sample variance W (divisor n
  // - 1). var_plus is (n - 1)/n W, plus the variance of the chain means when there are several
  // chains.
  const double mean_var = acov(0) * nd / (nd - 1.0);
  double var_plus = mean_var * (nd - 1.0) / nd;
  if (m > 1) var_plus += Variance(means);
  auto rho_at = [&](size_t lag) { return 1.0 - (mean_var - acov(lag)) / var_plus; };

  std::vector<double> rho(n, 0.0);
  size_t t = 0;
  double even = 1.0, odd = rho_at(1);
  rho[0] = even;
  rho[1] = odd;
  // Pairs of lags (t, t + 1) are taken while the last pair sum is positive and not NaN; t + 5 < n
  // keeps the next pair's lags inside the n-entry rho array.
  while (t + 5 < n && !std::isnan(even + odd) && even + odd > 0.0) {
    t += 2;
    even = rho_at(t);
    odd = rho_at(t + 1);
    // A negative pair is not stored, so its entries stay 0, and the loop test then stops the scan.
    if (even + odd >= 0.0) {
      rho[t] = even;
      rho[t + 1] = odd;
    }
  }
  // max_t is the even lag of the last pair examined, whether it was stored or not.
  const size_t max_t = t;
  // The last even lag, when positive, enters once more below.
  if (even > 0.0) rho[max_t] = even;
  // Initial monotone sequence: pair sums never increase.
  for (t = 2; t + 2 <= max_t; t += 2) {
    // Each step compares with the already adjusted previous pair. Example: pair sums 0.9, 0.5, 0.6
    // become 0.9, 0.5, 0.5, and each member of the lowered pair is set to 0.25.
    if (rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]) {
      rho[t] = 0.5 * (rho[t - 2] + rho[t - 1]);
      rho[t + 1] = rho[t];
    }
  }
  // tau = -1 + 2 * sum of rho[0 .. max_t - 1] + rho[max_t]. With rho[0] = 1, max_t > 0 and every
  // other entry 0, tau is 1 and the ESS equals m n.
  double tau = -1.0 + rho[max_t];
  for (size_t i = 0; i < max_t; ++i) tau += 2.0 * rho[i];
  const double total = static_cast<double>(m) * nd;
  // The floor caps the ESS at total * log10(total): for 400 draws tau >= 1/2.6 ≈ 0.38 and the ESS
  // is at most about 1041.
  tau = std::max(tau, 1.0 / std::log10(total));
  return total / tau;
}

double PooledQuantile(const std::vector<ChainDraws>& chains, double p) {
  ChainDraws all;
  all.reserve(Draws(chains));
  for (const ChainDraws& c : chains) all.insert(all.end(), c.begin(), c.end());
  if (all.empty()) return NAN;
  std::sort(all.begin(), all.end());
  // With S = 5 and p = 0.5, h = 2, so the third sorted value is returned exactly; hi is clamped so
  // that p = 1 reads the last value.
  const double h = p * static_cast<double>(all.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, all.size() - 1);
  return all[lo] + (h - static_cast<double>(lo)) * (all[hi] - all[lo]);
}

double RankRhat(const std::vector<ChainDraws>& chains) {
  if (AllEqual(chains) || !AllFinite(chains)) return NAN;
  const std::vector<ChainDraws> split = SplitChains(chains);
  const double bulk = BasicRhat(RankNormalise(split));
  // Folded: the spread around the median, which a difference in scale alone
  // changes.
  const double median = PooledQuantile(chains, 0.5);
  std::vector<ChainDraws> folded = split;
  for (ChainDraws& c : folded)
    for (double& x : c) x = std::fabs(x - median);
  // When folding leaves every value equal, the folded form is skipped and bulk alone is returned.
  const double tail = AllEqual(folded) ? NAN : BasicRhat(RankNormalise(folded));
  if (std::isnan(tail)) return bulk;
  return std::max(bulk, tail);
}

double EssBulk(const std::vector<ChainDraws>& chains) {
  if (AllEqual(chains) || !AllFinite(chains)) return NAN;
  // BasicEss sees 2m rank-normalised halves of n/2 draws each.
  return BasicEss(RankNormalise(SplitChains(chains)));
}

double EssTail(const std::vector<ChainDraws>& chains) {
  if (AllEqual(chains) || !AllFinite(chains)) return NAN;
  const std::vector<ChainDraws> split = SplitChains(chains);
  double ess = NAN;
  for (double p : {0.05, 0.95}) {
    const double q = PooledQuantile(chains, p);
    std::vector<ChainDraws> ind = split;
    for (ChainDraws& c : ind)
      for (double& x : c) x = x <= q ? 1.0 : 0.0;
    const double e = BasicEss(ind);
    if (!std::isnan(e)) ess = std::isnan(ess) ? e : std::min(ess, e);
  }
  return ess;
}

ChainDiagnostics DiagnoseChains(const std::vector<ChainDraws>& chains) {
  ChainDiagnostics d;
  const std::vector<ChainDraws> equal = EqualLengths(chains);
  // No chains, or fewer than 4 draws per chain after trimming, returns the default all-NaN
  // diagnostics.
  if (equal.empty() || equal[0].size() < 4) return d;
  d.rhat = RankRhat(equal);
  d.ess_bulk = EssBulk(equal);
  d.ess_tail = EssTail(equal);
  return d;
}

}  // namespace morvane
