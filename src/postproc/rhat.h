// Convergence diagnostics over several chains of one quantity: the
// rank-normalised split potential scale reduction factor (R-hat, the larger
// of its bulk and folded forms) and the bulk and tail effective sample sizes.
//
// Definitions: every chain is split into halves (an odd middle draw is
// dropped); draws are replaced by the normal scores of their ranks over all
// draws, z = Phi^-1((r - 3/8) / (S + 1/4)) with average ranks for ties. R-hat
// compares between- and within-half variances; the folded form does the same
// on |x - median|. The effective sample size combines the halves'
// autocovariances (biased, divided by n) into one autocorrelation, sums it
// in pairs until a pair turns negative (Geyer's initial positive sequence),
// makes the pair sums non-increasing (initial monotone sequence) and adds
// the last even lag once more. Tail ESS is the smaller ESS of the indicators
// x <= q5% and x <= q95%.
#pragma once

#include <cmath>
#include <vector>

namespace morvane {

// One chain's draws of one quantity, in order.
using ChainDraws = std::vector<double>;

struct ChainDiagnostics {
  double rhat = NAN;      // max(bulk, folded) rank-normalised split R-hat
  double ess_bulk = NAN;  // NaN: fewer than 4 draws a chain, or every draw equal
  double ess_tail = NAN;
};

// The diagnostics of chains of possibly unequal length: each chain
// contributes its last n draws, n the length of the shortest chain (the
// diagnostics need equal lengths; the earliest draws are the ones closest to
// burn-in).
ChainDiagnostics DiagnoseChains(const std::vector<ChainDraws>& chains);

// Building blocks, on chains of equal length.
// Each chain in two halves; the middle draw of an odd chain is dropped.
std::vector<ChainDraws> SplitChains(const std::vector<ChainDraws>& chains);
// Normal scores of the ranks over all draws of all chains.
std::vector<ChainDraws> RankNormalise(const std::vector<ChainDraws>& chains);
// sqrt(((n - 1)/n W + B/n) / W) of the chains as given (no split, no ranks).
double BasicRhat(const std::vector<ChainDraws>& chains);
// Effective sample size of the chains as given (no split, no ranks).
double BasicEss(const std::vector<ChainDraws>& chains);
double RankRhat(const std::vector<ChainDraws>& chains);
double EssBulk(const std::vector<ChainDraws>& chains);
double EssTail(const std::vector<ChainDraws>& chains);

// Quantile of the pooled draws with linear interpolation between order
// statistics (position p (S - 1) in the sorted draws).
double PooledQuantile(const std::vector<ChainDraws>& chains, double p);
// Inverse of the standard normal distribution function, 0 < p < 1.
double InverseNormalCdf(double p);

}  // namespace morvane
